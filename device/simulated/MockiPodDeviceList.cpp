/*
 * Holds devices through shared_ptr under fSync. Items and FindDeviceByPath hand out raw pointers,
 * which stay valid only while the list or another owner still holds the device.
 */
#include "device/simulated/MockiPodDeviceList.h"

#include <algorithm>
#include <stdexcept>

#include "device/drives/RemovableDiskDetector.h"
#include "model/ListErrors.h"

int TMockiPodDeviceList::Add(std::shared_ptr<TMockiPodDevice> AItem) {
  if (!AItem) throw std::invalid_argument("No device to add");
  std::lock_guard lock(fSync);
  fItems.push_back(std::move(AItem));
  // This is the new item's index, so the first Add returns 0.
  return static_cast<int>(fItems.size()) - 1;
}

void TMockiPodDeviceList::Remove(TMockiPodDevice* AItem) {
  std::shared_ptr<TMockiPodDevice> removed;
  {
    std::lock_guard lock(fSync);
    auto it = std::find_if(fItems.begin(), fItems.end(),
                           [AItem](const auto& ADevice) { return ADevice.get() == AItem; });
    // A pointer that is not in the list is ignored without an error.
    if (it == fItems.end()) return;
    // Ownership moves out before the erase, so the device lives until the scope ends.
    removed = std::move(*it);
    fItems.erase(it);
  }
  // A device the list alone held is freed here, outside the lock.
}

int TMockiPodDeviceList::Count() {
  std::lock_guard lock(fSync);
  return static_cast<int>(fItems.size());
}

TMockiPodDevice* TMockiPodDeviceList::Items(int AIndex) {
  std::lock_guard lock(fSync);
  if (AIndex < 0 || AIndex >= static_cast<int>(fItems.size())) throw EArgumentOutOfRangeException();
  return fItems[static_cast<std::size_t>(AIndex)].get();
}

TMockiPodDevice* TMockiPodDeviceList::FindDeviceByPath(const std::string& ADevicePath) {
  const std::string drive = ExcludeTrailingSlash(ADevicePath);
  std::lock_guard lock(fSync);
  for (const auto& device : fItems)
    if (device->Information().GetDiskPath() == drive) return device.get();
  return nullptr;
}
