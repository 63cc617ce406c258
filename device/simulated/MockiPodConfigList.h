#pragma once
// The simulated devices of the list file, guarded by a lock of their own.

#include <memory>
#include <mutex>
#include <string>

#include "device/simulated/MockiPodConfig.h"
#include "model/ObjectList.h"

class IRemovableDiskDriveSource;

class TMockiPodConfigList {
 public:
  TMockiPodConfigList() = default;
  TMockiPodConfigList(const TMockiPodConfigList&) = delete;
  TMockiPodConfigList& operator=(const TMockiPodConfigList&) = delete;

  // Takes the configuration over and returns it.
  TMockiPodConfig* Add(std::unique_ptr<TMockiPodConfig> AItem);
  // Frees the configurations.
  void Clear();
  int Count();
  // Raises EArgumentOutOfRangeException outside the list.
  TMockiPodConfig* Items(int AIndex);

  // For a caller that walks the list; every operation takes the same (re-entrant) lock.
  void Lock() { fSync.lock(); }
  void Unlock() { fSync.unlock(); }

  // The first configuration, in list order, whose media folder lies on the drive APath (as
  // ADrives names drives); nullptr when none does.
  TMockiPodConfig* FindDeviceByDiskPath(const std::string& APath, IRemovableDiskDriveSource& ADrives);

 private:
  TLyObjectList<TMockiPodConfig> fItems;
  std::recursive_mutex fSync;
};
