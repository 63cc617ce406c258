#pragma once
// The values a drive-based device reports about itself, read on first use and kept. Keys
// compare without regard to A-Z case. An empty set counts as not read, so every later access
// tries again.

#include <map>
#include <mutex>
#include <string>

#include "platform/TextUtils.h"

class TLazyDeviceValues {
 public:
  using TValues = std::map<std::string, std::string, platform::Text::TLessIgnoreCase>;

  virtual ~TLazyDeviceValues() = default;

  // Raises EListError "Item not found" for a key that is not there.
  std::string GetDeviceValues(const std::string& AKey);
  // Adds every pair to ADictionary (replacing values of the same keys).
  void GetAllDeviceValues(std::map<std::string, std::string>& ADictionary);
  bool IsLoaded();
  // Reads the values when there are none yet.
  void EnsureLoaded();

 protected:
  // Fills AValues (empty on entry); called under the lock. Leaving it empty means not read.
  virtual void LoadValues(TValues& AValues) = 0;

 private:
  TValues fDeviceValues;
  std::mutex fSync;
};
