#pragma once
// The drive watch of the simulated devices: passes on only drives that hold a configured
// simulated device, and the removal of such drives.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "device/drives/RemovableDiskDetector.h"

class IDebugLog;
class TMockiPodConfig;
class TMockiPodConfigList;

class TMockiPodConnectionObserver : public TRemovableDiskDetector {
 public:
  // AConfigs stays its owner's; ADrives as for the detector.
  TMockiPodConnectionObserver(bool ASynchronizeEvents, TMockiPodConfigList* AConfigs,
                              std::shared_ptr<IDebugLog> ADebugLog,
                              std::shared_ptr<IRemovableDiskDriveSource> ADrives = nullptr);
  ~TMockiPodConnectionObserver() override;

  // The configuration the filter found on APath when it passed the drive's addition on; null
  // when none did. Lets the owner's add step find it without looking at the drive again (on
  // the main thread).
  TMockiPodConfig* MatchedConfig(const std::string& APath);

 protected:
  // Added: whether the drive holds a configured simulated device (remembered when it does; a
  // drive added twice is passed on twice). Removed: only a drive passed on before.
  bool ShouldTriggerChange(const std::string& APath, TRemovableDiskDetectionEventType AEventType) override;

 private:
  std::shared_ptr<IDebugLog> fDebugLog;
  std::set<std::string> fConnectedDrives;
  TMockiPodConfigList* fConfigs;
  std::mutex fMatchesSync;
  std::map<std::string, TMockiPodConfig*> fMatches;  // guarded by fMatchesSync
};
