#include "foundation/IOUtils.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/BasicExceptions.h"
#include "foundation/LyProgress.h"
#include "platform/SpecialFolders.h"

namespace {
namespace fs = std::filesystem;

bool IsAccessDenied(int AError) { return AError == EACCES || AError == EPERM; }

void Pause(int ADelayMs) {
  if (ADelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ADelayMs));
}

// Runs AAttempt up to ARetries times while it answers access denied, pausing after each denial.
// No attempt allowed does nothing and answers 0, as callers of the retry routines expect.
template <typename TAttempt>
int WithRetries(int ARetries, int ADelayMs, TAttempt AAttempt) {
  int result = 0;
  for (int attempt = 0; attempt < ARetries; ++attempt) {
    result = AAttempt();
    if (!IsAccessDenied(result)) break;
    Pause(ADelayMs);
  }
  return result;
}

// One copy attempt: 0 or the errno of the failure.
int CopyOnce(const std::string& ASource, const std::string& ADest) {
  try {
    TFileStream source(ASource, TFileMode::fmOpenRead);
    struct stat st {};
    if (::fstat(source.Handle(), &st) != 0) return errno;
    TReplacingFileStream target(ADest, static_cast<int>(st.st_mode & 0777));
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const int64_t got = source.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
      if (got == 0) break;
      target.WriteBuffer(buffer.data(), got);
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(target.Handle(), times);
    target.Commit();
    return 0;
  } catch (const EFOpenError& e) {
    return e.ErrorCode();
  } catch (const std::system_error& e) {
    return e.code().value();
  } catch (const EWriteError&) {
    return EIO;
  }
}

[[noreturn]] void RaiseShellFailure(int AError) {
  throw EZTLExceptionBase(FormatText("SHFileOperation failed: 0x%X", static_cast<unsigned>(AError)),
                          "DeleteTreeUnhandled");
}

