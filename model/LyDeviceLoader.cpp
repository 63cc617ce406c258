/*
 * Runs device loads on background threads and reports their end on the main thread. The manager
 * owns each TLyDeviceLoadThread in a shared list. A thread runs its loader through a
 * TLyDeviceLoadProgress, which also answers Cancelled from the shared TLyDeviceLoadState. It then
 * marks the loader ended and hands the completion event, and after a failure the failure event, to
 * the main thread, waiting for each. At the thread's end, its terminate callback queues a
 * main-thread call that takes the thread out of the list and frees it, which joins it.
 */
#include "model/LyDeviceLoader.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/Abort.h"
#include "platform/MainThread.h"

namespace {

// The same exception as a std::exception, for the log and the failure event.
template <class TAction>
void WithStdException(const std::exception_ptr& AError, TAction&& AAction) {
  try {
    std::rethrow_exception(AError);
  } catch (const std::exception& e) {
    AAction(e);
  } catch (...) {
    // A non-std exception is reported as a fixed runtime_error, so the action gets a
    // std::exception in both branches.
    const std::runtime_error unknown("Unknown exception");
    AAction(unknown);
  }
}

}  // namespace

// --- TLyDeviceLoadState ---

void TLyDeviceLoadState::WaitForLoaderEnd() const {
  // Execute marks the loader ended before its first Synchronize, so this wait can end even when
  // the main thread itself is the one waiting.
  platform::MainThread::WaitUntil([this] { return LoaderEnded(); });
}

// --- TLyDeviceLoadProgress ---

TLyDeviceLoadProgress::TLyDeviceLoadProgress(std::shared_ptr<ILyProgress> AInner,
                                             std::shared_ptr<TLyDeviceLoadState> AState)
    : fInner(AInner ? std::move(AInner) : std::make_shared<TLyProgressPlacebo>()),
      fState(std::move(AState)) {}

// Either the starter's stop request or the caller's own sink makes the loader stop.
bool TLyDeviceLoadProgress::Cancelled() { return fState->CancelRequested() || fInner->Cancelled(); }
void TLyDeviceLoadProgress::SetCurrentTask(const std::string& AText) { fInner->SetCurrentTask(AText); }
void TLyDeviceLoadProgress::SetCurrentItem(const std::string& AText) { fInner->SetCurrentItem(AText); }
void TLyDeviceLoadProgress::SetCurrentItemEllipsis(TLyProgressEllipsisType AEllipsis) {
  fInner->SetCurrentItemEllipsis(AEllipsis);
}
void TLyDeviceLoadProgress::SetProgressIndeterminate() { fInner->SetProgressIndeterminate(); }
void TLyDeviceLoadProgress::SetProgressDeterminate(int32_t AMax) { fInner->SetProgressDeterminate(AMax); }
void TLyDeviceLoadProgress::SetProgressPosition(int32_t AMax, int32_t APos) {
  fInner->SetProgressPosition(AMax, APos);
}
void TLyDeviceLoadProgress::SetProgressPositionTask(int32_t AMax, int32_t APos) {
  fInner->SetProgressPositionTask(AMax, APos);
}
void TLyDeviceLoadProgress::SetTaskProgressVisible(bool AVisible) {
  fInner->SetTaskProgressVisible(AVisible);
}
void TLyDeviceLoadProgress::SetSupportsCancel(bool ASupportsCancel) {
  fInner->SetSupportsCancel(ASupportsCancel);
}
void TLyDeviceLoadProgress::StepProgress() { fInner->StepProgress(); }
void TLyDeviceLoadProgress::HideProgress() { fInner->HideProgress(); }

// --- TLyDeviceLoadThread ---

TLyDeviceLoadThread::TLyDeviceLoadThread(std::shared_ptr<IDebugLog> ADebugLog,
                                         std::unique_ptr<TLyDeviceLoader> ALoader,
                                         std::shared_ptr<ILyProgress> AProgress,
                                         TLyDeviceLoaderEvent AOnComplete,
                                         TLyDeviceLoaderExceptionEvent AOnException,
                                         std::shared_ptr<TLyDeviceLoadState> AState)
    : fLoader(std::move(ALoader)),
      fOnComplete(std::move(AOnComplete)),
      fOnException(std::move(AOnException)),
      fDebugLog(std::move(ADebugLog)),
      fState(AState ? std::move(AState) : std::make_shared<TLyDeviceLoadState>()) {
  // Built after fState is chosen, so the progress shares the state in use, which is the fallback
  // one when AState was null.
  fProgress = std::make_shared<TLyDeviceLoadProgress>(std::move(AProgress), fState);
}

