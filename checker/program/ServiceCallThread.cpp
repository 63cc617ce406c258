#include "checker/program/ServiceCallThread.h"

#include <QEventLoop>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/MainThread.h"
#include "platform/ProgramEnding.h"

namespace {

// What a call's thread hands back; shared, as the thread may outlive the wait for it.
template <typename TResult>
struct TCallState {
  std::mutex Lock;
  std::optional<TResult> Result;  // guarded by Lock
  std::exception_ptr Error;       // guarded by Lock
  bool Done = false;              // guarded by Lock
  QEventLoop* Waiting = nullptr;  // main thread only; the wait to end once done
};

template <typename TResult, typename TCall>
TResult CallOnThread(std::shared_ptr<checker::ICheckerService> AService, TCall ACall) {
  if (platform::Ending::IsEnding()) throw checker::ECallsEnded();
  auto state = std::make_shared<TCallState<TResult>>();
  QEventLoop wait;
  state->Waiting = &wait;
  std::thread([state, service = std::move(AService), call = std::move(ACall)] {
    // Named while it runs: an end that cannot wait for it says what it left, and one that can
    // waits until it touches nothing of the program's any more.
    const platform::Ending::TWaitingWork waiting("checking for updates");
    std::optional<TResult> result;
    std::exception_ptr error;
    try {
      result.emplace(call(*service));
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(state->Lock);
      state->Result = std::move(result);
      state->Error = error;
      state->Done = true;
    }
    // The wait is ended on the main thread, where it lives and may be gone already.
    platform::MainThread::Queue([state] {
      if (state->Waiting) state->Waiting->quit();
    });
  }).detach();

  bool done = false;
  {
    std::lock_guard lock(state->Lock);
    done = state->Done;
  }
  // Ends when the call is done or the application quits.
  if (!done && !platform::Ending::IsEnding()) wait.exec();
  state->Waiting = nullptr;
  {
    std::lock_guard lock(state->Lock);
    done = state->Done;
  }
  if (!done || platform::Ending::IsEnding()) throw checker::ECallsEnded();
  if (state->Error) std::rethrow_exception(state->Error);
  return std::move(*state->Result);
}

}  // namespace

TServiceCallThread::TServiceCallThread(std::shared_ptr<checker::ICheckerService> AService)
    : fService(std::move(AService)) {}

TZTLWebServiceProductNewsArray TServiceCallThread::GetProductNews(const TZTLWebServiceProductArray& AProducts,
                                                                  TDateTime APostedSince) {
  return CallOnThread<TZTLWebServiceProductNewsArray>(
      fService, [AProducts, APostedSince](checker::ICheckerService& AService) {
        return AService.GetProductNews(AProducts, APostedSince);
      });
}

checker::TUpdateAnswer TServiceCallThread::CheckForUpdates(std::int32_t AProductID,
                                                           const std::string& AExecutable) {
  return CallOnThread<checker::TUpdateAnswer>(fService,
                                              [AProductID, AExecutable](checker::ICheckerService& AService) {
                                                return AService.CheckForUpdates(AProductID, AExecutable);
                                              });
}
