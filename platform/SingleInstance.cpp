#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/SpecialFolders.h"

namespace platform::Instance {
namespace {

[[noreturn]] void ThrowErrno(int AError, const std::string& AWhat) {
  throw std::system_error(AError, std::generic_category(), AWhat);
}

std::string EnvOrEmpty(const char* AName) {
  const char* value = std::getenv(AName);
  return value ? std::string(value) : std::string();
}

// Opens APath as a folder private to this user, making it (mode 0700) when missing. Returns the
// folder's descriptor.
int OpenPrivateFolder(const std::string& APath) {
  std::string path = APath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::string parent = std::filesystem::path(path).parent_path().string();
  if (!parent.empty()) Folders::ForceDirectories(parent);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) ThrowErrno(errno, "mkdir " + path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) ThrowErrno(errno, "open folder " + path);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    ThrowErrno(EPERM, "folder not owned by this user: " + path);
  }
  // Ours but opened up by someone: close it again, nobody else needs in.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    const int error = errno;
    ::close(fd);
    ThrowErrno(error, "chmod " + path);
  }
  return fd;
}

bool IsSafeNameByte(unsigned char AByte) {
  return (AByte >= 'A' && AByte <= 'Z') || (AByte >= 'a' && AByte <= 'z') || (AByte >= '0' && AByte <= '9') ||
         AByte == '-' || AByte == '_' || AByte == '.' || AByte == '{' || AByte == '}';
}

std::string RuntimeFolderPath() {
  std::string folder = EnvOrEmpty("LY_RUNTIME_DIR");
  if (!folder.empty()) return folder;
  const std::string xdg = EnvOrEmpty("XDG_RUNTIME_DIR");
  struct stat st {};
  if (!xdg.empty() && xdg.front() == '/' && ::lstat(xdg.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == ::geteuid())
    return Folders::IncludeTrailingPathDelimiter(xdg) + "lyrabox";
  return Folders::GetTempPath() + "lyrabox-runtime-" + std::to_string(::geteuid());
}

}  // namespace

std::string GetRuntimeFolder() {
  const std::string folder = RuntimeFolderPath();
  ::close(OpenPrivateFolder(folder));
  return Folders::IncludeTrailingPathDelimiter(folder);
}

std::string ObjectNameToFileName(std::string_view AName) {
  if (AName.empty()) throw std::invalid_argument("empty object name");
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(AName.size());
  for (std::size_t i = 0; i < AName.size(); ++i) {
    const auto byte = static_cast<unsigned char>(AName[i]);
    if (IsSafeNameByte(byte) && !(i == 0 && byte == '.')) {
      out += static_cast<char>(byte);
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  if (out.size() > 255 - 8) throw std::invalid_argument("object name too long");  // room for a suffix
  return out;
}

TSingleInstanceLock::TSingleInstanceLock(std::string_view AName) {
  const std::string fileName = ObjectNameToFileName(AName) + ".lock";
  const std::string folder = RuntimeFolderPath();
  const int dirFd = OpenPrivateFolder(folder);
  fLockFile = Folders::IncludeTrailingPathDelimiter(folder) + fileName;
  // Close-on-exec: a child we start must not inherit the lock and keep it after we are gone.
  fFd = ::openat(dirFd, fileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  const int error = errno;
  ::close(dirFd);
  if (fFd < 0) ThrowErrno(error, "open " + fLockFile);
}

TSingleInstanceLock::~TSingleInstanceLock() {
  if (fFd < 0) return;
  ClearEndingMark();
  ::close(fFd);  // closing the descriptor releases the lock
}

bool TSingleInstanceLock::TryAcquire() {
  if (fHeld) return true;
  int rc;
  do {
    rc = ::flock(fFd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return false;
    ThrowErrno(errno, "flock " + fLockFile);
  }
  fHeld = true;
  // A mark left by a holder that ended is not ours.
  while (::ftruncate(fFd, 0) != 0 && errno == EINTR) {
  }
  return true;
}

namespace {
const char kEndingMark[] = "ending\n";
}

void TSingleInstanceLock::MarkEnding() {
  if (!fHeld) return;
  [[maybe_unused]] const ssize_t written = ::pwrite(fFd, kEndingMark, sizeof kEndingMark - 1, 0);
}

void TSingleInstanceLock::ClearEndingMark() {
  if (!fHeld) return;
  while (::ftruncate(fFd, 0) != 0 && errno == EINTR) {
  }
}

bool TSingleInstanceLock::HolderIsEnding() const {
  char text[sizeof kEndingMark] = {};
  const ssize_t got = ::pread(fFd, text, sizeof kEndingMark - 1, 0);
  return got == static_cast<ssize_t>(sizeof kEndingMark - 1) && std::string_view(text) == kEndingMark;
}

bool TSingleInstanceLock::AcquireAfterEndingHolder(std::chrono::milliseconds ATimeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + ATimeout;
  for (;;) {
    if (TryAcquire()) return true;
    // The holder may have ended between the two looks, or be taking its mark away just before it
    // is gone: one more try a moment later decides.
    if (!HolderIsEnding()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return TryAcquire();
    }
    if (Clock::now() >= deadline) return false;
    // flock cannot wait with a time limit; the holder ends within its own bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace platform::Instance
