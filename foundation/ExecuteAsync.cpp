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
  if (!fFinishProc) return;
  try {
    fFinishProc(fThreadException);
  } catch (...) {
  }
}
