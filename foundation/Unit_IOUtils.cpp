/*
 * Provides file helpers that report failures as errno values: delete, copy and clearing the
 * read-only flag, each retried while access is denied. DeleteTreeUnhandled instead throws on
 * failure. It first tries to move the path into the home trash, writing an info entry next to it,
 * and removes the path in place when the trash is on another file system. CopyStream copies a
 * counted run of bytes in fixed blocks, stepping and polling an ILyProgress.
 */
#include "foundation/Unit_IOUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/UnitCode_LyProgress.h"
#include "foundation/Unit_BasicExceptions.h"
#include "platform/SpecialFolders.h"

namespace {
namespace fs = std::filesystem;

bool IsAccessDenied(int AError) { return AError == EACCES || AError == EPERM; }

void Pause(int ADelayMs) {
  if (ADelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ADelayMs));
}

// Runs AAttempt up to ARetries times while it answers access denied, pausing after each denial.
template <typename TAttempt>
int WithRetries(int ARetries, int ADelayMs, TAttempt AAttempt) {
  // Fewer than one retry makes no attempt. The pause also follows the last denial: with ARetries 3
  // and three denials, there are three attempts and three pauses, and the last EACCES or EPERM is
  // returned.
  if (ARetries < 1) return EINVAL;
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
    // The target takes the source's permission bits. The data moves in 1 MiB blocks until Read
    // answers 0, and the access and modification times are set before Commit.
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

// The error is written in hexadecimal, for example 13 becomes 0xD.
[[noreturn]] void RaiseShellFailure(int AError) {
  throw EZTLExceptionBase(FormatText("SHFileOperation failed: 0x%X", static_cast<unsigned>(AError)),
                          "DeleteTreeUnhandled");
}

// "%XX" escapes for the Path key of a trash entry (a URL path).
std::string EscapeTrashPath(const std::string& APath) {
  // Every byte other than letters, digits and / - _ . ~ becomes % followed by two uppercase hex
  // digits, so a space (0x20) is written as %20.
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

// Writes are partial or interrupted at times, so this loops until everything is written. It
// retries on EINTR and answers false on an error or a zero-byte write.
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

// Moves APath into the home trash. Answers 0, or EXDEV when the trash lies on another file
// system (the caller then removes the path), or the errno of another failure.
int MoveToTrash(const std::string& APath) {
  const std::string dataHome =
      platform::Folders::GetSpecialFolder(platform::Folders::TSpecialFolder::LocalAppData, true);
  // Without a data folder, EXDEV makes the caller fall back to removing the path.
  if (dataHome.empty()) return EXDEV;
  const std::string trash = dataHome + "Trash";
  const std::string files = trash + "/files/";
  const std::string info = trash + "/info/";
  ::mkdir(trash.c_str(), 0700);
  ::mkdir(files.c_str(), 0700);
  ::mkdir(info.c_str(), 0700);

  struct stat item {};
  struct stat bin {};
  if (::lstat(APath.c_str(), &item) != 0) return errno;
  // The results of the mkdir calls are ignored; if the files folder still cannot be found, EXDEV
  // sends the caller to removal.
  if (::stat(files.c_str(), &bin) != 0) return EXDEV;
  // rename cannot cross file systems, so an item on another device is reported as EXDEV.
  if (item.st_dev != bin.st_dev) return EXDEV;

  const std::string name = fs::path(APath).filename().string();
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%S", &local);
  const std::string entry = "[Trash Info]\nPath=" + EscapeTrashPath(APath) + "\nDeletionDate=" + stamp + "\n";

  // The info file, created exclusively, claims the name in the trash.
  for (int n = 1; n < 10000; ++n) {
    // The first try uses the bare name, then name.2, name.3 and so on. A name whose info file or
    // files entry already exists is skipped.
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
    // If something already sits under that name in files, the info file just created is removed
    // and the next number is tried. A failed write removes it and answers EIO.
    if (!written || ::lstat((files + trashName).c_str(), &taken) == 0) {
      ::unlink(infoFile.c_str());
      if (!written) return EIO;
      continue;
    }
    // When the move fails, the info file is removed so that the trash lists no entry without its
    // item.
    if (::rename(APath.c_str(), (files + trashName).c_str()) != 0) {
      const int error = errno;
      ::unlink(infoFile.c_str());
      return error;
    }
    return 0;
  }
  // Every name from 1 to 9999 was taken.
  return EEXIST;
}

}  // namespace

bool SafeFileExists(const std::string& AFilename) {
  struct stat st {};
  // Symbolic links are followed, so a link to a file counts and a dangling link does not.
  return !AFilename.empty() && ::stat(AFilename.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int RemoveReadOnlyFlag(const std::string& AFilename, int ARetries, int ADelayMs) {
  struct stat st {};
  if (::lstat(AFilename.c_str(), &st) != 0) return errno;
  // Symbolic links and files that the owner can already write are left as they are. Otherwise
  // chmod keeps all mode bits and adds owner write.
  if (S_ISLNK(st.st_mode) || (st.st_mode & S_IWUSR) != 0) return 0;
  return WithRetries(ARetries, ADelayMs, [&] {
    return ::chmod(AFilename.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0 ? 0 : errno;
  });
}

int DeleteFile(const std::string& AFilename, int ARetries, int ADelayMs) {
  // The file is made writable first, and a failure there is returned without trying the unlink.
  if (const int error = RemoveReadOnlyFlag(AFilename, ARetries, ADelayMs); error != 0) return error;
  return WithRetries(ARetries, ADelayMs, [&] { return ::unlink(AFilename.c_str()) == 0 ? 0 : errno; });
}

int CopyFile(const std::string& ASource, const std::string& ADest, int ARetries, int ADelayMs) {
  struct stat st {};
  // A missing source fails at once with its errno, without retries.
  if (::stat(ASource.c_str(), &st) != 0) return errno;
  return WithRetries(ARetries, ADelayMs, [&] { return CopyOnce(ASource, ADest); });
}

void DeleteTreeUnhandled(const std::string& APath) {
  // The path is made absolute and normalised, and trailing slashes are stripped, so "/a/b/"
  // becomes "/a/b" and "///" becomes "/", which is refused.
  if (APath.empty()) RaiseShellFailure(EINVAL);
  std::error_code ec;
  std::string path = fs::absolute(APath, ec).lexically_normal().string();
  if (ec) RaiseShellFailure(ec.value());
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") RaiseShellFailure(EPERM);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) RaiseShellFailure(errno);

  const int result = MoveToTrash(path);
  if (result == 0) return;
  if (result != EXDEV) RaiseShellFailure(result);
  // Only EXDEV leads to deletion in place; any other trash failure is raised.
  fs::remove_all(path, ec);
  if (ec) RaiseShellFailure(ec.value());
}

int64_t CopyStream(TStream& ASource, TStream& ADest, int64_t ACount, ILyProgress& AProgress) {
  constexpr int64_t kBlock = 61440;
  // A count of 0 or less means the whole source from its start.
  if (ACount <= 0) {
    ASource.SetPosition(0);
    ACount = ASource.GetSize();
  }
  // The bar's maximum is the number of whole blocks, at least 1. For 150000 bytes it is 2, while
  // the loop copies 61440, 61440 and 27120 bytes and steps three times.
  const int64_t steps = ACount / kBlock;
  AProgress.SetProgressDeterminate(steps > 0 ? static_cast<int32_t>(std::min<int64_t>(steps, INT32_MAX)) : 1);
  std::vector<char> buffer(static_cast<size_t>(std::min(ACount, kBlock)));
  int64_t remaining = ACount;
  while (remaining > 0) {
    // Cancellation is checked before each block, so a block already started is finished.
    if (AProgress.Cancelled()) break;
    const int64_t chunk = std::min(remaining, kBlock);
    ASource.ReadBuffer(buffer.data(), chunk);
    ADest.WriteBuffer(buffer.data(), chunk);
    remaining -= chunk;
    AProgress.StepProgress();
  }
  return ACount;
}
