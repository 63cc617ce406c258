/*
 * Keeps the device pointers in insertion order, plus a unique_ptr per device when the list owns
 * them. The lock is recursive, so a caller holding Lock() can still call the other methods.
 */
#include "device/ipod/iPodDeviceList.h"

#include <algorithm>

#include "device/drives/RemovableDiskDetector.h"
#include "model/ListErrors.h"

TiPodDeviceList::TiPodDeviceList(bool AOwnsObjects) : fOwnsObjects(AOwnsObjects) {}

int TiPodDeviceList::Add(TiPodDevice* AItem) {
  std::lock_guard lock(fSync);
  fItems.push_back(AItem);
  if (fOwnsObjects) {
    try {
      fOwned.emplace_back(AItem);
    } catch (...) {
      fItems.pop_back();  // the caller still has it
      throw;
    }
  }
  // The index of the item just added; a later removal shifts the indices after it.
  return static_cast<int>(fItems.size()) - 1;
}

void TiPodDeviceList::Remove(TiPodDevice* AItem) {
  std::lock_guard lock(fSync);
  auto it = std::find(fItems.begin(), fItems.end(), AItem);
  // A pointer that is not in the list is ignored.
  if (it == fItems.end()) return;
  fItems.erase(it);
  // Erasing the owning unique_ptr frees the device; a list that does not own its devices has
  // nothing to erase here.
  std::erase_if(fOwned,
                [AItem](const std::unique_ptr<TiPodDevice>& AOwned) { return AOwned.get() == AItem; });
}

int TiPodDeviceList::Count() {
  std::lock_guard lock(fSync);
  return static_cast<int>(fItems.size());
}

TiPodDevice* TiPodDeviceList::Items(int AIndex) {
  std::lock_guard lock(fSync);
  if (AIndex < 0 || AIndex >= static_cast<int>(fItems.size())) throw EArgumentOutOfRangeException();
  return fItems[static_cast<std::size_t>(AIndex)];
}

TiPodDevice* TiPodDeviceList::FindDeviceByPath(const std::string& ADevicePath) {
  // The slash is stripped before the lock is taken, and each device's folder is compared with the
  // result.
  const std::string drive = ExcludeTrailingSlash(ADevicePath);
  std::lock_guard lock(fSync);
  for (TiPodDevice* device : fItems)
    if (device->FileSystem().Folder() == drive) return device;
  return nullptr;
}
