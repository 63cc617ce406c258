#pragma once
// The values a simulated device reports about itself, taken from its configuration:
//
//   "diskpath"     the drive that holds the media folder, without a trailing "/"
//   "name"         the device name
//   "id"           the device's GUID, upper-case, in braces
//   "mediaroot"    the media folder
//   "musicdbpath"  the music database file

#include <string>

#include "device/LazyDeviceValues.h"
#include "device/simulated/MockiPodConfig.h"

class TMockiPodDeviceInfo : public TLazyDeviceValues {
 public:
  // Keeps its own copy of the configuration, so the device outlives a reload of the list.
  // ADiskPath is the drive of AConfig's media folder.
  TMockiPodDeviceInfo(const TMockiPodConfig& AConfig, const std::string& ADiskPath);

  std::string GetDiskPath() { return GetDeviceValues("diskpath"); }
  std::string GetName() { return GetDeviceValues("name"); }
  std::string GetId() { return GetDeviceValues("id"); }
  std::string GetMediaRoot() { return GetDeviceValues("mediaroot"); }
  std::string GetMusicDbPath() { return GetDeviceValues("musicdbpath"); }

 protected:
  void LoadValues(TValues& AValues) override;

 private:
  TMockiPodConfig fConfig;
  std::string fDiskPath;
};
