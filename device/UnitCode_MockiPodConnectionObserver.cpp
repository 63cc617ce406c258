/*
 * Decides which drive events the simulated devices' drive watch passes on. An added drive counts
 * only when the device checker finds a configured simulated device on it, and the drive is then
 * remembered. A removal counts only for a remembered drive, so the set keeps the two events paired
 * per path.
 */
#include "device/UnitCode_MockiPodConnectionObserver.h"

#include "device/UnitCode_MockiPodDeviceChecker.h"
#include "foundation/UnitCode_IDebugLog.h"

TMockiPodConnectionObserver::TMockiPodConnectionObserver(bool ASynchronizeEvents,
                                                         TMockiPodConfigList* AConfigs,
                                                         std::shared_ptr<IDebugLog> ADebugLog,
                                                         std::shared_ptr<IRemovableDiskDriveSource> ADrives)
    : TRemovableDiskDetector(ASynchronizeEvents, std::move(ADrives)),
      fDebugLog(std::move(ADebugLog)),
      fConfigs(AConfigs) {}

// The filter must not be asked while this part of the object is gone.
TMockiPodConnectionObserver::~TMockiPodConnectionObserver() { Stop(); }

bool TMockiPodConnectionObserver::ShouldTriggerChange(const std::string& APath,
                                                      TRemovableDiskDetectionEventType AEventType) {
  if (AEventType == ctAdd) {
    // With no configuration list, no drive is ever accepted.
    if (!fConfigs || !TMockiPodDeviceChecker::DiskIsMockiPod(APath, *fConfigs, fDebugLog.get(), *Drives()))
      return false;
    fConnectedDrives.insert(APath);
    return true;
  }
  // erase returns 0 for a drive never accepted or already removed, so that event is dropped; a
  // second removal of the same path is dropped too.
  return fConnectedDrives.erase(APath) != 0;
}
