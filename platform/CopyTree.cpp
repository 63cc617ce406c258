/*
 * Copies a folder tree with an explicit stack of open folder pairs instead of recursion. Both
 * parents are opened through OpenParentAt; each level then reads its names once, and the walk
 * takes them one at a time, entering subfolders, copying regular files and skipping anything else.
 * Every open and stat uses O_NOFOLLOW or AT_SYMLINK_NOFOLLOW, and TDescriptor holds each
 * descriptor so that an early return closes it.
 */
#include "platform/CopyTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/OwnedHandle.h"
#include "platform/RemoveTree.h"

namespace platform::Files {
namespace {

// With O_NOFOLLOW, opening a symbolic link fails, so a link standing where a folder should be is
// refused.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The components of a "/"-separated relative path, empty ones dropped.
std::vector<std::string> Components(const std::string& APath) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= APath.size()) {
    std::size_t slash = APath.find('/', start);
    if (slash == std::string::npos) slash = APath.size();
    // Example: "a//b/" gives {"a", "b"}, and an empty path gives no components.
    if (slash > start) parts.push_back(APath.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

int CopyFileAt(int ASourceFolder, int ATargetFolder, const std::string& AName) {
  // O_NONBLOCK keeps the open from hanging if the name has turned into a pipe or device; the type
  // is checked right after.
  TDescriptor source(::openat(ASourceFolder, AName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (source.Get() < 0) return errno;
  struct stat info {};
  if (::fstat(source.Get(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return 0;  // replaced by something else since the look: not copied
  TDescriptor target(
      ::openat(ATargetFolder, AName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (target.Get() < 0) return errno;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(source.Get(), buffer, sizeof buffer);
    // A read interrupted by a signal is retried.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(target.Get(), buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      // A write that puts nothing is reported as EIO, so the loop cannot spin.
      if (put <= 0) return put < 0 ? errno : EIO;
      done += put;
    }
  }
}

// A folder being copied: its names, where the walk stands in them, both descriptors.
struct TLevel {
  TDescriptor Source, Target;
  std::vector<std::string> Names;
  std::size_t Next = 0;
};

}  // namespace

int CopyTreeAt(const std::string& ABase, const std::string& ASource, const std::string& ATarget) {
  const std::vector<std::string> source = Components(ASource), target = Components(ATarget);
  // Example: source "a/b" and target "a/b/c" share every source component and are refused; "a/bc"
  // is accepted, because components are compared whole.
  if (target.size() >= source.size() && std::equal(source.begin(), source.end(), target.begin()))
    return EINVAL;
  std::string sourceName, targetName;
  const int sourceParent = OpenParentAt(ABase, ASource, sourceName);
  // A negative result is taken as a negated errno.
  if (sourceParent < 0) return -sourceParent;
  TDescriptor sourceParentFd(sourceParent);
  const int targetParent = OpenParentAt(ABase, ATarget, targetName);
  if (targetParent < 0) return -targetParent;
  TDescriptor targetParentFd(targetParent);

  std::vector<TLevel> levels;
  const auto enter = [&levels](int ASourceFolder, const std::string& ASourceName, int ATargetFolder,
                               const std::string& ATargetName) {
    // Depth is counted as the number of open levels, each holding two descriptors.
    if (levels.size() >= static_cast<std::size_t>(kMaxCopyDepth)) return ELOOP;
    TLevel level;
    level.Source = TDescriptor(::openat(ASourceFolder, ASourceName.c_str(), kFolderFlags));
    if (level.Source.Get() < 0) return errno;
    if (const int error = ReadFolderNames(level.Source.Get(), level.Names); error != 0) return error;
    // The target folder is made only after the source was opened and listed, so a source that
    // fails leaves no empty target behind.
    if (::mkdirat(ATargetFolder, ATargetName.c_str(), 0700) != 0) return errno;
    level.Target = TDescriptor(::openat(ATargetFolder, ATargetName.c_str(), kFolderFlags));
    if (level.Target.Get() < 0) return errno;
    // Pushed last, so a level is on the stack only when both of its descriptors are open.
    levels.push_back(std::move(level));
    return 0;
  };
  if (const int error = enter(sourceParentFd.Get(), sourceName, targetParentFd.Get(), targetName); error != 0)
    return error == ELOOP ? ENOTDIR : error;  // a link in the source's place is no folder
  while (!levels.empty()) {
    // Fetched again on each pass, because entering a subfolder may move the stack's elements.
    TLevel& level = levels.back();
    if (level.Next == level.Names.size()) {
      // Popping a finished level closes its two descriptors, and the walk goes on in its parent.
      levels.pop_back();
      continue;
    }
    // Copied, so the name stays valid while enter grows the stack.
    const std::string name = level.Names[level.Next++];
    struct stat info {};
    if (::fstatat(level.Source.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since the listing
      return errno;
    }
    int error = 0;
    if (S_ISDIR(info.st_mode))
      error = enter(level.Source.Get(), name, level.Target.Get(), name);
    else if (S_ISREG(info.st_mode))
      error = CopyFileAt(level.Source.Get(), level.Target.Get(), name);
    // Links, pipes and devices are not copied.
    if (error != 0) return error;
  }
  // Every level was worked through without an error.
  return 0;
}

}  // namespace platform::Files
