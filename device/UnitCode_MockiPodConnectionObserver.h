#pragma once
// The drive watch of the simulated devices: passes on only drives that hold a configured
// simulated device, and the removal of such drives.

#include <memory>
#include <set>
#include <string>

#include "device/UnitCode_RemovableDiskDetector.h"

class IDebugLog;
class TMockiPodConfigList;

class TMockiPodConnectionObserver : public TRemovableDiskDetector {
 public:
  // AConfigs stays its owner's; ADrives as for the detector.
  TMockiPodConnectionObserver(bool ASynchronizeEvents, TMockiPodConfigList* AConfigs,
                              std::shared_ptr<IDebugLog> ADebugLog,
                              std::shared_ptr<IRemovableDiskDriveSource> ADrives = nullptr);
  ~TMockiPodConnectionObserver() override;

 protected:
  // Added: whether the drive holds a configured simulated device (remembered when it does; a
  // drive added twice is passed on twice). Removed: only a drive passed on before.
  bool ShouldTriggerChange(const std::string& APath, TRemovableDiskDetectionEventType AEventType) override;

 private:
  std::shared_ptr<IDebugLog> fDebugLog;
  std::set<std::string> fConnectedDrives;
  TMockiPodConfigList* fConfigs;
};
