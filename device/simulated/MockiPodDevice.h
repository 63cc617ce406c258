#pragma once
// A simulated device: its values and the file system of its folder.

#include <memory>
#include <string>
#include <vector>

#include "device/simulated/MockiPodConfig.h"
#include "device/simulated/MockiPodDeviceInfo.h"
#include "device/simulated/MockiPodFileSystem.h"

class TMockiPodDevice {
 public:
  // ADiskPath: the drive that holds AConfig's media folder.
  TMockiPodDevice(const TMockiPodConfig& AConfig, const std::string& ADiskPath);
  TMockiPodDevice(const TMockiPodDevice&) = delete;
  TMockiPodDevice& operator=(const TMockiPodDevice&) = delete;

  // Appends the full paths of everything in the device's folder, in the order found.
  void DumpFilesystemToStringList(std::vector<std::string>& AList);

  TMockiPodDeviceInfo& Information() const { return *fInformation; }
  TMockiPodFileSystem& FileSystem() const { return *fFileSystem; }

 private:
  std::unique_ptr<TMockiPodDeviceInfo> fInformation;
  std::unique_ptr<TMockiPodFileSystem> fFileSystem;
};
