/*
 * Each read first runs EnsureLoaded, which calls LoadValues under the mutex only while the set is
 * empty, then reads under a second lock; a load that leaves the set empty is retried on the next
 * access.
 */
#include "device/LazyDeviceValues.h"

#include "model/ListErrors.h"

std::string TLazyDeviceValues::GetDeviceValues(const std::string& AKey) {
  EnsureLoaded();
  std::lock_guard lock(fSync);
  auto it = fDeviceValues.find(AKey);
  if (it == fDeviceValues.end()) throw EListError("Item not found");
  return it->second;
}

void TLazyDeviceValues::GetAllDeviceValues(std::map<std::string, std::string>& ADictionary) {
  EnsureLoaded();
  std::lock_guard lock(fSync);
  for (const auto& [key, value] : fDeviceValues) ADictionary[key] = value;
}

bool TLazyDeviceValues::IsLoaded() {
  std::lock_guard lock(fSync);
  return !fDeviceValues.empty();
}

void TLazyDeviceValues::EnsureLoaded() {
  std::lock_guard lock(fSync);
  // Holding the lock through LoadValues makes concurrent first callers wait for a single load.
  if (fDeviceValues.empty()) LoadValues(fDeviceValues);
}
