#include "device/simulated/MockiPodDeviceChecker.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdlib>

#include "device/drives/RemovableDiskDetector.h"
#include "device/simulated/MockiPodConfigList.h"
#include "foundation/IDebugLog.h"

namespace {

void Log(IDebugLog* ADebugLog, const std::string& AText) {
  if (ADebugLog) ADebugLog->WriteLine(AText);
}

// A media folder that would make the device's listings walk the whole computer or the kernel's
// views counts as missing.
bool MediaFolderUsable(const std::string& AFolder, IDebugLog* ADebugLog) {
  struct stat info {};
  if (::stat(AFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  char* resolved = ::realpath(AFolder.c_str(), nullptr);
  if (!resolved) return false;
  const std::string real(resolved);
  std::free(resolved);
  struct statfs system {};
  const bool kernelView = ::statfs(real.c_str(), &system) != 0 || system.f_type == PROC_SUPER_MAGIC ||
                          system.f_type == SYSFS_MAGIC;
  if (real == "/" || kernelView) {
    Log(ADebugLog, "Mock iPod media folder refused (the root folder or a kernel view): " + AFolder);
    return false;
  }
  return true;
}

}  // namespace

bool TMockiPodDeviceChecker::DiskIsMockiPod(const std::string& APath, TMockiPodConfigList& AConfigs,
                                            IDebugLog* ADebugLog, IRemovableDiskDriveSource& ADrives,
                                            TMockiPodConfig** AFound) {
  try {
    Log(ADebugLog, "Checking device to see if its a mock iPod at: " + APath);
    const std::string drive = ExcludeTrailingSlash(APath);
    if (drive.empty()) return false;
    AConfigs.Lock();
    struct TUnlock {
      TMockiPodConfigList& List;
      ~TUnlock() { List.Unlock(); }
    } unlock{AConfigs};
    for (int i = 0; i < AConfigs.Count(); ++i) {
      TMockiPodConfig* config = AConfigs.Items(i);
      if (ADrives.ExtractFileDrive(config->MediaRoot()) != drive) continue;
      Log(ADebugLog, "Device is a mock iPod - checking existence of media...");
      // One device per drive: the first entry decides, and on a computer where every folder lies
      // on one file system that hides every later entry, so the log says which and why.
      for (int j = i + 1; j < AConfigs.Count(); ++j) {
        const TMockiPodConfig* later = AConfigs.Items(j);
        if (ADrives.ExtractFileDrive(later->MediaRoot()) != drive) continue;
        Log(ADebugLog, "Mock iPod \"" + later->Name() + "\" " + later->Id() +
                           " passed over: its media folder " + later->MediaRoot() + " is on the drive " +
                           drive + ", which \"" + config->Name() + "\" " + config->Id() + " holds");
      }
      if (!MediaFolderUsable(config->MediaRoot(), ADebugLog)) return false;
      if (AFound) *AFound = config;
      return true;
    }
    return false;
  } catch (...) {
    return false;
  }
}
