#include "device/drives/DriveFolderFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "device/drives/RemovableDiskDetector.h"
#include "foundation/BasicExceptions.h"
#include "foundation/IOUtils.h"
#include "foundation/PathUtils.h"

namespace {

std::string CollapseSlashes(const std::string& APath) {
  std::string result;
  result.reserve(APath.size());
  for (char c : APath)
    if (!(c == '/' && !result.empty() && result.back() == '/')) result += c;
  return result;
}

std::string RealPath(const std::string& APath, int& AError) {
  char* resolved = ::realpath(APath.c_str(), nullptr);
  if (!resolved) {
    AError = errno;
    return {};
  }
  std::string result(resolved);
  std::free(resolved);
  return result;
}

// The kernel's views of processes and devices are never listed, wherever they are mounted.
bool IsKernelView(const std::string& AFolder) {
  struct statfs info {};
  if (::statfs(AFolder.c_str(), &info) != 0) return true;
  return info.f_type == PROC_SUPER_MAGIC || info.f_type == SYSFS_MAGIC;
}

TDateTime LocalTime(int64_t ASeconds, uint32_t ANanoseconds) {
  return platform::DateTime::UtcToLocal(platform::DateTime::FromUnixSeconds(
      static_cast<double>(ASeconds) + static_cast<double>(ANanoseconds) / 1e9));
}

using TDirectoryIds = std::set<std::pair<dev_t, ino_t>>;

// Lists one folder (its real location ALocal, its device path APrefix ending with "/").
void EnumerateFolder(const std::string& ALocal, const std::string& APrefix, const std::string& ARealRoot,
                     TDirectoryIds& AVisited, IDirectoryEnumeratorClient& AClient) {
  if (IsKernelView(ALocal)) return;
  // Read the whole folder first, so no folder stays open while its sub-folders are listed.
  std::vector<std::string> names;
  if (DIR* directory = ::opendir(ALocal.c_str())) {
    while (const dirent* entry = ::readdir(directory)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(directory);
  } else {
    return;
  }

  for (const std::string& name : names) {
    std::string target = ALocal + "/" + name;
    const std::string full = APrefix + name;
    struct stat info {};
    bool listed = ::lstat(target.c_str(), &info) == 0;
    if (listed && S_ISLNK(info.st_mode)) {
      // A link counts only when it leads to something inside the device's folder.
      int error = 0;
      target = RealPath(target, error);
      listed = !target.empty() && PathIsAtOrBelow(target, ARealRoot) && ::stat(target.c_str(), &info) == 0;
    }
    if (listed && S_ISDIR(info.st_mode)) {
      AClient.DirectoryFound(name, full);
      if (AClient.GetRecurse() && AVisited.insert({info.st_dev, info.st_ino}).second)
        EnumerateFolder(target, full + "/", ARealRoot, AVisited, AClient);
    } else if (listed && S_ISREG(info.st_mode)) {
      AClient.FileFound(name, full);
    }
    if (AClient.Cancelled()) return;
  }
}

}  // namespace

TDriveFolderFileSystem::TDriveFolderFileSystem(const std::string& ADiskPath, const std::string& AFolder)
    : fDiskPath(ExcludeTrailingSlash(ADiskPath)), fFolder(ExcludeTrailingSlash(CollapseSlashes(AFolder))) {}

std::string TDriveFolderFileSystem::RealFolder() const {
  int error = 0;
  return RealPath(fFolder, error);
}

TDriveFolderFileSystem::TPlace TDriveFolderFileSystem::Locate(const std::string& APath, std::string& AReal,
                                                        int& AError) const {
  AError = ENOENT;
  if (APath.find('\0') != std::string::npos || fFolder.empty() || fFolder.front() != '/')
    return TPlace::Outside;
  const std::string path = CollapseSlashes(APath);
  if (!PathIsAtOrBelow(path, fFolder) || HasDotElement(path.substr(fFolder.size()))) return TPlace::Outside;
  const std::string root = RealPath(fFolder, AError);
  if (root.empty()) return TPlace::Missing;
  // A device whose folder is the computer's root would reach everything.
  if (root == "/") return TPlace::Outside;
  const std::string real = RealPath(path, AError);
  if (real.empty()) return TPlace::Missing;
  if (!PathIsAtOrBelow(real, root)) return TPlace::Outside;
  AReal = real;
  return TPlace::Inside;
}

std::unique_ptr<TStream> TDriveFolderFileSystem::CreateReadOnlyStream(const std::string& AFilename) {
  std::string real;
  int error = 0;
  switch (Locate(AFilename, real, error)) {
    case TPlace::Outside:
      throw ELyUnsafeDevicePath(AFilename);
    case TPlace::Missing:
      throw EFOpenError(AFilename, error);
    case TPlace::Inside:
      break;
  }
  // The look above only sorts out what is plainly outside or missing: the file is opened through
  // the one checked open, which judges the file it really opened, since a folder or file of the
  // device may be swapped for a link between the look and the open.
  int descriptor = -1;
  switch (OpenConfinedFile(AFilename, {RealFolder() + "/"}, descriptor, error)) {
    case TConfinedOpen::Opened:
      return std::make_unique<TOpenFileStream>(real, descriptor);
    case TConfinedOpen::Outside:
      throw ELyUnsafeDevicePath(AFilename);
    case TConfinedOpen::Missing:
    case TConfinedOpen::NotRegular:
      break;
  }
  throw EFOpenError(AFilename, error);
}

bool TDriveFolderFileSystem::FileExists(const std::string& APath) {
  std::string real;
  int error = 0;
  struct stat info {};
  return Locate(APath, real, error) == TPlace::Inside && ::stat(real.c_str(), &info) == 0 &&
         S_ISREG(info.st_mode);
}

bool TDriveFolderFileSystem::DirectoryExists(const std::string& APath) {
  std::string real;
  int error = 0;
  struct stat info {};
  return Locate(APath, real, error) == TPlace::Inside && ::stat(real.c_str(), &info) == 0 &&
         S_ISDIR(info.st_mode);
}

void TDriveFolderFileSystem::EnumeratePath(const std::string& APath, IDirectoryEnumeratorClient& AClient) {
  std::string real;
  int error = 0;
  if (Locate(APath, real, error) != TPlace::Inside) return;
  struct stat info {};
  if (::stat(real.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  TDirectoryIds visited{{info.st_dev, info.st_ino}};
  const std::string prefix = APath.empty() || APath.back() != '/' ? APath + "/" : APath;
  EnumerateFolder(real, prefix, RealFolder(), visited, AClient);
}

TiPodPathInfo TDriveFolderFileSystem::GetPathInfo(const std::string& APath) {
  std::string real;
  int error = 0;
  switch (Locate(APath, real, error)) {
    case TPlace::Outside:
      throw ELyUnsafeDevicePath(APath);
    case TPlace::Missing:
      errno = error;
      RaiseLastOSError(APath);
    case TPlace::Inside:
      break;
  }
  struct statx info {};
  if (::statx(AT_FDCWD, real.c_str(), 0, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &info) != 0)
    RaiseLastOSError(APath);
  TiPodPathInfo result;
  result.Name = ExtractFilename(ExcludeTrailingSlash(APath));
  result.Path = APath;
  result.IsDirectory = S_ISDIR(info.stx_mode);
  result.Size = result.IsDirectory ? 0 : static_cast<int64_t>(info.stx_size);
  result.ModifiedDate = LocalTime(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
  result.CreationDate = (info.stx_mask & STATX_BTIME)
                            ? LocalTime(info.stx_btime.tv_sec, info.stx_btime.tv_nsec)
                            : result.ModifiedDate;
  return result;
}

int64_t TDriveFolderFileSystem::GetFileSize(const std::string& AFilename) { return GetPathInfo(AFilename).Size; }

int64_t TDriveFolderFileSystem::DiskSpace(bool AAvailable) {
  struct statvfs info {};
  if (::statvfs(fDiskPath.c_str(), &info) != 0) RaiseLastOSError("Disk space of " + fDiskPath);
  const uint64_t blocks = AAvailable ? info.f_bavail : info.f_blocks;
  return static_cast<int64_t>(blocks * info.f_frsize);
}

int64_t TDriveFolderFileSystem::GetTotalDiskSpace() { return DiskSpace(false); }

int64_t TDriveFolderFileSystem::GetAvailableDiskSpace() { return DiskSpace(true); }

std::string TDriveFolderFileSystem::ExtractFilename(const std::string& APath) {
  return std::string(ExtractPathName(APath));
}

std::string TDriveFolderFileSystem::ExtractFileExt(const std::string& APath) {
  return std::string(ExtractPathExt(APath));
}
