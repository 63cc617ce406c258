/*
 * Loads device content from a backup. Under the device's load lock it runs a full backup when the
 * device asks for one, then caches a local copy of each requested backup file and hands their
 * names to the reader callback. The copies and their companion files are deleted when the load
 * returns or throws.
 */
#include "readers/UnitCode_BackupContentLoad.h"

#include <cstdio>

#include "model/UnitCode_LyDevice.h"

void DeleteDatabaseCopy(const std::string& AFilename) {
  if (AFilename.empty()) return;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((AFilename + suffix).c_str());
}

namespace {
class TCopies {
 public:
  ~TCopies() {
    for (const auto& name : fNames) DeleteDatabaseCopy(name);
  }
  std::vector<std::string> fNames;
};
}  // namespace

bool LoadFromDeviceBackup(TLyDevice& ALyDevice, IiOSBackupDevice& ADevice, ILyProgress& AProgress,
                          const std::vector<std::string>& ADevicePaths, const TBackupContentReader& ARead) {
  // The load lock, never the entity lock: a backup waiting for the main thread must not hold
  // what the main thread takes.
  TLyDeviceLoadLockGuard lock(ALyDevice);
  if (ADevice.BackupNeeded()) {
    AProgress.SetProgressIndeterminate();
    AProgress.SetCurrentTask("Performing full back up of device (this may take a while)");
    AProgress.SetCurrentItem("This only needs to happen once");
    if (!ADevice.TryBackupDevice(&AProgress)) return false;
  }
  // A failed backup ends the load before any file is copied.
  if (ADevice.BackupFailed()) return false;
  TCopies copies;
  for (const auto& path : ADevicePaths) copies.fNames.push_back(ADevice.CacheCopyOfBackupFile(path));
  ARead(copies.fNames);
  return true;
}
