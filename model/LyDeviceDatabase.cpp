#include "model/LyDeviceDatabase.h"

#include <stdexcept>
#include <thread>
#include <utility>

#include "model/LyDevice.h"
#include "platform/Abort.h"

TLyDeviceDatabase::TLyDeviceDatabase(std::shared_ptr<IDebugLog> ADebugLog,
                                     TLyDeviceLoadThreadManager* ALoadThreadManager,
                                     std::unique_ptr<TLyDeviceLoaderFactory> ALoaderFactory)
    : fDebugLog(std::move(ADebugLog)),
      fLoadThreadManager(ALoadThreadManager),
      fLoaderFactory(std::move(ALoaderFactory)),
      fLink(std::make_shared<TLink>()) {
  fLink->fDatabase = this;
}

TLyDeviceDatabase::~TLyDeviceDatabase() {
  CancelAndWaitForLoad();
  {
    std::lock_guard lock(fLink->fSync);
    fLink->fDatabase = nullptr;
  }
  fLoaderFactory.reset();
  fLoadThreadManager = nullptr;
  fDebugLog.reset();
}

std::shared_ptr<TLyDeviceLoadState> TLyDeviceDatabase::RunningLoad() {
  std::lock_guard lock(*this);
  return fRunningLoad;
}

void TLyDeviceDatabase::CancelLoad() {
  if (auto running = RunningLoad()) running->Cancel();
}

void TLyDeviceDatabase::CancelAndWaitForLoad() {
  std::shared_ptr<TLyDeviceLoadState> running = RunningLoad();
  if (!running) return;
  running->Cancel();
  // From inside the loader itself there is nothing to wait for.
  if (running->LoaderThread() == std::this_thread::get_id()) return;
  running->WaitForLoaderEnd();
}

void TLyDeviceDatabase::Clear() {
  for (;;) {
    std::shared_ptr<TLyDeviceLoadState> running;
    {
      std::lock_guard lock(*this);
      running = fRunningLoad;
      if (!running || running->LoaderEnded()) {
        // No loader touches the content. A load whose completion is still on its way finds
        // itself superseded and leaves the status alone.
        fRunningLoad.reset();
        fClearPending = false;
        ClearContent();
        fStatus.store(dsNotLoaded);
        return;
      }
      running->Cancel();
      if (running->LoaderThread() == std::this_thread::get_id()) {
        // Called from within the running load, which cannot be waited for here: the load empties
        // the database itself when it ends.
        fClearPending = true;
        return;
      }
    }
    running->WaitForLoaderEnd();
  }
}

void TLyDeviceDatabase::FinishLoad(const std::shared_ptr<TLyDeviceLoadState>& AState) {
  std::lock_guard lock(*this);
  if (fRunningLoad != AState) return;
  fRunningLoad.reset();
  if (fClearPending) {
    fClearPending = false;
    ClearContent();
    fStatus.store(dsNotLoaded);
  } else {
    fStatus.store(dsLoaded);
  }
}

void TLyDeviceDatabase::Load(const std::shared_ptr<ILyProgress>& AProgress) {
  auto state = std::make_shared<TLyDeviceLoadState>();
  state->SetLoaderThread(std::this_thread::get_id());
  {
    std::lock_guard lock(*this);
    // Loaded is not loaded again, and a load another thread runs is not waited for.
    if (fStatus.load() != dsNotLoaded) return;
    fStatus.store(dsLoading);
    fRunningLoad = state;
  }

  std::exception_ptr abort;
  try {
    auto progress = std::make_shared<TLyDeviceLoadProgress>(AProgress, state);
    if (!fLoaderFactory) throw std::logic_error("The database has no loader factory.");
    std::unique_ptr<TLyDeviceLoader> loader = fLoaderFactory->CreateLyDeviceLoader();
    loader->Load(progress);
  } catch (const EAbort&) {
    abort = std::current_exception();
  } catch (const std::exception& e) {
    if (fDebugLog) fDebugLog->WriteFailure(e);
  } catch (...) {
    if (fDebugLog) fDebugLog->WriteException(std::runtime_error("Unknown exception"), true, true);
  }

  try {
    FinishLoad(state);
  } catch (const std::exception& e) {
    if (fDebugLog) fDebugLog->WriteException(e, true, true);
  }
  // Last touch of the database: whoever waits for this load may free it from here on.
  state->MarkLoaderEnded();
  state->MarkFinished();
  if (abort) std::rethrow_exception(abort);
}

void TLyDeviceDatabase::LoadAsync(const std::shared_ptr<ILyProgress>& AProgress,
                                  TLyDeviceLoaderEvent AOnComplete,
                                  TLyDeviceLoaderExceptionEvent AOnException) {
  {
    std::lock_guard lock(*this);
    const TLyDatabaseStatus status = fStatus.load();
    if (status == dsLoading) return;
    if (status == dsNotLoaded) {
      if (!fLoadThreadManager) throw std::logic_error("The database has no load-thread manager.");
      if (!fLoaderFactory) throw std::logic_error("The database has no loader factory.");
      auto state = std::make_shared<TLyDeviceLoadState>();
      TLyDevice* device = fDevice.load();
      std::shared_ptr<TLink> link = fLink;
      std::shared_ptr<IDebugLog> log = fDebugLog;

      auto completion = [link, state, device, log, AOnComplete](void* ASender) {
        void* sender = ASender;
        {
          std::lock_guard linkLock(link->fSync);
          if (TLyDeviceDatabase* database = link->fDatabase) {
            sender = database;
            try {
              database->FinishLoad(state);
            } catch (const std::exception& e) {
              if (log) log->WriteException(e, true, true);
            }
            // The load's hold on the device ends once its completion has run here.
            if (device) device->ReleaseDevice();
          }
        }
        if (AOnComplete) AOnComplete(sender);
      };
      auto failure = [link, AOnException](void* ASender, const std::exception& AException) {
        if (!AOnException) return;
        void* sender = ASender;
        {
          std::lock_guard linkLock(link->fSync);
          if (link->fDatabase) sender = link->fDatabase;
        }
        AOnException(sender, AException);
      };

      fStatus.store(dsLoading);
      fRunningLoad = state;
      bool retained = false;
      try {
        std::unique_ptr<TLyDeviceLoader> loader = fLoaderFactory->CreateLyDeviceLoader();
        if (device) {
          device->RetainDevice();
          retained = true;
        }
        fLoadThreadManager->LoadDeviceAsync(std::move(loader), AProgress, std::move(completion),
                                            std::move(failure), state);
      } catch (...) {
        // Nothing runs: back to not loaded, so a later request can try again.
        if (retained) device->ReleaseDevice();
        fRunningLoad.reset();
        fStatus.store(dsNotLoaded);
        throw;
      }
      return;
    }
  }
  // Loaded: the caller's completion runs now, outside the lock.
  if (AOnComplete) AOnComplete(this);
}
