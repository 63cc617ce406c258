#pragma once
// The base of the eight per-kind content databases of a device: the load status and the
// synchronous and asynchronous load through a loader.
//
// The status is read without a lock; the entity lock is held only while the status changes and
// while descendants empty their content, never for a whole load, so GetStatus and the main
// thread never wait for a running load. Clearing or freeing a database while a load runs asks
// the load to stop and waits until its loader has ended.
//
// Descendants add their content lists and empty them in ClearContent (Clear itself is not
// virtual: it must stop a running load before anybody empties anything).

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

#include "foundation/IDebugLog.h"
#include "foundation/LyProgress.h"
#include "model/LyDeviceLoader.h"
#include "model/LySynchronizedEntity.h"

class TLyDevice;

enum TLyDatabaseStatus { dsNotLoaded = 0, dsLoading = 1, dsLoaded = 2 };

class TLyDeviceDatabase : public TLySynchronizedEntity {
 public:
  // Takes the loader factory over; the manager (for asynchronous loads) stays its owner's.
  TLyDeviceDatabase(std::shared_ptr<IDebugLog> ADebugLog, TLyDeviceLoadThreadManager* ALoadThreadManager,
                    std::unique_ptr<TLyDeviceLoaderFactory> ALoaderFactory);
  // Stops a running load and waits for its loader. A descendant whose content a loader fills
  // calls CancelAndWaitForLoad at the top of its own destructor (TLyDevice does it for its
  // databases before freeing them).
  ~TLyDeviceDatabase() override;

  TLyDatabaseStatus GetStatus() const { return fStatus.load(); }

  // Back to dsNotLoaded with the content emptied (ClearContent), so the next load starts from
  // scratch. A running load is asked to stop and waited for first (pending main-thread calls run
  // while the main thread waits); its completion event still runs.
  void Clear();

  // Loads on the calling thread unless the database is loading or loaded already. Ends dsLoaded
  // also when the loader fails: the failure is logged and goes no further, except an abort,
  // which reaches the caller.
  void Load(const std::shared_ptr<ILyProgress>& AProgress);

  // Not loaded: starts a background load and returns; on the main thread the database becomes
  // dsLoaded and AOnComplete runs, then, for a failure other than an abort, AOnException.
  // Loaded: AOnComplete runs at once on the calling thread. Loading: nothing (this caller's
  // events do not run). A factory that raises leaves the database not loaded and the exception
  // reaches the caller. The device is retained until the completion has run.
  void LoadAsync(const std::shared_ptr<ILyProgress>& AProgress, TLyDeviceLoaderEvent AOnComplete,
                 TLyDeviceLoaderExceptionEvent AOnException);

  // Asks a running load to stop (its loader sees Cancelled); does not wait.
  void CancelLoad();
  // Asks a running load to stop and waits until its loader has ended.
  void CancelAndWaitForLoad();

  // The device that owns the database; set when the device takes it.
  TLyDevice* GetDevice() const { return fDevice.load(); }
  void SetDevice(TLyDevice* ADevice) { fDevice.store(ADevice); }

 protected:
  void SetStatus(TLyDatabaseStatus AStatus) { fStatus.store(AStatus); }
  // Descendants empty their lists (freeing the content) here; called with the entity lock held
  // and no loader running.
  virtual void ClearContent() {}

  const std::shared_ptr<IDebugLog>& DebugLog() const { return fDebugLog; }
  TLyDeviceLoaderFactory* LoaderFactory() const { return fLoaderFactory.get(); }

 private:
  // Lets the main-thread ends of an asynchronous load find the database while it lives.
  struct TLink {
    std::mutex fSync;
    TLyDeviceDatabase* fDatabase = nullptr;
  };

  // The end of a load on the database: loaded, unless a Clear came in meanwhile. Entity lock.
  void FinishLoad(const std::shared_ptr<TLyDeviceLoadState>& AState);
  std::shared_ptr<TLyDeviceLoadState> RunningLoad();

  std::shared_ptr<IDebugLog> fDebugLog;
  TLyDeviceLoadThreadManager* fLoadThreadManager;  // not owned
  std::unique_ptr<TLyDeviceLoaderFactory> fLoaderFactory;
  std::atomic<TLyDatabaseStatus> fStatus{dsNotLoaded};
  std::atomic<TLyDevice*> fDevice{nullptr};
  std::shared_ptr<TLyDeviceLoadState> fRunningLoad;  // entity lock
  bool fClearPending = false;                        // entity lock
  std::shared_ptr<TLink> fLink;
};
