/*
 * Keeps every listed device pointer in fItems and, only when the list owns its items, the matching
 * unique_ptr in fOwned. Each method takes the recursive lock, so a caller that holds it through
 * Lock or std::unique_lock can still call them.
 */
#include "device/ios/libimobiledeviceDeviceList.h"

#include <algorithm>
#include <stdexcept>

void TlibimobiledeviceDeviceList::Add(std::unique_ptr<TlibimobiledeviceDevice> ADevice) {
  std::lock_guard lock(fSync);
  // The pointer is listed before ownership is decided, so fItems holds every device whether or not
  // the list owns it.
  fItems.push_back(ADevice.get());
  if (fOwnsItems)
    fOwned.push_back(std::move(ADevice));
  else
    (void)ADevice.release();  // someone else owns it now (its adapter)
}

void TlibimobiledeviceDeviceList::Add(TlibimobiledeviceDevice* ADevice) {
  std::lock_guard lock(fSync);
  fItems.push_back(ADevice);
}

void TlibimobiledeviceDeviceList::Remove(TlibimobiledeviceDevice* ADevice) {
  std::lock_guard lock(fSync);
  fItems.erase(std::remove(fItems.begin(), fItems.end(), ADevice), fItems.end());
  // Unlists every copy of the pointer. Erasing its unique_ptr from fOwned frees the device; in a
  // list that does not own its items, fOwned is empty and nothing is freed.
  std::erase_if(fOwned, [ADevice](const auto& AOwned) { return AOwned.get() == ADevice; });
}

TlibimobiledeviceDevice* TlibimobiledeviceDeviceList::FindDeviceByUuid(const std::string& ADeviceUuid) {
  std::lock_guard lock(fSync);
  for (TlibimobiledeviceDevice* device : fItems)
    if (device->Connection().DeviceUuid() == ADeviceUuid) return device;
  return nullptr;
}

int TlibimobiledeviceDeviceList::Count() {
  std::lock_guard lock(fSync);
  return static_cast<int>(fItems.size());
}

TlibimobiledeviceDevice* TlibimobiledeviceDeviceList::Items(int AIndex) {
  std::lock_guard lock(fSync);
  // An index equal to Count() is rejected as well.
  if (AIndex < 0 || AIndex >= static_cast<int>(fItems.size()))
    throw std::out_of_range("List index out of bounds");
  return fItems[static_cast<std::size_t>(AIndex)];
}
