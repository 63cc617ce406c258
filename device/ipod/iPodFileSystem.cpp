/*
 * Lets device paths find their files on the iPod drive whatever their letter case. Each public
 * call passes its path through Resolve and hands the result to the wrapped drive file system,
 * which applies its own rules. Resolve walks the path one element at a time below the mount point.
 * It keeps an element that exists as written, and otherwise looks for it among its folder's
 * entries with A-Z folded. GetPathInfo alone puts the caller's own path back into its result.
 */
#include "device/ipod/iPodFileSystem.h"

#include <dirent.h>
#include <sys/stat.h>

#include "device/drives/RemovableDiskDetector.h"
#include "platform/TextUtils.h"

namespace {

// The entry of AFolder whose name equals AName without regard to A-Z case; empty when none does.
std::string FindEntryIgnoreCase(const std::string& AFolder, const std::string& AName) {
  // When several entries differ only in case, the first one readdir returns wins.
  std::string found;
  if (DIR* directory = ::opendir(AFolder.c_str())) {
    while (const dirent* entry = ::readdir(directory)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != ".." && platform::Text::SameTextIgnoreCase(name, AName)) {
        found = name;
        break;
      }
    }
    ::closedir(directory);
  }
  return found;
}

}  // namespace

TiPodFileSystem::TiPodFileSystem(const std::string& ARootPath) : fDrive(ARootPath, ARootPath) {}

std::string TiPodFileSystem::Resolve(const std::string& APath) const {
  const std::string& root = fDrive.Folder();
  // A path holding a NUL or lying outside the root comes back untouched, so the drive's own checks
  // see it exactly as given.
  if (APath.find('\0') != std::string::npos || !PathIsAtOrBelow(APath, root)) return APath;
  // With a root of "/" the walk starts from an empty string, so joining gives "/a" and not "//a".
  std::string current = root == "/" ? std::string() : root;
  std::size_t position = root.size();
  bool searching = true;
  while (position < APath.size()) {
    if (APath[position] == '/') {
      ++position;
      continue;
    }
    std::size_t end = APath.find('/', position);
    if (end == std::string::npos) end = APath.size();
    const std::string element = APath.substr(position, end - position);
    position = end;
    std::string next = current + "/" + element;
    struct stat info {};
    // lstat and not stat: a link that exists is kept as written, even when its target is missing.
    if (searching && element != "." && element != ".." && ::lstat(next.c_str(), &info) != 0) {
      const std::string real = FindEntryIgnoreCase(current.empty() ? "/" : current, element);
      if (!real.empty())
        next = current + "/" + real;
      else
        searching = false;  // nothing there: the rest stays as written
    }
    // From a "." or ".." element on, no later element is looked up, even one that exists only in
    // another case.
    if (element == "." || element == "..") searching = false;
    current = std::move(next);
  }
  // Keeps the request's trailing slash, e.g. "/mnt/ipod/music/" resolves to "/mnt/ipod/Music/"
  // when the folder is named that way.
  if (!APath.empty() && APath.back() == '/' && (current.empty() || current.back() != '/')) current += '/';
  return current.empty() ? "/" : current;
}

std::unique_ptr<TStream> TiPodFileSystem::CreateReadOnlyStream(const std::string& AFilename) {
  return fDrive.CreateReadOnlyStream(Resolve(AFilename));
}

bool TiPodFileSystem::FileExists(const std::string& APath) { return fDrive.FileExists(Resolve(APath)); }

bool TiPodFileSystem::DirectoryExists(const std::string& APath) {
  return fDrive.DirectoryExists(Resolve(APath));
}

void TiPodFileSystem::EnumeratePath(const std::string& APath, IDirectoryEnumeratorClient& AClient) {
  fDrive.EnumeratePath(Resolve(APath), AClient);
}

TiPodPathInfo TiPodFileSystem::GetPathInfo(const std::string& APath) {
  TiPodPathInfo info = fDrive.GetPathInfo(Resolve(APath));
  info.Path = APath;
  return info;
}

int64_t TiPodFileSystem::GetFileSize(const std::string& AFilename) {
  return fDrive.GetFileSize(Resolve(AFilename));
}
