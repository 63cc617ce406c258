#include "platform/RemoveTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform::Files {
namespace {

class TFd {
 public:
  explicit TFd(int AFd) : fFd(AFd) {}
  ~TFd() {
    if (fFd >= 0) ::close(fFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fFd; }
  void Release() { fFd = -1; }

 private:
  int fFd;
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string WithoutTrailingSlashes(std::string APath) {
  while (APath.size() > 1 && APath.back() == '/') APath.pop_back();
  return APath;
}

int RemoveEntry(int AParent, const char* AName);

// Removes everything in the folder AFolder refers to.
int EmptyFolder(int AFolder) {
  TFd listing(::dup(AFolder));
  if (listing.Get() < 0) return errno;
  DIR* dir = ::fdopendir(listing.Get());
  if (!dir) return errno;
  listing.Release();
  // The names are read first: removing while reading may make the listing skip entries.
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int readError = errno;
  ::closedir(dir);
  if (readError != 0) return readError;
  int first = 0;
  for (const std::string& name : names) {
    const int error = RemoveEntry(AFolder, name.c_str());
    if (error != 0 && error != ENOENT && first == 0) first = error;
  }
  return first;
}

int RemoveEntry(int AParent, const char* AName) {
  struct stat info {};
  if (::fstatat(AParent, AName, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(AParent, AName, 0) == 0 ? 0 : errno;
  TFd folder(::openat(AParent, AName, kFolderFlags));
  if (folder.Get() < 0) {
    // Replaced by a link or a file since the look: that is what goes.
    if (errno == ELOOP || errno == ENOTDIR) return ::unlinkat(AParent, AName, 0) == 0 ? 0 : errno;
    return errno;
  }
  if (const int error = EmptyFolder(folder.Get()); error != 0) return error;
  return ::unlinkat(AParent, AName, AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

int RemoveTreeAt(const std::string& ABase, const std::string& ARelative) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= ARelative.size()) {
    std::size_t slash = ARelative.find('/', start);
    if (slash == std::string::npos) slash = ARelative.size();
    const std::string part = ARelative.substr(start, slash - start);
    if (part == "." || part == "..") return EINVAL;
    if (!part.empty()) parts.push_back(part);
    start = slash + 1;
  }
  if (parts.empty()) return EINVAL;
  int current = ::open(ABase.empty() ? "." : ABase.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return errno;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = ::openat(current, parts[i].c_str(), kFolderFlags);
    const int error = errno;
    ::close(current);
    if (next < 0) return error;
    current = next;
  }
  TFd folder(current);
  return RemoveEntry(folder.Get(), parts.back().c_str());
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
