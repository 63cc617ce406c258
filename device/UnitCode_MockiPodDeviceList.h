#pragma once
// The simulated devices present, guarded by a lock of their own.

#include <mutex>
#include <string>

#include "device/UnitCode_MockiPodDevice.h"
#include "model/ObjectList.h"

class TMockiPodDeviceList {
 public:
  // A list that does not own its devices leaves them to whoever took them over (the adapters).
  explicit TMockiPodDeviceList(bool AOwnsObjects);
  TMockiPodDeviceList(const TMockiPodDeviceList&) = delete;
  TMockiPodDeviceList& operator=(const TMockiPodDeviceList&) = delete;

  int Add(TMockiPodDevice* AItem);
  // Takes the device out of the list, freeing it when the list owns it.
  void Remove(TMockiPodDevice* AItem);
  int Count();
  // Raises EArgumentOutOfRangeException outside the list.
  TMockiPodDevice* Items(int AIndex);
  void Lock() { fSync.lock(); }
  void Unlock() { fSync.unlock(); }
  // The first device whose drive is ADevicePath; nullptr when none is.
  TMockiPodDevice* FindDeviceByPath(const std::string& ADevicePath);

 private:
  TLyObjectList<TMockiPodDevice> fItems;
  std::recursive_mutex fSync;
};
