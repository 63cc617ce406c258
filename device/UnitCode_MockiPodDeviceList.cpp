/*
 * Wraps an object list of simulated devices in a recursive mutex, so each call is atomic on its
 * own. Lock and Unlock let a caller hold the same mutex across several calls, and those nested
 * calls still succeed because the mutex is recursive.
 */
#include "device/UnitCode_MockiPodDeviceList.h"

#include "device/UnitCode_RemovableDiskDetector.h"
#include "model/ListErrors.h"

TMockiPodDeviceList::TMockiPodDeviceList(bool AOwnsObjects) : fItems(AOwnsObjects) {}

int TMockiPodDeviceList::Add(TMockiPodDevice* AItem) {
  std::lock_guard lock(fSync);
  return fItems.Add(AItem);
}

void TMockiPodDeviceList::Remove(TMockiPodDevice* AItem) {
  std::lock_guard lock(fSync);
  // A device that is not in the list is never freed, even when the list owns its items.
  if (fItems.Extract(AItem) && fItems.OwnsObjects()) delete AItem;
}

int TMockiPodDeviceList::Count() {
  std::lock_guard lock(fSync);
  return fItems.Count();
}

TMockiPodDevice* TMockiPodDeviceList::Items(int AIndex) {
  std::lock_guard lock(fSync);
  // The bounds check comes before the cast, so a negative index cannot turn into a huge size_t.
  if (AIndex < 0 || AIndex >= fItems.Count()) throw EArgumentOutOfRangeException();
  return fItems[static_cast<std::size_t>(AIndex)];
}

TMockiPodDevice* TMockiPodDeviceList::FindDeviceByPath(const std::string& ADevicePath) {
  // Trimming here means a path given with or without a trailing slash matches the stored disk
  // path.
  const std::string drive = ExcludeTrailingSlash(ADevicePath);
  std::lock_guard lock(fSync);
  for (TMockiPodDevice* device : fItems)
    if (device->Information().GetDiskPath() == drive) return device;
  return nullptr;
}
