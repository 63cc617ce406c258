#include "device/simulated/MockiPodConnectionObserver.h"

#include "device/simulated/MockiPodDeviceChecker.h"
#include "foundation/IDebugLog.h"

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
  {
    // Only the check just made counts: the configurations are reloaded on every start.
    std::lock_guard lock(fMatchesSync);
    fMatches.erase(APath);
  }
  if (AEventType == ctAdd) {
    TMockiPodConfig* config = nullptr;
    if (!fConfigs ||
        !TMockiPodDeviceChecker::DiskIsMockiPod(APath, *fConfigs, fDebugLog.get(), *Drives(), &config))
      return false;
    {
      std::lock_guard lock(fMatchesSync);
      fMatches[APath] = config;
    }
    fConnectedDrives.insert(APath);
    return true;
  }
  return fConnectedDrives.erase(APath) != 0;
}

TMockiPodConfig* TMockiPodConnectionObserver::MatchedConfig(const std::string& APath) {
  std::lock_guard lock(fMatchesSync);
  const auto match = fMatches.find(APath);
  return match == fMatches.end() ? nullptr : match->second;
}
