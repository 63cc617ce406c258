/*
 * Serves a simulated device's values from a map that is filled on first use from a copy of its
 * configuration and its disk path. Every read goes through EnsureLoaded and then takes fSync for
 * the lookup itself.
 */
#include "device/UnitCode_MockiPodDeviceInfo.h"

#include "device/UnitCode_RemovableDiskDetector.h"
#include "model/ListErrors.h"
#include "platform/TextUtils.h"

TMockiPodDeviceInfo::TMockiPodDeviceInfo(const TMockiPodConfig& AConfig, const std::string& ADiskPath)
    : fConfig(AConfig), fDiskPath(ExcludeTrailingSlash(ADiskPath)) {}

std::string TMockiPodDeviceInfo::GetDeviceValues(const std::string& AKey) {
  EnsureLoaded();
  std::lock_guard lock(fSync);
  // Keys are stored in lower case, so "Name" and "NAME" both find "name".
  auto it = fDeviceValues.find(platform::Text::LowerCaseAscii(AKey));
  if (it == fDeviceValues.end()) throw EListError("Item not found");
  return it->second;
}

void TMockiPodDeviceInfo::GetAllDeviceValues(std::map<std::string, std::string>& ADictionary) {
  EnsureLoaded();
  std::lock_guard lock(fSync);
  for (const auto& [key, value] : fDeviceValues) ADictionary[key] = value;
}

bool TMockiPodDeviceInfo::IsLoaded() {
  std::lock_guard lock(fSync);
  // An empty map means "not loaded": LoadDictionary always adds five keys, so after one load the
  // map is never empty again.
  return !fDeviceValues.empty();
}

void TMockiPodDeviceInfo::EnsureLoaded() {
  std::lock_guard lock(fSync);
  if (fDeviceValues.empty()) LoadDictionary();
}

// Runs with fSync held by EnsureLoaded.
void TMockiPodDeviceInfo::LoadDictionary() {
  fDeviceValues.clear();
  fDeviceValues["diskpath"] = fDiskPath;
  fDeviceValues["name"] = fConfig.Name();
  fDeviceValues["id"] = fConfig.Id();
  fDeviceValues["mediaroot"] = fConfig.MediaRoot();
  fDeviceValues["musicdbpath"] = fConfig.MusicDatabasePath();
}
