#pragma once
// The iOS devices the program can use, under one lock.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/ios/libimobiledeviceDevice.h"

class TlibimobiledeviceDeviceList {
 public:
  explicit TlibimobiledeviceDeviceList(bool AOwnsItems) : fOwnsItems(AOwnsItems) {}
  TlibimobiledeviceDeviceList(const TlibimobiledeviceDeviceList&) = delete;
  TlibimobiledeviceDeviceList& operator=(const TlibimobiledeviceDeviceList&) = delete;

  // Takes the device over when the list owns its items; otherwise only lists it.
  void Add(std::unique_ptr<TlibimobiledeviceDevice> ADevice);
  void Add(TlibimobiledeviceDevice* ADevice);
  // Unlists it; frees it when the list owns its items.
  void Remove(TlibimobiledeviceDevice* ADevice);
  // The first device whose UDID is exactly ADeviceUuid, or null.
  TlibimobiledeviceDevice* FindDeviceByUuid(const std::string& ADeviceUuid);
  int Count();
  bool OwnsItems() const { return fOwnsItems; }
  // Raises std::out_of_range for an index out of range.
  TlibimobiledeviceDevice* Items(int AIndex);

  void Lock() { fSync.lock(); }
  void Unlock() { fSync.unlock(); }
  bool TryLock() { return fSync.try_lock(); }
  // For std::unique_lock.
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  bool try_lock() { return TryLock(); }

 private:
  bool fOwnsItems;
  std::vector<TlibimobiledeviceDevice*> fItems;
  std::vector<std::unique_ptr<TlibimobiledeviceDevice>> fOwned;
  std::recursive_mutex fSync;
};