TLyDeviceLoadThread::~TLyDeviceLoadThread() {
  // Only a started thread needs stopping; it may be blocked in Synchronize on the very main thread
  // that frees it, hence the pumping join.
  if (fThread.joinable()) {
    fState->Cancel();
    platform::MainThread::JoinPumping(fThread);
  }
  fProgress.reset();
  fOnComplete = nullptr;
  fOnException = nullptr;
  fDebugLog.reset();
  fLoader.reset();
}

void TLyDeviceLoadThread::SetOnTerminate(std::function<void(TLyDeviceLoadThread*)> AOnTerminate) {
  fOnTerminate = std::move(AOnTerminate);
}

void TLyDeviceLoadThread::Start() {
  // A joinable thread is only joined by the destructor, so a second Start is ignored and a load
  // runs at most once per object.
  if (fThread.joinable()) return;
  fThread = std::thread([this] { Run(); });
}

void TLyDeviceLoadThread::Run() noexcept {
  // Nothing may leave a thread's entry point.
  try {
    // Recorded first, so that a Clear or CancelAndWaitForLoad called from inside the loader
    // recognizes its own thread and does not wait on itself.
    fState->SetLoaderThread(std::this_thread::get_id());
    Execute();
  } catch (...) {
    if (fDebugLog)
      WithStdException(std::current_exception(),
                       [this](const std::exception& e) { fDebugLog->WriteException(e, true, true); });
  }
  // Covers a raise from Execute before its own mark; storing true again changes nothing.
  fState->MarkLoaderEnded();
  fState->MarkFinished();
  try {
    // The manager's callback only queues the take-back, whose destructor joins this thread, so the
    // object lives until Run returns.
    if (fOnTerminate) fOnTerminate(this);
  } catch (...) {
  }
}

void TLyDeviceLoadThread::Execute() {
  std::exception_ptr failure;
  // An abort is kept only as a flag: the load still gets its completion event but no log entry and
  // no failure event.
  bool aborted = false;
  try {
    fLoader->Load(fProgress);
  } catch (const EAbort&) {
    aborted = true;
  } catch (...) {
    failure = std::current_exception();
  }
  // The loader goes now rather than with the thread object: from here on nothing of this load
  // touches the database's content, which lets a waiting Clear go on.
  try {
    // A raising loader destructor is swallowed so that the ended mark below is still set.
    fLoader.reset();
  } catch (...) {
  }
  // From here a waiting Clear or CancelAndWaitForLoad may go on and empty the content.
  fState->MarkLoaderEnded();
  fProgress.reset();

  auto logFailure = [this](const std::exception_ptr& AError) {
    if (fDebugLog) WithStdException(AError, [this](const std::exception& e) { fDebugLog->WriteFailure(e); });
  };

  // The completion runs first, so the database reads loaded before anything else happens.
  try {
    // Synchronize blocks until the main thread has run the completion, so the database's
    // FinishLoad happens before any failure event.
    platform::MainThread::Synchronize([this] { NotifyComplete(); });
  } catch (...) {
    logFailure(std::current_exception());
  }
  // For example, a loader raising EAbort gets only the completion, while one raising
  // std::runtime_error gets the completion, a log entry, then the failure event.
  if (aborted || !failure) return;

  logFailure(failure);
  // e lives only inside WithStdException's catch, and Synchronize waits for the event, so the
  // reference is still valid when the main thread uses it.
  WithStdException(failure, [this, &logFailure](const std::exception& e) {
    try {
      platform::MainThread::Synchronize([this, &e] { NotifyException(e); });
    } catch (...) {
      logFailure(std::current_exception());
    }
  });
}

void TLyDeviceLoadThread::NotifyComplete() {
  if (fOnComplete) fOnComplete(this);
}

