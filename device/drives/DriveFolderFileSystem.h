#pragma once
// The file system of a drive-based device: a folder on one of the computer's drives, read as a
// device. A simulated device reads its folder through it, a disk-mode iPod its mount point.
//
// Device paths are the absolute paths of the files in the folder. Nothing outside the folder is
// reachable through them: a path with "." or ".." elements, a path outside the folder and a
// symbolic link that leads out of it are refused, and listings enter no folder twice (so a link
// back up the tree ends there) and never the kernel's own file systems.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/Streams.h"
#include "model/LyDevice.h"
#include "platform/DateTimeUtils.h"

// One file or folder of a drive-based device (simulated devices and disk-mode iPods alike).
struct TiPodPathInfo {
  std::string Name;  // last element, without a trailing "/"
  std::string Path;  // as asked for
  bool IsDirectory = false;
  int64_t Size = 0;            // bytes; 0 for folders
  TDateTime CreationDate = 0;  // local time; the last change when the file system keeps no creation time
  TDateTime ModifiedDate = 0;  // local time
};

class TDriveFolderFileSystem {
 public:
  // ADiskPath: the drive, asked for the disk space; AFolder: the device's folder.
  TDriveFolderFileSystem(const std::string& ADiskPath, const std::string& AFolder);
  TDriveFolderFileSystem(const TDriveFolderFileSystem&) = delete;
  TDriveFolderFileSystem& operator=(const TDriveFolderFileSystem&) = delete;

  // Reads a file. Raises ELyUnsafeDevicePath for a path that leaves the folder, EFOpenError
  // when the file is missing, no regular file or cannot be opened.
  std::unique_ptr<TStream> CreateReadOnlyStream(const std::string& AFilename);
  bool FileExists(const std::string& APath);
  bool DirectoryExists(const std::string& APath);
  // Reports the folder's entries in the order the system lists them (a file: FileFound; a
  // folder: DirectoryFound, then its own entries when the client recurses), asking Cancelled
  // after each. A folder that cannot be listed, or lies outside the device, gives no entries.
  void EnumeratePath(const std::string& APath, IDirectoryEnumeratorClient& AClient);
  // Raises ELyUnsafeDevicePath for a path that leaves the folder, std::system_error when the
  // entry cannot be read.
  TiPodPathInfo GetPathInfo(const std::string& APath);
  int64_t GetFileSize(const std::string& AFilename);
  // Of the drive; a failure raises std::system_error.
  int64_t GetTotalDiskSpace();
  int64_t GetAvailableDiskSpace();
  static std::string ExtractFilename(const std::string& APath);
  // The last element's extension with its dot; empty when it has none.
  static std::string ExtractFileExt(const std::string& APath);
  // Exclusive use of the file system for a while (re-entrant).
  void LockFilesystem() { fLock.lock(); }
  void UnlockFilesystem() { fLock.unlock(); }
  bool TryLockFilesystem() { return fLock.try_lock(); }

  const std::string& DiskPath() const { return fDiskPath; }
  // The device's folder, without a trailing "/".
  const std::string& Folder() const { return fFolder; }

 private:
  enum class TPlace { Inside, Missing, Outside };
  // Where a device path lies. Inside: APinned is a path-only descriptor of the entry, the
  // caller's to close, and ARealRoot the device folder's real location.
  TPlace Locate(const std::string& APath, int& APinned, std::string& ARealRoot, int& AError) const;
  int64_t DiskSpace(bool AAvailable);

  std::string fDiskPath;
  std::string fFolder;
  std::recursive_mutex fLock;
};
