#include "platform/RemoveTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/OwnedHandle.h"

namespace platform::Files {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string WithoutTrailingSlashes(std::string APath) {
  while (APath.size() > 1 && APath.back() == '/') APath.pop_back();
  return APath;
}

// How many folders of the tree are held open at once; deeper ones are reached again through "..".
constexpr std::size_t kOpenFolders = 16;

// One folder on the way down: what is left to remove in it, and the first failure there.
struct TLevel {
  std::string Name;  // in the folder above
  dev_t Device = 0;
  ino_t Inode = 0;
  int Fd = -1;
  std::vector<std::string> Names;
  std::size_t Next = 0;
  int First = 0;
};

// The folders of a walk down the tree. At most kOpenFolders of them hold a descriptor, the deepest
// ones; a folder whose descriptor was given up is opened again through ".." of the folder below
// it, and must be the same folder as before, so a tree moved while it is removed stops the walk.
class TDescent {
 public:
  ~TDescent() {
    for (TLevel& level : fLevels)
      if (level.Fd >= 0) ::close(level.Fd);
  }
  bool Empty() const { return fLevels.empty(); }
  TLevel& Top() { return fLevels.back(); }

  // Opens the folder AName of the deepest folder (or of AParent for the first) and reads its names.
  int Enter(int AParent, const std::string& AName) {
    TLevel level;
    level.Name = AName;
    level.Fd = ::openat(AParent, AName.c_str(), kFolderFlags);
    if (level.Fd < 0) return errno;
    struct stat info {};
    int error = ::fstat(level.Fd, &info) == 0 ? ReadFolderNames(level.Fd, level.Names) : errno;
    if (error != 0) {
      ::close(level.Fd);
      return error;
    }
    level.Device = info.st_dev;
    level.Inode = info.st_ino;
    fLevels.push_back(std::move(level));
    if (fLevels.size() - fFirstOpen > kOpenFolders) {
      ::close(fLevels[fFirstOpen].Fd);
      fLevels[fFirstOpen++].Fd = -1;
    }
    return 0;
  }

  // Takes the deepest folder off the walk; AFinished gets it with its descriptor, which the
  // caller closes. The folder above is open again afterwards, or the answer is an error.
  int Leave(TLevel& AFinished) {
    AFinished = std::move(fLevels.back());
    fLevels.pop_back();
    if (fLevels.empty() || fLevels.back().Fd >= 0) return 0;
    TLevel& parent = fLevels.back();
    const int fd = ::openat(AFinished.Fd, "..", kFolderFlags);
    if (fd < 0) return errno;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_dev != parent.Device || info.st_ino != parent.Inode) {
      ::close(fd);
      return ESTALE;
    }
    parent.Fd = fd;
    fFirstOpen = fLevels.size() - 1;
    return 0;
  }

 private:
  std::vector<TLevel> fLevels;
  std::size_t fFirstOpen = 0;
};

// Removes a file, a link or a whole folder tree; walks down without recursion, so neither the
// stack nor the descriptors grow with the depth of the tree.
int RemoveEntry(int AParent, const char* AName) {
  struct stat info {};
  if (::fstatat(AParent, AName, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(AParent, AName, 0) == 0 ? 0 : errno;
  // A folder replaced by a link or a file since the look: that is what goes.
  const auto enterOrUnlink = [](TDescent& AWalk, int AIn, const std::string& AChild) {
    const int error = AWalk.Enter(AIn, AChild);
    if (error == ELOOP || error == ENOTDIR) return ::unlinkat(AIn, AChild.c_str(), 0) == 0 ? 0 : errno;
    return error;
  };
  TDescent walk;
  if (const int error = enterOrUnlink(walk, AParent, AName); error != 0 || walk.Empty()) return error;
  for (;;) {
    TLevel& level = walk.Top();
    if (level.Next < level.Names.size()) {
      const std::string& name = level.Names[level.Next++];
      int error = 0;
      struct stat child {};
      if (::fstatat(level.Fd, name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0)
        error = errno;
      else if (!S_ISDIR(child.st_mode))
        error = ::unlinkat(level.Fd, name.c_str(), 0) == 0 ? 0 : errno;
      else
        error = enterOrUnlink(walk, level.Fd, name);
      // Enter may have moved the levels: the reference is taken again.
      if (error != 0 && error != ENOENT && walk.Top().First == 0) walk.Top().First = error;
      continue;
    }
    TLevel finished;
    const int reopened = walk.Leave(finished);
    TDescriptor emptied(finished.Fd);
    if (reopened != 0) return reopened;
    const int parent = walk.Empty() ? AParent : walk.Top().Fd;
    int error = finished.First;
    if (error == 0 && ::unlinkat(parent, finished.Name.c_str(), AT_REMOVEDIR) != 0) error = errno;
    if (walk.Empty()) return error;
    if (error != 0 && error != ENOENT && walk.Top().First == 0) walk.Top().First = error;
  }
}

}  // namespace

int ReadFolderNames(int AFolder, std::vector<std::string>& ANames) {
  TDescriptor listing(::dup(AFolder));
  if (listing.Get() < 0) return errno;
  DIR* dir = ::fdopendir(listing.Get());
  if (!dir) return errno;
  listing.Release();
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") ANames.push_back(name);
  }
  const int readError = errno;
  ::closedir(dir);
  return readError;
}

int OpenParentAt(const std::string& ABase, const std::string& ARelative, std::string& ALast) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= ARelative.size()) {
    std::size_t slash = ARelative.find('/', start);
    if (slash == std::string::npos) slash = ARelative.size();
    const std::string part = ARelative.substr(start, slash - start);
    if (part == "." || part == "..") return -EINVAL;
    if (!part.empty()) parts.push_back(part);
    start = slash + 1;
  }
  if (parts.empty()) return -EINVAL;
  int current = ::open(ABase.empty() ? "." : ABase.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return -errno;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = ::openat(current, parts[i].c_str(), kFolderFlags);
    const int error = errno;
    ::close(current);
    if (next < 0) return -error;
    current = next;
  }
  ALast = parts.back();
  return current;
}

int RemoveTreeAt(const std::string& ABase, const std::string& ARelative) {
  std::string name;
  const int parent = OpenParentAt(ABase, ARelative, name);
  if (parent < 0) return -parent;
  TDescriptor folder(parent);
  return RemoveEntry(folder.Get(), name.c_str());
}

int RemoveTree(const std::string& APath) {
  const std::string path = WithoutTrailingSlashes(APath);
  if (path.empty() || path == "/") return EINVAL;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return RemoveTreeAt(".", path);
  return RemoveTreeAt(slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1));
}

bool IsSymbolicLink(const std::string& APath) {
  struct stat info {};
  return ::lstat(WithoutTrailingSlashes(APath).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace platform::Files