// "%XX" escapes for the Path key of a trash entry (a URL path).
std::string EscapeTrashPath(const std::string& APath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : APath) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool WriteAll(int AFd, const std::string& AText) {
  size_t done = 0;
  while (done < AText.size()) {
    const ssize_t put = ::write(AFd, AText.data() + done, AText.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// A trash folder: "files" and "info" below fRoot. fTop is the mount's top folder for a per-mount
// trash, whose entries name their path relative to it; empty for the home trash.
struct TTrashFolder {
  std::string fRoot;
  std::string fTop;
};

// A folder of ours, made when missing: a real folder (not a link) owned by the user, which no one
// else may change (another user could swap what it holds for a link to elsewhere).
bool OwnFolder(const std::string& APath) {
  if (::mkdir(APath.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool MakeTrashFolder(const std::string& ARoot) {
  return OwnFolder(ARoot) && OwnFolder(ARoot + "/files") && OwnFolder(ARoot + "/info");
}

// The top folder of the mount that holds APath (an absolute, normalised path).
std::string MountTop(const std::string& APath, dev_t ADevice) {
  std::string top = APath;
  for (;;) {
    const size_t slash = top.find_last_of('/');
    if (slash == std::string::npos || top == "/") return "/";
    const std::string parent = slash == 0 ? "/" : top.substr(0, slash);
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0 || st.st_dev != ADevice) return top;
    top = parent;
  }
}

// The trash for an item on device AItem.st_dev: the home trash when it lies on that file system,
// else the mount's own ($top/.Trash/$uid when $top/.Trash is a sticky folder, else
// $top/.Trash-$uid). Answers 0, or the errno why none can be used.
int FindTrash(const std::string& APath, const struct stat& AItem, TTrashFolder& AFolder) {
  const std::string dataHome =
      platform::Folders::GetSpecialFolder(platform::Folders::TSpecialFolder::LocalAppData, true);
  if (!dataHome.empty()) {
    const std::string home = dataHome + "Trash";
    struct stat bin {};
    if (MakeTrashFolder(home) && ::stat(home.c_str(), &bin) == 0 && bin.st_dev == AItem.st_dev) {
      AFolder = {home, {}};
      return 0;
    }
  }
  const std::string top = MountTop(APath, AItem.st_dev);
  if (top == APath) return EXDEV;  // a mount point itself cannot move into its own trash
  const std::string base = top == "/" ? std::string() : top;
  const std::string uid = std::to_string(::geteuid());
  struct stat shared {};
  if (::lstat((base + "/.Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
      (shared.st_mode & S_ISVTX) != 0 && MakeTrashFolder(base + "/.Trash/" + uid)) {
    AFolder = {base + "/.Trash/" + uid, top};
    return 0;
  }
  if (MakeTrashFolder(base + "/.Trash-" + uid)) {
    AFolder = {base + "/.Trash-" + uid, top};
    return 0;
  }
  return EXDEV;
}

// Moves APath into the trash of its file system. Answers 0 or the errno of the failure; nothing
// is ever removed for good here.
int MoveToTrash(const std::string& APath) {
  struct stat item {};
  if (::lstat(APath.c_str(), &item) != 0) return errno;
  TTrashFolder trash;
  if (const int error = FindTrash(APath, item, trash); error != 0) return error;
  const std::string files = trash.fRoot + "/files/";
  const std::string info = trash.fRoot + "/info/";
  struct stat bin {};
  if (::stat(files.c_str(), &bin) != 0) return errno;
  if (bin.st_dev != item.st_dev) return EXDEV;

  const std::string name = fs::path(APath).filename().string();
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%S", &local);
  const std::string shown =
      trash.fTop.empty() || trash.fTop == "/" ? APath : APath.substr(trash.fTop.size() + 1);
  const std::string entry = "[Trash Info]\nPath=" + EscapeTrashPath(shown) + "\nDeletionDate=" + stamp + "\n";

  // The info file, created exclusively, claims the name in the trash.
  for (int n = 1; n < 10000; ++n) {
    const std::string trashName = n == 1 ? name : name + "." + std::to_string(n);
    const std::string infoFile = info + trashName + ".trashinfo";
    const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    const bool written = WriteAll(fd, entry);
    ::close(fd);
    struct stat taken {};
    if (!written || ::lstat((files + trashName).c_str(), &taken) == 0) {
      ::unlink(infoFile.c_str());
      if (!written) return EIO;
      continue;
    }
    if (::rename(APath.c_str(), (files + trashName).c_str()) != 0) {
      const int error = errno;
      ::unlink(infoFile.c_str());
      return error;
    }
    return 0;
  }
  return EEXIST;
}

}  // namespace

bool SafeFileExists(const std::string& AFilename) {
  struct stat st {};
  // Only a regular file: a pipe, socket or device node is never taken for one, as reading it could
  // wait for ever.
  return !AFilename.empty() && ::stat(AFilename.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SafeDirectoryExists(const std::string& APath) {
  struct stat st {};
  return !APath.empty() && ::stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int RemoveReadOnlyFlag(const std::string& AFilename, int ARetries, int ADelayMs) {
  struct stat st {};
  if (::lstat(AFilename.c_str(), &st) != 0) return errno;
  if (S_ISLNK(st.st_mode) || (st.st_mode & S_IWUSR) != 0) return 0;
  return WithRetries(ARetries, ADelayMs, [&] {
    return ::chmod(AFilename.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0 ? 0 : errno;
  });
}

namespace {
thread_local TFoldersMadeScope* tFoldersMade = nullptr;
}  // namespace

void ForceFolder(const std::string& AFolder) {
  const auto fail = [&AFolder](int AError) {
    throw std::system_error(AError, std::generic_category(), "Cannot create the folder " + AFolder);
  };
  std::string path = AFolder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The missing folders, deepest first, up to the first one that is there; one that cannot be
  // looked up ends the walk, and making the folder below it says why.
  std::vector<std::string> missing;
  struct stat info {};
  while (!path.empty() && ::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
    missing.push_back(path);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) break;
    path.erase(slash == 0 ? 1 : slash);
  }
  if (missing.empty()) {
    if (::stat(AFolder.c_str(), &info) != 0) fail(errno);
    if (!S_ISDIR(info.st_mode)) fail(EEXIST);
    return;
  }
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    if (::mkdir(folder->c_str(), 0777) == 0) {
      TFoldersMadeScope::Note(*folder);
      continue;
    }
    const int error = errno;
    // Made meanwhile by someone else: there, and not ours.
    if (error == EEXIST && ::stat(folder->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    fail(error);
  }
}

TFoldersMadeScope::TFoldersMadeScope() : fOuter(tFoldersMade) { tFoldersMade = this; }

TFoldersMadeScope::~TFoldersMadeScope() {
  tFoldersMade = fOuter;
  // A folder made later may lie inside one made earlier: the later ones go first. rmdir removes
  // only an empty folder, and never follows a link put in a folder's place.
  std::vector<std::string> kept;
  for (auto folder = fFolders.rbegin(); folder != fFolders.rend(); ++folder)
    if (::rmdir(folder->c_str()) != 0) kept.push_back(*folder);
  if (fOuter) fOuter->fFolders.insert(fOuter->fFolders.end(), kept.rbegin(), kept.rend());
}

void TFoldersMadeScope::Note(const std::string& AFolder) {
  if (tFoldersMade) tFoldersMade->fFolders.push_back(AFolder);
}

int DeleteFile(const std::string& AFilename, int ARetries, int ADelayMs) {
  if (const int error = RemoveReadOnlyFlag(AFilename, ARetries, ADelayMs); error != 0) return error;
  return WithRetries(ARetries, ADelayMs, [&] { return ::unlink(AFilename.c_str()) == 0 ? 0 : errno; });
}

int CopyFile(const std::string& ASource, const std::string& ADest, int ARetries, int ADelayMs) {
  struct stat st {};
  if (::stat(ASource.c_str(), &st) != 0) return errno;
  return WithRetries(ARetries, ADelayMs, [&] { return CopyOnce(ASource, ADest); });
}

void DeleteTreeUnhandled(const std::string& APath) {
  if (APath.empty()) RaiseShellFailure(EINVAL);
  std::error_code ec;
  std::string path = fs::absolute(APath, ec).lexically_normal().string();
  if (ec) RaiseShellFailure(ec.value());
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") RaiseShellFailure(EPERM);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) RaiseShellFailure(errno);

  // Where no trash can take it, the tree stays: the user was promised it can be restored.
  if (const int result = MoveToTrash(path); result != 0) RaiseShellFailure(result);
}

int64_t CopyStream(TStream& ASource, TStream& ADest, int64_t ACount, ILyProgress& AProgress) {
  constexpr int64_t kBlock = 61440;
  if (ACount <= 0) {
    ASource.SetPosition(0);
    ACount = ASource.GetSize();
  }
  const int64_t steps = ACount / kBlock;
  AProgress.SetProgressDeterminate(steps > 0 ? static_cast<int32_t>(std::min<int64_t>(steps, INT32_MAX)) : 1);
  std::vector<char> buffer(static_cast<size_t>(std::min(ACount, kBlock)));
  int64_t remaining = ACount;
  while (remaining > 0) {
    if (AProgress.Cancelled()) break;
    const int64_t chunk = std::min(remaining, kBlock);
    ASource.ReadBuffer(buffer.data(), chunk);
    ADest.WriteBuffer(buffer.data(), chunk);
    remaining -= chunk;
    AProgress.StepProgress();
  }
  return ACount;
}

TConfinedOpen OpenConfinedFile(const std::string& APath, const std::vector<std::string>& ARoots,
                               int& ADescriptor, int& AError) {
  ADescriptor = -1;
  AError = ENOENT;
  if (APath.empty() || APath.find('\0') != std::string::npos) return TConfinedOpen::Missing;
  // A path-only descriptor opens nothing (no device or pipe is touched) and pins the file the
  // path led to at that moment.
  const int pinned = ::open(APath.c_str(), O_PATH | O_CLOEXEC);
  if (pinned < 0) {
    AError = errno;
    return TConfinedOpen::Missing;
  }
  struct TCloser {
    int Fd;
    ~TCloser() { ::close(Fd); }
  } closer{pinned};
  const std::string self = "/proc/self/fd/" + std::to_string(pinned);
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(self.c_str(), buffer, sizeof buffer);
  if (length < 0) {
    AError = errno;
    return TConfinedOpen::Missing;
  }
  if (static_cast<std::size_t>(length) >= sizeof buffer) {
    AError = ENAMETOOLONG;
    return TConfinedOpen::Missing;
  }
  const std::string_view real(buffer, static_cast<std::size_t>(length));
  const bool inside = std::any_of(ARoots.begin(), ARoots.end(), [&](const std::string& ARoot) {
    return !ARoot.empty() && ARoot.back() == '/' && real.size() > ARoot.size() && real.starts_with(ARoot);
  });
  if (!inside) {
    AError = EACCES;
    return TConfinedOpen::Outside;
  }
  // Only regular files: opening a pipe would wait for a writer without end.
  struct stat info {};
  if (::fstat(pinned, &info) != 0) {
    AError = errno;
    return TConfinedOpen::Missing;
  }
  if (!S_ISREG(info.st_mode)) {
    AError = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return TConfinedOpen::NotRegular;
  }
  // Opening the pin's own name reaches the same file, whatever its path leads to by now.
  ADescriptor = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (ADescriptor < 0) {
    AError = errno;
    return TConfinedOpen::Missing;
  }
  return TConfinedOpen::Opened;
}

TConfinedOpen OpenFileBeneath(int ARoot, const std::string& ARelative, int& ADescriptor, int& AError,
                              int64_t* ASize) {
  ADescriptor = -1;
  AError = ENOENT;
  if (ASize) *ASize = -1;
  if (ARoot < 0 || ARelative.empty() || ARelative.front() == '/' || ARelative.find('\0') != std::string::npos)
    return TConfinedOpen::Missing;
  open_how how{};
  // Not waiting, should the name lead to a pipe: the check below turns it away. One open and one
  // look at what it opened: nothing can be swapped in between.
  how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const int descriptor = static_cast<int>(::syscall(SYS_openat2, ARoot, ARelative.c_str(), &how, sizeof how));
  if (descriptor < 0) {
    AError = errno;
    return TConfinedOpen::Missing;
  }
  struct stat opened {};
  if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    AError = S_ISDIR(opened.st_mode) ? EISDIR : EINVAL;
    ::close(descriptor);
    return TConfinedOpen::NotRegular;
  }
  // The copy must wait for the disk: without O_NONBLOCK again (the kernel's copy of a file open
  // with it reads only what is cached already, in short pieces). The descriptor has no other
  // status flags to keep.
  if (::fcntl(descriptor, F_SETFL, 0) != 0) {
    AError = errno;
    ::close(descriptor);
    return TConfinedOpen::Missing;
  }
  ADescriptor = descriptor;
  if (ASize) *ASize = static_cast<int64_t>(opened.st_size);
  return TConfinedOpen::Opened;
}
