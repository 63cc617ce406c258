/*
 * Gives each process one private temporary folder, made by mkdtemp under the temp path as
 * "lyrabox-<pid>-XXXXXX", and hands out exclusively created files and folders in it or in any
 * chosen folder. gFolder and gOwner are shared under gMutex. The pid check keeps a forked child
 * from reusing or removing its parent's folder. The folder is removed at exit.
 * RemoveLeftPrivateFolders parses the same names back with OwnerOfPrivateName to find the folders
 * whose process is gone.
 */
#include "platform/TempFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <vector>

#include "platform/RemoveTree.h"
#include "platform/SpecialFolders.h"

namespace platform::Temp {
namespace fs = std::filesystem;
namespace {

std::mutex gMutex;
std::string gFolder;  // guarded by gMutex
pid_t gOwner = 0;     // the process that made gFolder; a forked child must not remove it

std::string RandomPart() {
  // Each thread seeds its own engine once. With 36 symbols and 12 places, a clash is rare, and
  // O_EXCL or mkdir catches any clash that happens.
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(12, '0');
  for (char& c : out) c = kAlphabet[engine() % (sizeof(kAlphabet) - 1)];
  return out;
}

// std::atexit needs a plain void() function.
void RemoveAtExit() { RemovePrivateTempFolder(); }

const char kPrivatePrefix[] = "lyrabox-";
constexpr std::size_t kRandomLength = 6;  // mkdtemp's XXXXXX

// The process that made the private folder AName ("lyrabox-<pid>-XXXXXX"), or 0 when the name
// is not one of ours.
pid_t OwnerOfPrivateName(const std::string& AName) {
  const std::size_t prefix = sizeof(kPrivatePrefix) - 1;
  if (AName.compare(0, prefix, kPrivatePrefix) != 0) return 0;
  const std::size_t dash = AName.find('-', prefix);
  // The pid needs 1 to 9 digits, so it cannot overflow pid_t, and exactly six letters or digits
  // must follow the dash: "lyrabox-4242-a1B2c3" gives 4242.
  if (dash == std::string::npos || dash == prefix || dash - prefix > 9 ||
      AName.size() != dash + 1 + kRandomLength)
    return 0;
  pid_t pid = 0;
  for (std::size_t i = prefix; i < dash; ++i) {
    if (AName[i] < '0' || AName[i] > '9') return 0;
    pid = pid * 10 + (AName[i] - '0');
  }
  for (std::size_t i = dash + 1; i < AName.size(); ++i) {
    const char c = AName[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return 0;
  }
  return pid;
}

std::string ResolveFolder(const std::string& AFolder) {
  if (AFolder.empty()) return GetPrivateTempFolder();
  if (!Folders::ForceDirectories(AFolder))
    throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot create " + AFolder);
  return Folders::IncludeTrailingPathDelimiter(AFolder);
}

}  // namespace

std::string GetPrivateTempFolder() {
  std::lock_guard lock(gMutex);
  // After a fork, gOwner differs from the child's pid, so the child makes a folder of its own.
  if (!gFolder.empty() && gOwner == getpid()) return gFolder;
  const std::string base = Folders::GetTempPath();
  Folders::ForceDirectories(base);
  std::string pattern = base + "lyrabox-" + std::to_string(getpid()) + "-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp in " + base);
  // The static is set up once, so exit removal is registered only once, even when the folder is
  // made again after RemovePrivateTempFolder.
  static const bool registered = (std::atexit(RemoveAtExit), true);
  (void)registered;
  gFolder = pattern + "/";
  gOwner = getpid();
  return gFolder;
}

std::string CreateTempFile(const std::string& AExtension, const std::string& APrefix,
                           const std::string& AFolder) {
  const std::string folder = ResolveFolder(AFolder);
  // Only EEXIST retries with a new name. After 100 clashes the call gives up.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = folder + APrefix + RandomPart() + AExtension;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), "create " + path);
  }
  throw std::system_error(EEXIST, std::generic_category(), "no free temporary name in " + folder);
}

std::string CreateTempFolder(const std::string& APrefix, const std::string& AFolder) {
  const std::string folder = ResolveFolder(AFolder);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = folder + APrefix + RandomPart();
    if (::mkdir(path.c_str(), 0700) == 0) return path + "/";
    if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), "mkdir " + path);
  }
  throw std::system_error(EEXIST, std::generic_category(), "no free temporary name in " + folder);
}

void RemovePrivateTempFolder() {
  std::lock_guard lock(gMutex);
  // Clearing gFolder lets the next GetPrivateTempFolder make a fresh folder.
  if (gFolder.empty() || gOwner != getpid()) return;
  Files::RemoveTree(gFolder);
  gFolder.clear();
}

int RemoveLeftPrivateFolders() {
  const std::string base = Folders::GetTempPath();
  const int folder = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 0;
  std::vector<std::string> names;
  Files::ReadFolderNames(folder, names);
  int removed = 0;
  for (const std::string& name : names) {
    const pid_t pid = OwnerOfPrivateName(name);
    // A pid of 0 marks a name that is not ours; this process's own folder is in use.
    if (pid <= 0 || pid == getpid()) continue;
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW reports a link as a link, so the S_ISDIR test below skips it.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    // EPERM means a process of another user runs under that number: not ours to judge.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    // RemoveTreeAt walks from base without following links. Only a full success is counted.
    if (Files::RemoveTreeAt(base, name) == 0) ++removed;
  }
  ::close(folder);
  return removed;
}

}  // namespace platform::Temp
