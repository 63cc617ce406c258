#pragma once
// The values a simulated device reports about itself, taken from its configuration:
//
//   "diskpath"     the drive that holds the media folder, without a trailing "/"
//   "name"         the device name
//   "id"           the device's GUID, upper-case, in braces
//   "mediaroot"    the media folder
//   "musicdbpath"  the music database file

#include <map>
#include <mutex>
#include <string>

#include "device/UnitCode_MockiPodConfig.h"

class TMockiPodDeviceInfo {
 public:
  // Keeps its own copy of the configuration, so the device outlives a reload of the list.
  // ADiskPath is the drive of AConfig's media folder.
  TMockiPodDeviceInfo(const TMockiPodConfig& AConfig, const std::string& ADiskPath);

  // The value of a key (looked up in lower case); raises EListError "Item not found" for an
  // unknown key.
  std::string GetDeviceValues(const std::string& AKey);
  std::string GetDiskPath() { return GetDeviceValues("diskpath"); }
  std::string GetName() { return GetDeviceValues("name"); }
  std::string GetId() { return GetDeviceValues("id"); }
  std::string GetMediaRoot() { return GetDeviceValues("mediaroot"); }
  std::string GetMusicDbPath() { return GetDeviceValues("musicdbpath"); }
  // Adds every pair to ADictionary (replacing values of the same keys).
  void GetAllDeviceValues(std::map<std::string, std::string>& ADictionary);
  bool IsLoaded();
  // Fills the values when there are none yet.
  void EnsureLoaded();

 private:
  void LoadDictionary();

  TMockiPodConfig fConfig;
  std::string fDiskPath;
  std::map<std::string, std::string> fDeviceValues;
  std::mutex fSync;
};