void TLyDeviceLoadThread::NotifyException(const std::exception& AException) {
  if (fOnException) fOnException(this, AException);
}

// --- TLyDeviceLoadThreadManager ---

namespace {

// Takes an ended thread out of the list and frees it (joining it, which is immediate by now).
void TakeBackThread(std::shared_mutex& ASync, std::vector<std::unique_ptr<TLyDeviceLoadThread>>& AThreads,
                    TLyDeviceLoadThread* AThread) {
  std::unique_ptr<TLyDeviceLoadThread> ended;
  {
    std::unique_lock lock(ASync);
    auto it = std::find_if(AThreads.begin(), AThreads.end(),
                           [AThread](const auto& AItem) { return AItem.get() == AThread; });
    // Not found means the thread was already taken back or the manager's destructor swapped the
    // list out; nothing is done then.
    if (it == AThreads.end()) return;
    ended = std::move(*it);
    AThreads.erase(it);
  }
  ended.reset();  // outside the lock: joining may run other main-thread calls
}

}  // namespace

TLyDeviceLoadThreadManager::TLyDeviceLoadThreadManager(std::shared_ptr<IDebugLog> ADebugLog)
    : fDebugLog(std::move(ADebugLog)), fThreads(std::make_shared<TThreads>()) {}

TLyDeviceLoadThreadManager::~TLyDeviceLoadThreadManager() {
  std::vector<std::unique_ptr<TLyDeviceLoadThread>> threads;
  {
    std::unique_lock lock(fThreads->fSync);
    // Swapped out under the lock, so take-back calls that run while these threads are joined find
    // nothing and leave them alone.
    threads.swap(fThreads->fLoadThreads);
  }
  // Ask all to stop first, then wait for each; their main-thread events still run meanwhile.
  for (auto& thread : threads) thread->Cancel();
  // Each destructor joins its thread while main-thread calls keep running.
  threads.clear();
  fDebugLog.reset();
}

std::shared_ptr<TLyDeviceLoadState> TLyDeviceLoadThreadManager::LoadDeviceAsync(
    std::unique_ptr<TLyDeviceLoader> ALoader, std::shared_ptr<ILyProgress> AProgress,
    TLyDeviceLoaderEvent AOnComplete, TLyDeviceLoaderExceptionEvent AOnException,
    std::shared_ptr<TLyDeviceLoadState> AState) {
  auto thread = std::make_unique<TLyDeviceLoadThread>(fDebugLog, std::move(ALoader), std::move(AProgress),
                                                      std::move(AOnComplete), std::move(AOnException),
                                                      std::move(AState));
  // Weak, so a take-back that runs after the manager is gone finds no list and does nothing.
  std::weak_ptr<TThreads> threads = fThreads;
  thread->SetOnTerminate([threads](TLyDeviceLoadThread* AThread) {
    // Queued rather than waited for, so the load thread can end without the main thread.
    platform::MainThread::Queue([threads, AThread] {
      if (auto alive = threads.lock()) TakeBackThread(alive->fSync, alive->fLoadThreads, AThread);
    });
  });
  std::shared_ptr<TLyDeviceLoadState> state = thread->State();
  TLyDeviceLoadThread* started = thread.get();
  // The exclusive lock is held through Start, so a take-back cannot look for the thread before it
  // is listed.
  std::unique_lock lock(fThreads->fSync);
  fThreads->fLoadThreads.push_back(std::move(thread));
  try {
    started->Start();
  } catch (...) {
    // The lock is still held, so the last element is the one just pushed; a failed Start leaves it
    // unjoinable, and popping frees it without a join.
    fThreads->fLoadThreads.pop_back();
    throw;
  }
  return state;
}

int32_t TLyDeviceLoadThreadManager::RunningCount() const {
  std::shared_lock lock(fThreads->fSync);
  // Includes ended threads whose queued take-back has not run yet.
  return static_cast<int32_t>(fThreads->fLoadThreads.size());
}

void TLyDeviceLoadThreadManager::HandleLoadThreadTerminate(TLyDeviceLoadThread* AThread) {
  // The same take-back the queued call does, for callers already on the main thread.
  TakeBackThread(fThreads->fSync, fThreads->fLoadThreads, AThread);
}
