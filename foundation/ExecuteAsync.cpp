#include "foundation/ExecuteAsync.h"

#include <memory>
#include <thread>
#include <utility>

#include "platform/MainThread.h"

TExecuteAsync::TExecuteAsync(std::function<void()> AWorkProc, TThreadFinishProcedure AFinishProc)
    : fWorkProc(std::move(AWorkProc)), fFinishProc(std::move(AFinishProc)) {}

void TExecuteAsync::Start(std::function<void()> AWorkProc, TThreadFinishProcedure AFinishProc) {
  auto thread =
      std::unique_ptr<TExecuteAsync>(new TExecuteAsync(std::move(AWorkProc), std::move(AFinishProc)));
  std::thread([self = std::move(thread)] { self->Execute(); }).detach();
}

void TExecuteAsync::Execute() {
  fThreadException = nullptr;
  if (fWorkProc) {
    try {
      fWorkProc();
    } catch (...) {
      fThreadException = std::current_exception();
    }
  }
  try {
    platform::MainThread::Synchronize([this] { DoFinishProc(); });
  } catch (...) {
    // The main thread dropped the call (the program is ending): nothing is left to tell.
  }
  fThreadException = nullptr;
}

void TExecuteAsync::DoFinishProc() {
  // Freed here, on the main thread: what it holds (a guarded pointer to a window, say) belongs
  // to the main thread's objects.
  const TThreadFinishProcedure finish = std::move(fFinishProc);
  fFinishProc = nullptr;
  if (!finish) return;
  try {
    finish(fThreadException);
  } catch (...) {
  }
}
