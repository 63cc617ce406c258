/*
 * Copies the configuration and the trailing-slash-free drive. LoadValues then fills the value map
 * under the keys the getters ask for.
 */
#include "device/simulated/MockiPodDeviceInfo.h"

#include "device/drives/RemovableDiskDetector.h"

TMockiPodDeviceInfo::TMockiPodDeviceInfo(const TMockiPodConfig& AConfig, const std::string& ADiskPath)
    : fConfig(AConfig), fDiskPath(ExcludeTrailingSlash(ADiskPath)) {}

void TMockiPodDeviceInfo::LoadValues(TValues& AValues) {
  AValues["diskpath"] = fDiskPath;
  AValues["name"] = fConfig.Name();
  AValues["id"] = fConfig.Id();
  AValues["mediaroot"] = fConfig.MediaRoot();
  AValues["musicdbpath"] = fConfig.MusicDatabasePath();
}
