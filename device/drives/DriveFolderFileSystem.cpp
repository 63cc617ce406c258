#include "device/drives/DriveFolderFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>
#include <vector>

#include "device/drives/RemovableDiskDetector.h"
#include "foundation/BasicExceptions.h"
#include "foundation/IOUtils.h"
#include "foundation/PathUtils.h"
#include "platform/OwnedHandle.h"

using platform::TDescriptor;

namespace {

std::string CollapseSlashes(const std::string& APath) {
  std::string result;
  result.reserve(APath.size());
  for (char c : APath)
    if (!(c == '/' && !result.empty() && result.back() == '/')) result += c;
  return result;
}

// The kernel's name of what a descriptor holds (the real path, links resolved); empty when unknown.
std::string KernelName(int AFd) {
  const std::string self = "/proc/self/fd/" + std::to_string(AFd);
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(self.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/') return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

// Pins (a path-only descriptor: nothing is opened, no pipe waited on) the entry ARelative names
// below the folder pinned at AFolder. The kernel resolves it without leaving that folder and
// without following a link; a path with a link on it is followed once, and the entry it reached
// counts only when its kernel name lies at or below ARealRoot. Whatever is read afterwards is read
// through the pin, so a folder or file swapped for a link meanwhile cannot lead elsewhere.
TDescriptor PinBeneath(int AFolder, const std::string& ARelative, const std::string& ARealRoot,
                       bool& AOutside, int& AError) {
  AOutside = false;
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  TDescriptor pinned(static_cast<int>(::syscall(SYS_openat2, AFolder, ARelative.c_str(), &how, sizeof how)));
  if (pinned.Valid()) return pinned;
  if (errno == ENOENT || errno == ENOTDIR) {
    AError = errno;
    return TDescriptor();
  }
  // A link on the way (or a kernel without the confined open): followed, then judged.
  TDescriptor followed(::openat(AFolder, ARelative.c_str(), O_PATH | O_CLOEXEC));
  if (!followed.Valid()) {
    AError = errno;
    return TDescriptor();
  }
  if (!PathIsAtOrBelow(KernelName(followed.Get()), ARealRoot)) {
    AOutside = true;
    AError = EACCES;
    return TDescriptor();
  }
  return followed;
}

// The kernel's views of processes and devices are never listed, wherever they are mounted.
bool IsKernelView(int AFolder) {
  struct statfs info {};
  if (::fstatfs(AFolder, &info) != 0) return true;
  return info.f_type == PROC_SUPER_MAGIC || info.f_type == SYSFS_MAGIC;
}

TDateTime LocalTime(int64_t ASeconds, uint32_t ANanoseconds) {
  return platform::DateTime::UtcToLocal(platform::DateTime::FromUnixSeconds(
      static_cast<double>(ASeconds) + static_cast<double>(ANanoseconds) / 1e9));
}

using TDirectoryIds = std::set<std::pair<dev_t, ino_t>>;

// Lists one folder, pinned at AFolder (its device path APrefix ending with "/"). Every entry is
// looked at through the folder's pin, never by a path name, which a swapped link could redirect.
void EnumerateFolder(int AFolder, const std::string& APrefix, const std::string& ARealRoot,
                     TDirectoryIds& AVisited, IDirectoryEnumeratorClient& AClient) {
  if (IsKernelView(AFolder)) return;
  // Read the whole folder first, so no folder stays open for reading while its sub-folders are.
  // Each name with the type its folder entry gives (DT_UNKNOWN where the file system gives none).
  std::vector<std::pair<std::string, unsigned char>> names;
  {
    const int listing = ::openat(AFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* directory = ::fdopendir(listing);
    if (!directory) {
      ::close(listing);
      return;
    }
    while (const dirent* entry = ::readdir(directory)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name, entry->d_type);
    }
    ::closedir(directory);
  }

  for (const auto& [name, type] : names) {
    const std::string full = APrefix + name;
    // A plain file needs no look of its own (one per file of a large tree): whoever opens it
    // later checks it again, confined to the folder.
    if (type == DT_REG) {
      AClient.FileFound(name, full);
      if (AClient.Cancelled()) return;
      continue;
    }
    struct stat info {};
    bool listed = ::fstatat(AFolder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    TDescriptor child;
    if (listed && S_ISLNK(info.st_mode)) {
      // A link counts only when it leads to something inside the device's folder.
      bool outside = false;
      int error = 0;
      child = PinBeneath(AFolder, name, ARealRoot, outside, error);
      listed = child.Valid() && ::fstat(child.Get(), &info) == 0;
    } else if (listed && S_ISDIR(info.st_mode) && AClient.GetRecurse()) {
      // Entered through a pin of its own, which must still be that folder and no link.
      child = TDescriptor(::openat(AFolder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat pinned {};
      if (child.Valid() && (::fstat(child.Get(), &pinned) != 0 || pinned.st_dev != info.st_dev ||
                            pinned.st_ino != info.st_ino))
        child = TDescriptor();
    }
    if (listed && S_ISDIR(info.st_mode)) {
      AClient.DirectoryFound(name, full);
      if (AClient.GetRecurse() && child.Valid() && AVisited.insert({info.st_dev, info.st_ino}).second)
        EnumerateFolder(child.Get(), full + "/", ARealRoot, AVisited, AClient);
    } else if (listed && S_ISREG(info.st_mode)) {
      AClient.FileFound(name, full);
    }
    if (AClient.Cancelled()) return;
  }
}

}  // namespace

TDriveFolderFileSystem::TDriveFolderFileSystem(const std::string& ADiskPath, const std::string& AFolder)
    : fDiskPath(ExcludeTrailingSlash(ADiskPath)), fFolder(ExcludeTrailingSlash(CollapseSlashes(AFolder))) {}

TDriveFolderFileSystem::TPlace TDriveFolderFileSystem::Locate(const std::string& APath, int& APinned,
                                                              std::string& ARealRoot, int& AError) const {
  APinned = -1;
  AError = ENOENT;
  if (APath.find('\0') != std::string::npos || fFolder.empty() || fFolder.front() != '/')
    return TPlace::Outside;
  const std::string path = CollapseSlashes(APath);
  if (!PathIsAtOrBelow(path, fFolder) || HasDotElement(path.substr(fFolder.size()))) return TPlace::Outside;
  // The device's folder itself is the configured one, links and all.
  const TDescriptor root(::open(fFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.Valid()) {
    AError = errno;
    return TPlace::Missing;
  }
  ARealRoot = KernelName(root.Get());
  if (ARealRoot.empty()) return TPlace::Missing;
  // A device whose folder is the computer's root would reach everything.
  if (ARealRoot == "/") return TPlace::Outside;
  std::size_t from = fFolder.size();
  while (from < path.size() && path[from] == '/') ++from;
  const std::string relative = from < path.size() ? path.substr(from) : ".";
  bool outside = false;
  TDescriptor pinned = PinBeneath(root.Get(), relative, ARealRoot, outside, AError);
  if (outside) return TPlace::Outside;
  if (!pinned.Valid()) return TPlace::Missing;
  APinned = pinned.Release();
  return TPlace::Inside;
}
std::unique_ptr<TStream> TDriveFolderFileSystem::CreateReadOnlyStream(const std::string& AFilename) {
  int pinned = -1;
  int error = 0;
  std::string root;
  switch (Locate(AFilename, pinned, root, error)) {
    case TPlace::Outside:
      throw ELyUnsafeDevicePath(AFilename);
    case TPlace::Missing:
      throw EFOpenError(AFilename, error);
    case TPlace::Inside:
      break;
  }
  const std::string real = KernelName(TDescriptor(pinned).Get());
  // The look above only sorts out what is plainly outside or missing: the file is opened through
  // the one checked open, which judges the file it really opened, since a folder or file of the
  // device may be swapped for a link between the look and the open.
  int descriptor = -1;
  switch (OpenConfinedFile(AFilename, {root + "/"}, descriptor, error)) {
    case TConfinedOpen::Opened:
      return std::make_unique<TOpenFileStream>(real.empty() ? AFilename : real, descriptor);
    case TConfinedOpen::Outside:
      throw ELyUnsafeDevicePath(AFilename);
    case TConfinedOpen::Missing:
    case TConfinedOpen::NotRegular:
      break;
  }
  throw EFOpenError(AFilename, error);
}

bool TDriveFolderFileSystem::FileExists(const std::string& APath) {
  int pinned = -1;
  int error = 0;
  std::string root;
  if (Locate(APath, pinned, root, error) != TPlace::Inside) return false;
  const TDescriptor entry(pinned);
  struct stat info {};
  return ::fstat(entry.Get(), &info) == 0 && S_ISREG(info.st_mode);
}

bool TDriveFolderFileSystem::DirectoryExists(const std::string& APath) {
  int pinned = -1;
  int error = 0;
  std::string root;
  if (Locate(APath, pinned, root, error) != TPlace::Inside) return false;
  const TDescriptor entry(pinned);
  struct stat info {};
  return ::fstat(entry.Get(), &info) == 0 && S_ISDIR(info.st_mode);
}

void TDriveFolderFileSystem::EnumeratePath(const std::string& APath, IDirectoryEnumeratorClient& AClient) {
  int pinned = -1;
  int error = 0;
  std::string root;
  if (Locate(APath, pinned, root, error) != TPlace::Inside) return;
  const TDescriptor folder(pinned);
  struct stat info {};
  if (::fstat(folder.Get(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  TDirectoryIds visited{{info.st_dev, info.st_ino}};
  const std::string prefix = APath.empty() || APath.back() != '/' ? APath + "/" : APath;
  EnumerateFolder(folder.Get(), prefix, root, visited, AClient);
}

TiPodPathInfo TDriveFolderFileSystem::GetPathInfo(const std::string& APath) {
  int pinned = -1;
  int error = 0;
  std::string root;
  switch (Locate(APath, pinned, root, error)) {
    case TPlace::Outside:
      throw ELyUnsafeDevicePath(APath);
    case TPlace::Missing:
      errno = error;
      RaiseLastOSError(APath);
    case TPlace::Inside:
      break;
  }
  const TDescriptor entry(pinned);
  struct statx info {};
  if (::statx(entry.Get(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &info) !=
      0)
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

int64_t TDriveFolderFileSystem::GetFileSize(const std::string& AFilename) {
  return GetPathInfo(AFilename).Size;
}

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
