/*
 * Loads a device database on a worker thread while the calling thread keeps running main-thread
 * calls, and reports whether it ended up loaded. A worker's exception is carried back, logged, and
 * the database is cleared.
 */
#include "ui/UnitCode_DatabaseLoad.h"

#include <exception>
#include <stdexcept>
#include <thread>

#include "model/UnitCode_LyDevice.h"
#include "model/UnitCode_LyDeviceDatabase.h"
#include "platform/MainThread.h"

bool LoadDatabasePumping(TLyDeviceDatabase* ADatabase, const std::shared_ptr<ILyProgress>& AProgress,
                         IDebugLog* ALog) {
  if (!ADatabase) return false;
  // Somebody else's load is filling it: never read meanwhile.
  platform::MainThread::WaitUntil([ADatabase] { return ADatabase->GetStatus() != dsLoading; });
  if (ADatabase->GetStatus() == dsLoaded) return true;

  TLyDevice* device = ADatabase->GetDevice();
  // Holds the device for the whole load; it is released after the join, on success and failure
  // alike.
  if (device) device->RetainDevice();
  std::exception_ptr failure;
  std::thread worker([ADatabase, AProgress, &failure] {
    try {
      ADatabase->Load(AProgress);
    } catch (...) {
      // Written only by the worker and read only after the join, so no lock is needed.
      failure = std::current_exception();
    }
  });
  platform::MainThread::JoinPumping(worker);
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      if (ALog) ALog->WriteException(e, true, true);
    } catch (...) {
      if (ALog) ALog->WriteException(std::runtime_error("Unknown error while loading a device database"), true, true);
    }
    // A failed load may leave partial data, so the database is emptied.
    ADatabase->Clear();
  }
  if (device) device->ReleaseDevice();
  // The status is checked again, since a load that throws nothing may still stop short of
  // dsLoaded.
  return !failure && ADatabase->GetStatus() == dsLoaded;
}
