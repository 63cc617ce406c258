#pragma once
// Loading a device's content: the loader of one content kind for one device kind and its
// factory (implemented by the content readers), and the threads that run loads in the
// background and report their end on the main thread.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "foundation/IDebugLog.h"
#include "foundation/LyProgress.h"

// Fills a database from the device. Made for one load and freed after it. A loader asks
// AProgress->Cancelled() now and then and stops (raising EAbort) when it answers true.
class TLyDeviceLoader {
 public:
  virtual ~TLyDeviceLoader() = default;
  virtual void Load(const std::shared_ptr<ILyProgress>& AProgress) = 0;
};

class TLyDeviceLoaderFactory {
 public:
  virtual ~TLyDeviceLoaderFactory() = default;
  // A new loader that the caller owns.
  virtual std::unique_ptr<TLyDeviceLoader> CreateLyDeviceLoader() = 0;
};

// Called on the main thread when a load has ended.
using TLyDeviceLoaderEvent = std::function<void(void* ASender)>;
// Called on the main thread when a load failed; AException is valid for the call only.
using TLyDeviceLoaderExceptionEvent = std::function<void(void* ASender, const std::exception& AException)>;

// What one running load shares with whoever started it: a request to stop, and its two ends.
class TLyDeviceLoadState {
 public:
  void Cancel() { fCancelRequested.store(true); }
  bool CancelRequested() const { return fCancelRequested.load(); }

  // The thread the loader runs on (set when the load starts).
  std::thread::id LoaderThread() const { return fLoaderThread.load(); }
  void SetLoaderThread(std::thread::id AId) { fLoaderThread.store(AId); }

  // The loader has returned or raised and is freed: it touches the database no more.
  bool LoaderEnded() const { return fLoaderEnded.load(); }
  void MarkLoaderEnded() { fLoaderEnded.store(true); }
  // Everything is over, the main-thread events included.
  bool Finished() const { return fFinished.load(); }
  void MarkFinished() { fFinished.store(true); }

  // Waits for LoaderEnded; on the main thread pending main-thread calls run meanwhile, so a
  // load waiting for the main thread can get there.
  void WaitForLoaderEnd() const;

 private:
  std::atomic<bool> fCancelRequested{false};
  std::atomic<std::thread::id> fLoaderThread{};
  std::atomic<bool> fLoaderEnded{false};
  std::atomic<bool> fFinished{false};
};

// The progress sink a loader gets: the caller's sink, whose Cancelled also answers true once
// the load was asked to stop.
class TLyDeviceLoadProgress : public ILyProgress {
 public:
  TLyDeviceLoadProgress(std::shared_ptr<ILyProgress> AInner, std::shared_ptr<TLyDeviceLoadState> AState);

  bool Cancelled() override;
  void SetCurrentTask(const std::string& AText) override;
  void SetCurrentItem(const std::string& AText) override;
  void SetCurrentItemEllipsis(TLyProgressEllipsisType AEllipsis) override;
  void SetProgressIndeterminate() override;
  void SetProgressDeterminate(int32_t AMax) override;
  void SetProgressPosition(int32_t AMax, int32_t APos) override;
  void SetProgressPositionTask(int32_t AMax, int32_t APos) override;
  void SetTaskProgressVisible(bool AVisible) override;
  void SetSupportsCancel(bool ASupportsCancel) override;
  void StepProgress() override;
  void HideProgress() override;

 private:
  std::shared_ptr<ILyProgress> fInner;
  std::shared_ptr<TLyDeviceLoadState> fState;
};

// One background load. Made suspended; Start runs Execute on a thread of its own. A thread that
// has started is joined when the object is freed (the manager frees it once it has ended).
class TLyDeviceLoadThread {
 public:
  TLyDeviceLoadThread(std::shared_ptr<IDebugLog> ADebugLog, std::unique_ptr<TLyDeviceLoader> ALoader,
                      std::shared_ptr<ILyProgress> AProgress, TLyDeviceLoaderEvent AOnComplete,
                      TLyDeviceLoaderExceptionEvent AOnException,
                      std::shared_ptr<TLyDeviceLoadState> AState = nullptr);
  // Asks a running load to stop and joins the thread (pending main-thread calls keep running
  // while the main thread waits).
  virtual ~TLyDeviceLoadThread();

  TLyDeviceLoadThread(const TLyDeviceLoadThread&) = delete;
  TLyDeviceLoadThread& operator=(const TLyDeviceLoadThread&) = delete;

  // Called on the load thread as its very last step; the manager hands it on to the main thread.
  void SetOnTerminate(std::function<void(TLyDeviceLoadThread*)> AOnTerminate);
  void Start();
  void Cancel() { fState->Cancel(); }
  const std::shared_ptr<TLyDeviceLoadState>& State() const { return fState; }

 protected:
  // The thread body: runs the loader, then the completion event and, after a failure other
  // than an abort, the failure event, each on the main thread and waited for.
  virtual void Execute();
  // On the main thread.
  void NotifyComplete();
  void NotifyException(const std::exception& AException);

 private:
  void Run() noexcept;

  std::unique_ptr<TLyDeviceLoader> fLoader;
  TLyDeviceLoaderEvent fOnComplete;
  TLyDeviceLoaderExceptionEvent fOnException;
  std::shared_ptr<ILyProgress> fProgress;
  std::shared_ptr<IDebugLog> fDebugLog;
  std::shared_ptr<TLyDeviceLoadState> fState;
  std::function<void(TLyDeviceLoadThread*)> fOnTerminate;
  std::thread fThread;
};

// Runs the background loads of all databases of all devices. Made by the device manager at
// start; freeing it stops the loads still running and waits for them.
class TLyDeviceLoadThreadManager {
 public:
  explicit TLyDeviceLoadThreadManager(std::shared_ptr<IDebugLog> ADebugLog);
  ~TLyDeviceLoadThreadManager();

  TLyDeviceLoadThreadManager(const TLyDeviceLoadThreadManager&) = delete;
  TLyDeviceLoadThreadManager& operator=(const TLyDeviceLoadThreadManager&) = delete;

  // Starts a thread that runs the loader (which it owns from then on) with the progress sink
  // and reports through the two events (either may be empty). AState, when given, is the state
  // the load shares with its starter; the state in use is returned.
  std::shared_ptr<TLyDeviceLoadState> LoadDeviceAsync(std::unique_ptr<TLyDeviceLoader> ALoader,
                                                      std::shared_ptr<ILyProgress> AProgress,
                                                      TLyDeviceLoaderEvent AOnComplete,
                                                      TLyDeviceLoaderExceptionEvent AOnException,
                                                      std::shared_ptr<TLyDeviceLoadState> AState = nullptr);

  // Threads started and not yet taken back.
  int32_t RunningCount() const;

 protected:
  // On the main thread once a thread has ended: forgets and frees it.
  void HandleLoadThreadTerminate(TLyDeviceLoadThread* AThread);

 private:
  struct TThreads {
    mutable std::shared_mutex fSync;
    std::vector<std::unique_ptr<TLyDeviceLoadThread>> fLoadThreads;
  };

  std::shared_ptr<IDebugLog> fDebugLog;
  // Shared with the calls the ended threads queue to the main thread, which may run after the
  // manager is gone and then find nothing to do.
  std::shared_ptr<TThreads> fThreads;
};
