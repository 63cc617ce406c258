/*
 * Runs the shared steps for loading content out of an iOS device backup, and maps backup files to
 * paths that can be read. LoadFromDeviceBackup takes the device's load lock and makes a backup
 * when the device needs one. Only then does it ask for the device paths, cache a local copy of
 * each and pass the list to the reader. A TCopies object deletes every copy when the function
 * leaves. TBackupFileResolver reads Manifest.plist once to decide encryption, then either passes
 * files through or extracts them into a private folder on demand.
 */
#include "readers/personal/BackupContentLoad.h"

#include <cstdio>
#include <filesystem>

#include "device/plist/LibPList.h"
#include "model/LyDevice.h"
#include "platform/RemoveTree.h"
#include "platform/TempFiles.h"

void DeleteDatabaseCopy(const std::string& AFilename) {
  // An empty name stands for a file the backup lacks. Returning here keeps the loop from removing
  // "-wal", "-shm" and "-journal" relative to the working directory.
  if (AFilename.empty()) return;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((AFilename + suffix).c_str());
}

namespace {
class TCopies {
 public:
  // Runs on every exit of LoadFromDeviceBackup, including an exception from a
  // CacheCopyOfBackupFile call part way through the list, so each copy already made is deleted.
  ~TCopies() {
    for (const auto& name : fNames) DeleteDatabaseCopy(name);
  }
  std::vector<std::string> fNames;
};
}  // namespace

bool LoadFromDeviceBackup(TLyDevice& ALyDevice, IiOSBackupDevice& ADevice, ILyProgress& AProgress,
                          const std::vector<std::string>& ADevicePaths, const TBackupContentReader& ARead) {
  return LoadFromDeviceBackup(
      ALyDevice, ADevice, AProgress, [&] { return ADevicePaths; }, ARead);
}

bool LoadFromDeviceBackup(TLyDevice& ALyDevice, IiOSBackupDevice& ADevice, ILyProgress& AProgress,
                          const std::function<std::vector<std::string>()>& ADevicePaths,
                          const TBackupContentReader& ARead) {
  // The load lock, never the entity lock: a backup waiting for the main thread must not hold
  // what the main thread takes.
  TLyDeviceLoadLockGuard lock(ALyDevice);
  if (ADevice.BackupNeeded()) {
    AProgress.SetProgressIndeterminate();
    AProgress.SetCurrentTask("Performing full back up of device (this may take a while)");
    AProgress.SetCurrentItem("This only needs to happen once");
    if (!ADevice.TryBackupDevice(&AProgress)) return false;
  }
  // Also reached when no backup was needed now, so a backup that failed on an earlier load stops
  // this one.
  if (ADevice.BackupFailed()) return false;
  TCopies copies;
  // The paths are asked for only here, after the backup exists, so a caller can look inside it to
  // choose them.
  for (const auto& path : ADevicePaths()) copies.fNames.push_back(ADevice.CacheCopyOfBackupFile(path));
  ARead(copies.fNames);
  return true;
}

TBackupFileResolver::TBackupFileResolver(IiOSBackupDevice& ADevice, const std::string& AKind,
                                         std::shared_ptr<IDebugLog> ADebugLog)
    : fDevice(ADevice), fDebugLog(std::move(ADebugLog)) {
  fEncrypted = IsBackupEncrypted(ADevice.GetBackupPath());
  if (!fEncrypted) return;
  // The UDID was checked before it named the backup folder; the kind is ours.
  fFolder = platform::Temp::GetPrivateTempFolder() + MakeSafeRelativeHostPath(ADevice.GetDeviceUdid()) + "-" +
            AKind + "/";
  // Removing the folder first drops decrypted files left by an earlier resolver for the same
  // device and kind. Errors of the following steps land in error and are not acted on.
  platform::Files::RemoveTree(fFolder);
  std::error_code error;
  std::filesystem::create_directories(fFolder, error);
  std::filesystem::permissions(fFolder, std::filesystem::perms::owner_all, error);
}

std::string TBackupFileResolver::Resolve(const std::string& ABackupFile) {
  if (ABackupFile.empty()) return {};
  if (!fEncrypted) return ABackupFile;
  const std::string name = std::filesystem::path(ABackupFile).filename().string();
  auto access = fDevice.GetBackupFileAccess();
  std::string reason = "the backup file service is not there";
  if (access) {
    const std::string target = fFolder + name;
    std::error_code error;
    // A file of this name that this resolver already extracted is reused without asking the
    // service again.
    if (std::filesystem::exists(target, error)) return target;
    try {
      if (access->Extract(fDevice.GetDeviceUdid(), ABackupFile, target)) return target;
      reason = "the backup has no such file or no key for it";
    } catch (const std::exception& E) {
      reason = E.what();
    }
    // Drops any partial output, so a later call does not find a half-written file under this name
    // and return it.
    std::filesystem::remove(target, error);
  }
  if (fDebugLog) fDebugLog->WriteLine("Cannot extract " + name + " from the encrypted backup: " + reason);
  return {};
}

bool TBackupFileResolver::IsBackupEncrypted(const std::string& AFolder) {
  const std::string manifest = AFolder + "Manifest.plist";
  std::error_code error;
  // AFolder must end with a separator, since the manifest name is appended directly. A missing
  // manifest, a root that is not a dictionary, an absent or non-boolean IsEncrypted and any parse
  // exception all answer false.
  if (!std::filesystem::is_regular_file(manifest, error)) return false;
  try {
    TPropertyList list;
    list.LoadFromFile(manifest, kMaxBackupManifestSize);
    if (list.NodeType() != plntDictionary) return false;
    TPropertyListNode* node = nullptr;
    if (!list.GetAsDictionary().TryGetValue("IsEncrypted", node)) return false;
    return node->NodeType() == plntBoolean && node->GetAsBoolean();
  } catch (const std::exception&) {
    return false;
  }
}
