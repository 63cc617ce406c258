#pragma once
// The simulated devices present, guarded by a lock of their own.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/simulated/MockiPodDevice.h"

// The list shares each device with whoever took it over when it was announced (its adapter): a
// device lives until the list has removed it and its adapter is gone.
class TMockiPodDeviceList {
 public:
  TMockiPodDeviceList() = default;
  TMockiPodDeviceList(const TMockiPodDeviceList&) = delete;
  TMockiPodDeviceList& operator=(const TMockiPodDeviceList&) = delete;

  // Appends the device and returns its position.
  int Add(std::shared_ptr<TMockiPodDevice> AItem);
  // Takes the device out of the list, dropping the list's share of it.
  void Remove(TMockiPodDevice* AItem);
  int Count();
  // Raises EArgumentOutOfRangeException outside the list.
  TMockiPodDevice* Items(int AIndex);
  void Lock() { fSync.lock(); }
  void Unlock() { fSync.unlock(); }
  // The first device whose drive is ADevicePath; nullptr when none is.
  TMockiPodDevice* FindDeviceByPath(const std::string& ADevicePath);

 private:
  std::vector<std::shared_ptr<TMockiPodDevice>> fItems;
  std::recursive_mutex fSync;
};
