#pragma once
// The disk-mode iPods present, guarded by a lock of their own.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/ipod/iPodDevice.h"

class TiPodDeviceList {
 public:
  // A list that does not own its devices leaves them to whoever took them over (the adapters).
  explicit TiPodDeviceList(bool AOwnsObjects);
  TiPodDeviceList(const TiPodDeviceList&) = delete;
  TiPodDeviceList& operator=(const TiPodDeviceList&) = delete;

  int Add(TiPodDevice* AItem);
  // Takes the device out of the list, freeing it when the list owns it.
  void Remove(TiPodDevice* AItem);
  int Count();
  // Raises EArgumentOutOfRangeException outside the list.
  TiPodDevice* Items(int AIndex);
  void Lock() { fSync.lock(); }
  void Unlock() { fSync.unlock(); }
  // The first device whose drive is ADevicePath (compared exactly: mount points are case
  // sensitive here; a trailing "/" does not matter); nullptr when none is.
  TiPodDevice* FindDeviceByPath(const std::string& ADevicePath);

 private:
  std::vector<TiPodDevice*> fItems;
  std::vector<std::unique_ptr<TiPodDevice>> fOwned;  // the devices of an owning list
  bool fOwnsObjects;
  std::recursive_mutex fSync;
};
