#pragma once
// Whether a drive holds a configured simulated device.

#include <string>

class IDebugLog;
class IRemovableDiskDriveSource;
class TMockiPodConfig;
class TMockiPodConfigList;

class TMockiPodDeviceChecker {
 public:
  TMockiPodDeviceChecker() = delete;
  // The first configuration whose media folder lies on the drive APath decides: yes when that
  // folder exists (and is neither the computer's root nor inside a kernel view such as /proc).
  // No configuration on the drive, or any error, answers no. AFound, when given, gets the
  // deciding configuration on a yes.
  static bool DiskIsMockiPod(const std::string& APath, TMockiPodConfigList& AConfigs, IDebugLog* ADebugLog,
                             IRemovableDiskDriveSource& ADrives, TMockiPodConfig** AFound = nullptr);
};
