#pragma once
// The file system of a disk-mode iPod: its mounted drive, read with the rules of every drive
// folder (no "." or ".." elements, no way out through links, listings stay inside), and with
// device paths that find their files without regard to letter case.
//
// The iPod's own databases name files in whatever case their writer chose, and the drive's own
// file system ignores case; a copy of the drive on a file system that does not (a test folder,
// a backup on ext4) must still answer alike. Each path element is tried as written first, then
// among its folder's entries with A-Z folded.

#include <cstdint>
#include <memory>
#include <string>

#include "device/drives/DriveFolderFileSystem.h"

class TiPodFileSystem {
 public:
  // ARootPath: the drive's mount point (a trailing "/" does not matter).
  explicit TiPodFileSystem(const std::string& ARootPath);
  TiPodFileSystem(const TiPodFileSystem&) = delete;
  TiPodFileSystem& operator=(const TiPodFileSystem&) = delete;

  // Raises ELyUnsafeDevicePath for a path that leaves the drive, EFOpenError when the file is
  // missing or no regular file.
  std::unique_ptr<TStream> CreateReadOnlyStream(const std::string& AFilename);
  bool FileExists(const std::string& APath);
  bool DirectoryExists(const std::string& APath);
  // Full paths reported carry the entries' real names below the folder as it was found.
  void EnumeratePath(const std::string& APath, IDirectoryEnumeratorClient& AClient);
  // Path is the path as asked for; Name the entry's real name.
  TiPodPathInfo GetPathInfo(const std::string& APath);
  int64_t GetFileSize(const std::string& AFilename);
  int64_t GetTotalDiskSpace() { return fDrive.GetTotalDiskSpace(); }
  int64_t GetAvailableDiskSpace() { return fDrive.GetAvailableDiskSpace(); }
  static std::string ExtractFilename(const std::string& APath) {
    return TDriveFolderFileSystem::ExtractFilename(APath);
  }
  static std::string ExtractFileExt(const std::string& APath) {
    return TDriveFolderFileSystem::ExtractFileExt(APath);
  }
  void LockFilesystem() { fDrive.LockFilesystem(); }
  void UnlockFilesystem() { fDrive.UnlockFilesystem(); }
  bool TryLockFilesystem() { return fDrive.TryLockFilesystem(); }

  // The mount point without a trailing "/".
  const std::string& Folder() const { return fDrive.Folder(); }
  // The path of an existing entry under its real names; a path that names nothing (or that has
  // "." or ".." elements, or lies outside the drive) comes back with the rest as written.
  std::string Resolve(const std::string& APath) const;

 private:
  TDriveFolderFileSystem fDrive;
};
