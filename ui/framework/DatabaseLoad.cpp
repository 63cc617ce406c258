/*
 * Runs a device database load on a worker thread while the main thread keeps pumping events,
 * through AWindow's HandleMessage or the main thread's call queue, then joins the worker and
 * reports whether the database ended loaded.
 */
#include "ui/framework/DatabaseLoad.h"

#include <atomic>
#include <exception>
#include <functional>
#include <stdexcept>
#include <thread>

#include "model/LyDevice.h"
#include "model/LyDeviceDatabase.h"
#include "platform/MainThread.h"
#include "ui/framework/FormBase.h"

bool LoadDatabasePumping(TLyDeviceDatabase* ADatabase, const std::shared_ptr<ILyProgress>& AProgress,
                         IDebugLog* ALog, TForm_Base* AWindow) {
  if (!ADatabase) return false;
  // Each wait re-checks ADone after every turn, so a flag the worker sets is seen by the next turn
  // at the latest.
  auto waitUntil = [AWindow](const std::function<bool()>& ADone) {
    if (!AWindow) {
      platform::MainThread::WaitUntil(ADone);
      return;
    }
    while (!ADone()) AWindow->HandleMessage();
  };
  // Somebody else's load is filling it: never read meanwhile.
  waitUntil([ADatabase] { return ADatabase->GetStatus() != dsLoading; });
  if (ADatabase->GetStatus() == dsLoaded) return true;

  TLyDevice* device = ADatabase->GetDevice();
  if (device) device->RetainDevice();
  std::exception_ptr failure;
  std::atomic<bool> ended{false};
  // failure and ended are captured by reference, so this frame must outlive the worker: both exit
  // paths join it before returning.
  std::thread worker([ADatabase, AProgress, &failure, &ended] {
    try {
      ADatabase->Load(AProgress);
    } catch (...) {
      failure = std::current_exception();
    }
    ended = true;
  });
  try {
    waitUntil([&ended] { return ended.load(); });
  } catch (...) {
    // An event handler raised: the worker still refers to this frame (and may still hand calls
    // to the main thread).
    platform::MainThread::JoinPumping(worker);
    if (device) device->ReleaseDevice();
    throw;
  }
  worker.join();
  // The stored exception is rethrown only to be logged by its type; it never leaves this function.
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      if (ALog) ALog->WriteException(e, true, true);
    } catch (...) {
      if (ALog)
        ALog->WriteException(std::runtime_error("Unknown error while loading a device database"), true, true);
    }
    ADatabase->Clear();
  }
  if (device) device->ReleaseDevice();
  return !failure && ADatabase->GetStatus() == dsLoaded;
}
