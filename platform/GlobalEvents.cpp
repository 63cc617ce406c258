#include "platform/GlobalEvents.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/SingleInstance.h"
#include "platform/SpecialFolders.h"

namespace platform::Events {
namespace {

constexpr char kDefaultFolder[] = "/tmp/.lyrabox-events";
constexpr std::string_view kGlobalPrefix = "Global\\";

[[noreturn]] void ThrowErrno(int AError, const std::string& AWhat) {
  throw std::system_error(AError, std::generic_category(), AWhat);
}

std::string TrimSlashes(std::string APath) {
  while (APath.size() > 1 && APath.back() == '/') APath.pop_back();
  return APath;
}

// Opens (makes) the shared base folder. Who owns it does not matter for safety: each user's own
// folder inside is checked on every open.
int OpenBaseFolder(const std::string& APath) {
  const std::string path = TrimSlashes(APath);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) {
    if (fd < 0) ThrowErrno(errno, "open folder " + path);
    return fd;
  }
  const std::string parent = std::filesystem::path(path).parent_path().string();
  if (!parent.empty()) Folders::ForceDirectories(parent);
  const bool made = ::mkdir(path.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) ThrowErrno(errno, "mkdir " + path);
  fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) ThrowErrno(errno, "open folder " + path);
  struct stat st {};
  // Every user makes a folder in it, so open it up like /tmp: sticky, nobody removes another's.
  if (made && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::fchmod(fd, 01777) != 0) {
    const int error = errno;
    ::close(fd);
    ThrowErrno(error, "chmod " + path);
  }
  return fd;
}

