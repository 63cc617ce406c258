#include "foundation/AsyncTaskController.h"

#include <chrono>
#include <utility>

#include "platform/MainThread.h"

namespace {

// Runs ABody; ACleanup follows on every path. When ABody raised, that exception is the one that
// travels on, whatever the cleanup does.
template <typename TBody, typename TCleanup>
void RunThen(TBody&& ABody, TCleanup&& ACleanup) {
  try {
    ABody();
  } catch (...) {
    try {
      ACleanup();
    } catch (...) {
    }
    throw;
  }
  ACleanup();
}

}  // namespace

TAsyncTaskController::TAsyncTaskController(
    std::shared_ptr<IAsyncTask> ATask, std::shared_ptr<IAsyncTaskProgressView> AView,
    std::shared_ptr<IThreadExecutionStateService> AThreadExecutionStateService)
    : fTask(std::move(ATask)),
      fView(std::move(AView)),
      fThreadExecutionStateService(std::move(AThreadExecutionStateService)) {}

uint32_t TAsyncTaskController::GetTickCount() const {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Both intervals are measured from the previous pass of the loop; a counter that wrapped since
// then makes them due.
bool TAsyncTaskController::IsDue(uint32_t ANow, uint32_t AInterval) const {
  return ANow - fLastTickCount >= AInterval || ANow < fLastTickCount;
}

void TAsyncTaskController::Execute() {
  fThreadExecutionStateService->DisableHibernate();
  RunThen(
      [this] {
        fView->TaskStarted();
        RunThen(
            [this] {
              fTask->StartTask();
              fLastTickCount = 0;
              while (!fTask->GetTaskFinished()) {
                const uint32_t now = GetTickCount();
                fView->TaskWorking();
                if (IsDue(now, fUpdateProgressMs)) UpdateProgress();
                fView->TaskWorking();
                if (IsDue(now, fCheckCancelMs) && fView->GetCancelled() && !fTask->GetTaskCancelled())
                  fTask->CancelTask();
                fView->TaskWorking();
                fLastTickCount = now;
                // Idle briefly, running what the task hands to the main thread, so a task
                // waiting in a synchronised call goes on even where the view pumps nothing.
                platform::MainThread::WaitUntil([this] { return fTask->GetTaskFinished(); },
                                                std::chrono::milliseconds(1));
              }
              TaskFinished();
            },
            [this] { fView->TaskFinished(); });
      },
      [this] { fThreadExecutionStateService->RestorePriorState(); });
}
