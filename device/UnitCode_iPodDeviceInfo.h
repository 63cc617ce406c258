#pragma once
// The values of a disk-mode iPod's own description, read on first use. Keys compare without
// regard to case. An empty set counts as not read, so every later access tries again.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "device/UnitCode_iPodDeviceInfoExtractor.h"
#include "platform/TextUtils.h"

class IDebugLog;

class TiPodDeviceInfo {
 public:
  using TValues = std::map<std::string, std::string, platform::Text::TLessIgnoreCase>;

  TiPodDeviceInfo(std::string ADiskPath, std::shared_ptr<IDebugLog> ADebugLog,
                  std::shared_ptr<TiPodInquiry> AInquiry);

  // Raises EListError "Item not found" for a key that is not there.
  std::string GetDeviceValues(const std::string& AKey);
  std::string GetFireWireGuid() { return GetDeviceValues("firewireguid"); }
  // -1 when the value is not a whole number.
  int GetFamilyId();
  // Adds every pair to ADictionary.
  void GetAllDeviceValues(std::map<std::string, std::string>& ADictionary);
  bool IsLoaded();
  void EnsureLoaded();
  // The drive's mount point as given.
  const std::string& GetDiskPath() const { return fDiskPath; }

 private:
  std::string fDiskPath;
  TValues fDeviceValues;
  std::shared_ptr<IDebugLog> fDebugLog;
  std::shared_ptr<TiPodInquiry> fInquiry;
  std::mutex fSync;
};