// Opens the folder of AUid in the base folder, checking that it is a real folder owned by that
// user. AOwn: this process's own folder, made when missing and kept at mode 0700. -1 when it
// cannot be used (errno set).
int OpenUserFolderOf(int ABaseFd, uid_t AUid, bool AOwn) {
  const std::string name = std::to_string(AUid);
  if (AOwn && ::mkdirat(ABaseFd, name.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  const int fd = ::openat(ABaseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != AUid) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  if (AOwn && (st.st_mode & 07077) != 0 && ::fchmod(fd, 0700) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Creates the flag exclusively: an existing file is never opened, so nothing planted in a folder
// (a link, a fifo, a hard link to something else) is followed or written. 0 or an errno value.
int CreateFlag(int AFolderFd, const std::string& AName) {
  const int fd =
      ::openat(AFolderFd, AName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  return errno == EEXIST ? 0 : errno;
}

bool ParseUid(const char* AText, uid_t& AUid) {
  const char* end = AText + std::strlen(AText);
  if (AText == end) return false;
  const auto [ptr, ec] = std::from_chars(AText, end, AUid);
  return ec == std::errc() && ptr == end;
}

}  // namespace

// ---- TStopEvent

TStopEvent::TStopEvent() {
  fFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fFd < 0) ThrowErrno(errno, "eventfd");
}

TStopEvent::~TStopEvent() {
  if (fFd >= 0) ::close(fFd);
}

void TStopEvent::Signal() {
  const std::uint64_t one = 1;
  // Only a counter at its maximum can refuse the write, and that counter is set anyway.
  while (::write(fFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void TStopEvent::Reset() {
  std::uint64_t value = 0;
  while (::read(fFd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

bool TStopEvent::IsSignalled() const {
  pollfd pfd{fFd, POLLIN, 0};
  return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0;
}

// ---- folders

std::string GetGlobalEventFolder() {
  if (const char* env = std::getenv("LY_GLOBAL_EVENT_DIR"); env && *env)
    return Folders::IncludeTrailingPathDelimiter(env);
  try {
    ::close(OpenBaseFolder(kDefaultFolder));
    return Folders::IncludeTrailingPathDelimiter(kDefaultFolder);
  } catch (const std::system_error&) {
    return Instance::GetRuntimeFolder() + "events/";
  }
}

// ---- TNamedGlobalEvent

TNamedGlobalEvent::TNamedGlobalEvent(std::string_view AName) {
  if (AName.substr(0, kGlobalPrefix.size()) == kGlobalPrefix) AName.remove_prefix(kGlobalPrefix.size());
  fFlagName = Instance::ObjectNameToFileName(AName);
  fBasePath = GetGlobalEventFolder();
  fBaseFd = OpenBaseFolder(fBasePath);
  try {
    OpenUserFolder();
  } catch (...) {
    ::close(fBaseFd);
    throw;
  }
}

TNamedGlobalEvent::~TNamedGlobalEvent() {
  if (fInotifyFd >= 0) ::close(fInotifyFd);
  if (fUserFd >= 0) ::close(fUserFd);
  if (fBaseFd >= 0) ::close(fBaseFd);
}

std::string TNamedGlobalEvent::UserFolder() const { return fBasePath + std::to_string(::geteuid()) + "/"; }

void TNamedGlobalEvent::OpenUserFolder() {
  int fd = OpenUserFolderOf(fBaseFd, ::geteuid(), true);
  if (fd < 0 && errno == ENOENT) {  // the base folder itself was removed: make it again
    const int baseFd = OpenBaseFolder(fBasePath);
    ::close(fBaseFd);
    fBaseFd = baseFd;
    fd = OpenUserFolderOf(fBaseFd, ::geteuid(), true);
  }
  if (fd < 0) ThrowErrno(errno, "event folder " + UserFolder());
  if (fUserFd >= 0) ::close(fUserFd);
  fUserFd = fd;
}

void TNamedGlobalEvent::Signal() {
  int error = CreateFlag(fUserFd, fFlagName);
  if (error == ENOENT) {  // our folder was removed under us (a temp cleaner): make it again
    OpenUserFolder();
    error = CreateFlag(fUserFd, fFlagName);
  }
  if (error != 0) ThrowErrno(error, "signal " + UserFolder() + fFlagName);
  if (::geteuid() != 0) return;
  // Root reaches every session: each user's folder that really belongs to that user.
  const int listFd = ::dup(fBaseFd);
  if (listFd < 0) ThrowErrno(errno, "dup");
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    ThrowErrno(errno, "list " + fBasePath);
  }
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    uid_t uid = 0;
    if (!ParseUid(entry->d_name, uid) || uid == 0) continue;
    const int userFd = OpenUserFolderOf(fBaseFd, uid, false);
    if (userFd < 0) continue;       // not a user's own folder: leave it alone
    CreateFlag(userFd, fFlagName);  // best effort: one broken folder does not stop the others
    ::close(userFd);
  }
  ::closedir(dir);
}

void TNamedGlobalEvent::Reset() {
  if (::unlinkat(fUserFd, fFlagName.c_str(), 0) != 0 && errno != ENOENT)
    ThrowErrno(errno, "reset " + UserFolder() + fFlagName);
}

bool TNamedGlobalEvent::IsSignalled() const {
  struct stat st {};
  return ::fstatat(fUserFd, fFlagName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void TNamedGlobalEvent::AddWatch() {
  // Watch the folders we hold open, whatever path they may have by now. Our own folder tells of
  // flags appearing; the base folder tells of our folder being removed -- which our folder's own
  // watch does not report while we hold it open.
  const std::string self = "/proc/self/fd/" + std::to_string(fUserFd);
  fWatch = ::inotify_add_watch(fInotifyFd, self.c_str(),
                               IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  if (fWatch < 0) ThrowErrno(errno, "inotify_add_watch " + UserFolder());
  const std::string base = "/proc/self/fd/" + std::to_string(fBaseFd);
  fBaseWatch = ::inotify_add_watch(fInotifyFd, base.c_str(),
                                   IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  if (fBaseWatch < 0) ThrowErrno(errno, "inotify_add_watch " + fBasePath);
}

void TNamedGlobalEvent::Rewatch() {
  ::inotify_rm_watch(fInotifyFd, fWatch);
  ::inotify_rm_watch(fInotifyFd, fBaseWatch);
  const int baseFd = OpenBaseFolder(fBasePath);
  ::close(fBaseFd);
  fBaseFd = baseFd;
  OpenUserFolder();
  AddWatch();
}

void TNamedGlobalEvent::StartWatching() {
  if (fInotifyFd < 0) {
    fInotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fInotifyFd < 0) ThrowErrno(errno, "inotify_init1");
    AddWatch();
  }
  Reset();  // a signal nobody watched for does not count
}

// Reads every pending notification. True when one of them was our flag appearing -- a signal
// that counts even if another watcher of this user has reset the event since.
bool TNamedGlobalEvent::DrainNotifications() {
  constexpr std::uint32_t kGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
  const std::string ownName = std::to_string(::geteuid());
  bool signalled = false;
  bool folderGone = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fInotifyFd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      ThrowErrno(errno, "read inotify");
    }
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->wd == fWatch) {
        if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0 && fFlagName == event->name)
          signalled = true;
        if (event->mask & kGone) folderGone = true;
      } else if (event->wd == fBaseWatch) {
        if ((event->mask & kGone) ||
            ((event->mask & (IN_DELETE | IN_MOVED_FROM)) && event->len > 0 && ownName == event->name))
          folderGone = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  // Our folder was removed or moved away (a temp cleaner): make it again where signallers look.
  if (folderGone) Rewatch();
  return signalled;
}

TWaitResult TNamedGlobalEvent::Wait(const TStopEvent& AStop, std::chrono::milliseconds ATimeout) {
  if (fInotifyFd < 0) StartWatching();
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  for (;;) {
    if (AStop.IsSignalled()) return TWaitResult::Stopped;
    // Drain first, so a notification of a signal that has already been seen and reset is used up
    // here and cannot report it a second time.
    if (DrainNotifications() || IsSignalled()) return TWaitResult::Signalled;
    int timeoutMs = -1;
    if (ATimeout.count() >= 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return TWaitResult::TimedOut;
      timeoutMs = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
    }
    pollfd fds[2] = {{AStop.Handle(), POLLIN, 0}, {fInotifyFd, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) ThrowErrno(errno, "poll");
  }
}

}  // namespace platform::Events
