/*
 * Implements the streams over POSIX descriptors and a string buffer. TStream's size and
 * whole-buffer helpers rest only on each subclass's Read, Write and Seek. TFileStream retries
 * interrupted calls and splits large transfers, and TDeviceFileStream checks the file before
 * handing its descriptor over. TSiblingTempFile makes a locked, exclusively named file beside its
 * target and renames it into place on Commit, while the sweep removes such files whose lock nobody
 * holds. TReplacingFileStream takes that file's descriptor over, so its Commit closes it before
 * the rename.
 */
#include "foundation/Streams.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <random>
#include <system_error>

#include "foundation/BasicExceptions.h"
#include "foundation/IOUtils.h"
#include "platform/ProgramEnding.h"

EReadError::EReadError() : EStreamError("Stream read error") {}

EWriteError::EWriteError() : EStreamError("Stream write error") {}

EFOpenError::EFOpenError(const std::string& AFilename, int AErrorCode)
    : EStreamError("Cannot open file \"" + AFilename + "\". " + SysErrorMessage(AErrorCode)),
      fErrorCode(AErrorCode) {}

EFOpenError::EFOpenError(const std::string& AFilename, int AErrorCode, const std::string& AReason)
    : EStreamError("Cannot open file \"" + AFilename + "\". " + AReason), fErrorCode(AErrorCode) {}

// Seeks to the end and back to learn the size, so it works on any stream whose Seek accepts soEnd;
// subclasses that know their size override it.
int64_t TStream::GetSize() {
  const int64_t position = GetPosition();
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  SetPosition(position);
  return size;
}

void TStream::SetSize(int64_t) { throw EStreamError("This stream cannot change its size"); }

void TStream::ReadBuffer(void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return;
  if (Read(ABuffer, ACount) != ACount) throw EReadError();
}

void TStream::WriteBuffer(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return;
  if (Write(ABuffer, ACount) != ACount) throw EWriteError();
}

// TFileStream

TFileStream::TFileStream(const std::string& AFilename, TFileMode AMode) : fFileName(AFilename) {
  int flags = O_CLOEXEC;
  switch (AMode) {
    case TFileMode::fmOpenRead:
      flags |= O_RDONLY;
      break;
    case TFileMode::fmOpenWrite:
      flags |= O_WRONLY;
      break;
    case TFileMode::fmOpenReadWrite:
      flags |= O_RDWR;
      break;
    case TFileMode::fmCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
  }
  // A signal can interrupt open before it does anything, so EINTR is retried; any other failure
  // raises with its errno.
  do {
    fHandle = ::open(AFilename.c_str(), flags, 0666);
  } while (fHandle < 0 && errno == EINTR);
  if (fHandle < 0) throw EFOpenError(AFilename, errno);
  struct stat st {};
  // A directory opens read-only, so fstat checks for one and it is refused with EISDIR; the
  // descriptor is closed first because no destructor runs when a constructor throws.
  if (::fstat(fHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fHandle);
    fHandle = -1;
    throw EFOpenError(AFilename, EISDIR);
  }
}

TFileStream::~TFileStream() { CloseHandle(); }

int TFileStream::CloseHandle() {
  if (fHandle < 0) return 0;
  const int result = ::close(fHandle);
  fHandle = -1;
  // The handle is forgotten before the result is judged, so a second call returns 0; EINTR from
  // close counts as success and is not retried.
  return result == 0 || errno == EINTR ? 0 : errno;
}

int64_t TFileStream::Read(void* ABuffer, int64_t ACount) {
  int64_t total = 0;
  auto* out = static_cast<char*>(ABuffer);
  while (total < ACount) {
    // Each read asks for at most 1 GiB and the loop goes on over short reads: a 3 GiB request
    // takes at least three calls.
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(ACount - total, 1 << 30));
    const ssize_t got = ::read(fHandle, out + total, chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "read " + fFileName);
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

namespace {
int OpenDeviceFile(const std::string& AFilename, int64_t AMaxBytes) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer that may never come, and no cancel
  // reaches a thread blocked there.
  int handle;
  do {
    handle = ::open(AFilename.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) throw EFOpenError(AFilename, errno);
  struct stat st {};
  const int statted = ::fstat(handle, &st);
  // errno is saved at once, because the close below may change it before the failure is reported.
  const int error = errno;
  // One close serves all refusals; a failed fstat is reported first, then a file that is not
  // regular, then one larger than AMaxBytes.
  if (statted != 0 || !S_ISREG(st.st_mode) || st.st_size > AMaxBytes) {
    ::close(handle);
    if (statted != 0) throw EFOpenError(AFilename, error);
    if (!S_ISREG(st.st_mode)) throw EFOpenError(AFilename, EINVAL, "It is not a regular file.");
    throw EFOpenError(AFilename, EFBIG,
                      "It is larger than the " + std::to_string(AMaxBytes) + " bytes such a file can hold.");
  }
  return handle;
}
}  // namespace

// The descriptor is opened and checked before the TFileStream base exists, then handed to its
// protected constructor, which takes it over.
TDeviceFileStream::TDeviceFileStream(const std::string& AFilename, int64_t AMaxBytes)
    : TFileStream(AFilename, OpenDeviceFile(AFilename, AMaxBytes)), fMaxBytes(AMaxBytes) {}

int64_t TDeviceFileStream::Read(void* ABuffer, int64_t ACount) {
  // One byte past the limit is asked for, so a file that grew past it is told from one that ends there.
  const int64_t room = std::max<int64_t>(fMaxBytes - GetPosition(), 0) + 1;
  const int64_t got = TFileStream::Read(ABuffer, std::min(ACount, room));
  // Example: fMaxBytes 100 at position 90 gives room 11; getting all 11 bytes proves the file runs
  // past 100 and raises, while 10 or fewer are returned.
  if (got == room) throw EReadError();
  return got;
}

int64_t TFileStream::Write(const void* ABuffer, int64_t ACount) {
  int64_t total = 0;
  const auto* in = static_cast<const char*>(ABuffer);
  while (total < ACount) {
    // Mirrors Read: chunks of at most 1 GiB, EINTR retried, and a write of 0 stops the loop with
    // the short count.
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(ACount - total, 1 << 30));
    const ssize_t put = ::write(fHandle, in + total, chunk);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write " + fFileName);
    }
    if (put == 0) break;
    total += put;
  }
  return total;
}

int64_t TFileStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  const int whence = AOrigin == TSeekOrigin::soBeginning ? SEEK_SET
                     : AOrigin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                         : SEEK_END;
  const off_t result = ::lseek(fHandle, static_cast<off_t>(AOffset), whence);
  if (result < 0) throw std::system_error(errno, std::generic_category(), "seek " + fFileName);
  return result;
}

int64_t TFileStream::GetSize() {
  struct stat st {};
  if (::fstat(fHandle, &st) != 0)
    throw std::system_error(errno, std::generic_category(), "stat " + fFileName);
  return st.st_size;
}

void TFileStream::SetSize(int64_t ASize) {
  if (::ftruncate(fHandle, static_cast<off_t>(ASize)) != 0)
    throw std::system_error(errno, std::generic_category(), "truncate " + fFileName);
  // ftruncate leaves the file offset as it was, so a position beyond a shorter end is pulled back
  // to it; a longer file reads zeros in the added part.
  if (GetPosition() > ASize) SetPosition(ASize);
}

// TSiblingTempFile

namespace {

std::string RandomTempSuffix() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(12, '0');
  // sizeof counts the closing zero of the literal, so one is taken off: indexes run 0 to 35 over
  // the 36 letters and digits.
  for (char& c : out) c = kAlphabet[engine() % (sizeof(kAlphabet) - 1)];
  return out;
}

// Flushes (when asked) and closes AHandle; raises when the content may not have reached the file:
// a write the file system only reports on close must not replace the good file.
void FinishContent(int AHandle, bool ASync, const std::string& AName) {
  if (AHandle < 0) return;
  // An fsync failure takes precedence over a close failure; the descriptor is closed either way,
  // and EINTR from close is not counted.
  int error = ASync && ::fsync(AHandle) != 0 ? errno : 0;
  if (::close(AHandle) != 0 && errno != EINTR && error == 0) error = errno;
  if (error != 0) throw std::system_error(error, std::generic_category(), "write " + AName);
}

}  // namespace

TSiblingTempFile::TSiblingTempFile(const std::string& ATarget, const TReplaceMode& AMode)
    : TSiblingTempFile(-1, ATarget, AMode) {}

TSiblingTempFile::TSiblingTempFile(int AFolder, const std::string& ATarget, const TReplaceMode& AMode)
    : fTarget(ATarget), fMode(AMode), fFolder(AFolder >= 0 ? AFolder : AT_FDCWD) {
  // For "data/a.txt" the folder is "data/" and fNameStart 5; for "a.txt" the folder is "./" and
  // fNameStart 0.
  const size_t slash = ATarget.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string("./") : ATarget.substr(0, slash + 1);
  fNameStart = slash == std::string::npos ? 0 : slash + 1;
  bool makeFolder = AMode.MakeFolder;
  // Up to 100 names are tried; EEXIST, a name already taken, and EINTR both just move on to
  // another random name.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = folder + ".ly" + RandomTempSuffix() + ".part";
    // With a folder descriptor the folder prefix is skipped and the name is made relative to it;
    // O_EXCL makes an existing name fail rather than open it.
    const int fd = ::openat(fFolder, name.c_str() + (fFolder == AT_FDCWD ? 0 : folder.size()),
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(AMode.CreateMode));
    if (fd >= 0) {
      // Held while the file is open, so a sweep of a later copy tells this file from one a
      // cut-short copy left; one the sweep took between the create and the lock is made again.
      ::flock(fd, LOCK_EX | LOCK_NB);
      struct stat made {};
      if (::fstat(fd, &made) == 0 && made.st_nlink == 0) {
        ::close(fd);
        continue;
      }
      fName = std::move(name);
      fHandle = fd;
      // Should the process end while this file is still being written, it goes with it.
      platform::Ending::RemoveIfCutShort(fName);
      break;
    }
    if (errno == ENOENT && fFolder != AT_FDCWD) {
      // The folder was removed: its path decides from here on.
      fFolder = AT_FDCWD;
      continue;
    }
    if (errno == ENOENT && makeFolder) {
      // Only a folder that is missing costs the walk up its parents; one that cannot be made says
      // why itself.
      makeFolder = false;
      ForceFolder(folder);
      continue;
    }
    if (errno != EEXIST && errno != EINTR) RaiseLastOSError("Cannot create a file in " + folder);
  }
  if (fHandle < 0) {
    errno = EEXIST;
    RaiseLastOSError("No free temporary name in " + folder);
  }
  // Once paths are used whole, At must return the whole path, so the name offset goes back to 0.
  if (fFolder == AT_FDCWD) fNameStart = 0;
  struct stat st {};
  // Explicit permission bits are set exactly, free of the umask; kPermissionsOfReplaced copies the
  // mode of a regular file found at the target; otherwise the creation mode less umask stays.
  if (AMode.Permissions >= 0)
    ::fchmod(fHandle, static_cast<mode_t>(AMode.Permissions) & 07777);
  else if (AMode.Permissions == TReplaceMode::kPermissionsOfReplaced &&
           ::fstatat(fFolder, At(fTarget), &st, 0) == 0 && S_ISREG(st.st_mode))
    ::fchmod(fHandle, st.st_mode & 07777);
}

const char* TSiblingTempFile::At(const std::string& APath) const { return APath.c_str() + fNameStart; }

TSiblingTempFile::~TSiblingTempFile() {
  if (fHandle >= 0) ::close(fHandle);
  // Without Commit or Release, the registration made at creation is withdrawn along with the file.
  if (!fDone) {
    ::unlinkat(fFolder, At(fName), 0);
    platform::Ending::ForgetIfCutShort(fName);
  }
}

void TSiblingTempFile::Commit() {
  if (fDone) return;
  // fHandle is cleared before FinishContent so a throw leaves nothing to close again; fDone stays
  // false on any throw, so the destructor removes the temporary file.
  FinishContent(std::exchange(fHandle, -1), fMode.Sync, fName);
  if (fMode.ReplaceExisting) {
    if (::renameat(fFolder, At(fName), fFolder, At(fTarget)) != 0)
      RaiseLastOSError("Cannot create " + fTarget);
  } else if (const int error = RenameNoReplace(fFolder, At(fName), fFolder, At(fTarget)); error != 0) {
    errno = error;
    RaiseLastOSError("Cannot create " + fTarget);
  }
  fDone = true;
  platform::Ending::ForgetIfCutShort(fName);
}

std::string TSiblingTempFile::Release() {
  if (fHandle >= 0) ::close(std::exchange(fHandle, -1));
  fDone = true;
  return fName;
}

int RenameNoReplace(int AFromFolder, const char* AFrom, int AToFolder, const char* ATo) {
  if (::renameat2(AFromFolder, AFrom, AToFolder, ATo, RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS means no RENAME_NOREPLACE here; any other errno, EEXIST included, is the
  // answer.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without no-replace renames: a hard link fails just the same on an existing name.
  if (::linkat(AFromFolder, AFrom, AToFolder, ATo, 0) == 0) {
    ::unlinkat(AFromFolder, AFrom, 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return errno;
  // Nor hard links (FAT, exFAT): the name is looked up first. Such a file system answers for a
  // case twin too, and nothing else of ours writes into this folder meanwhile.
  struct stat there {};
  if (::fstatat(AToFolder, ATo, &there, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(AFromFolder, AFrom, AToFolder, ATo) == 0 ? 0 : errno;
}

namespace {

// ".ly" + 12 of [a-z0-9] + ".part": the names TSiblingTempFile gives.
bool IsSiblingTempName(const char* AName) {
  const std::size_t length = std::strlen(AName);
  if (length != 3 + 12 + 5 || std::strncmp(AName, ".ly", 3) != 0 || std::strcmp(AName + 15, ".part") != 0)
    return false;
  for (std::size_t i = 3; i < 15; ++i)
    if (!((AName[i] >= 'a' && AName[i] <= 'z') || (AName[i] >= '0' && AName[i] <= '9'))) return false;
  return true;
}

}  // namespace

int RemoveStaleSiblingTempFiles(const std::string& AFolder) {
  const int folder = ::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 0;
  DIR* listing = ::fdopendir(folder);
  // fdopendir owns the descriptor once it succeeds, so closedir below closes it; on failure it is
  // closed here.
  if (!listing) {
    ::close(folder);
    return 0;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    if (!IsSiblingTempName(entry->d_name)) continue;
    const int fd = ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat info {};
    // A file whose lock is held is being written; one where locks do not work is left alone.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      stale.emplace_back(entry->d_name);
    ::close(fd);
  }
  // Names are gathered first and removed only after readdir has walked the whole folder, so the
  // loop never changes the folder mid-listing.
  int removed = 0;
  for (const std::string& name : stale)
    if (::unlinkat(folder, name.c_str(), 0) == 0) ++removed;
  ::closedir(listing);
  return removed;
}

// TReplacingFileStream

TReplacingFileStream::TReplacingFileStream(const std::string& AFilename, int APermissions)
    : TReplacingFileStream(AFilename, TReplaceMode{.Permissions = APermissions}) {}

// TSiblingTempFile is built first as the first base, then its descriptor moves to the TFileStream
// base; a system_error from creating the file becomes EFOpenError with the same errno.
TReplacingFileStream::TReplacingFileStream(const std::string& AFilename, const TReplaceMode& AMode) try
    : TSiblingTempFile(AFilename, AMode), TFileStream(Name(), TakeHandle()) {
} catch (const std::system_error& error) {
  throw EFOpenError(AFilename, error.code().value());
}

void TReplacingFileStream::Commit() {
  // Handle() is the stream's descriptor, -1 once closed, so a repeated Commit skips straight to
  // the base, which returns at once after a success.
  if (Handle() >= 0) {
    // The stream owns the descriptor: its content is finished here, the rename below.
    if (Mode().Sync && ::fsync(Handle()) != 0)
      throw std::system_error(errno, std::generic_category(), "write " + FileName());
    const int error = CloseHandle();
    if (error != 0) throw std::system_error(error, std::generic_category(), "write " + FileName());
  }
  TSiblingTempFile::Commit();
}

// TMemoryStream

int64_t TMemoryStream::Read(void* ABuffer, int64_t ACount) {
  const int64_t size = GetSize();
  // Example: 10 bytes held, position 8, ACount 5: 2 bytes are copied and the position becomes 10;
  // at or past the end nothing is read.
  if (ACount <= 0 || fPosition >= size) return 0;
  const int64_t count = std::min(ACount, size - fPosition);
  std::memcpy(ABuffer, fData.data() + fPosition, static_cast<size_t>(count));
  fPosition += count;
  return count;
}

int64_t TMemoryStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  // Example: 10 bytes held, position 12, 3 bytes written: the buffer grows to 15 and bytes 10 and
  // 11 are zero.
  const int64_t end = fPosition + ACount;
  // A gap left by seeking past the end reads as zeros.
  if (end > GetSize()) fData.resize(static_cast<size_t>(end), '\0');
  std::memcpy(fData.data() + fPosition, ABuffer, static_cast<size_t>(ACount));
  fPosition = end;
  return ACount;
}

int64_t TMemoryStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  int64_t base = 0;
  if (AOrigin == TSeekOrigin::soCurrent) base = fPosition;
  if (AOrigin == TSeekOrigin::soEnd) base = GetSize();
  const int64_t target = base + AOffset;
  if (target < 0) throw EStreamError("Invalid stream position");
  fPosition = target;
  return fPosition;
}

void TMemoryStream::SetSize(int64_t ASize) {
  if (ASize < 0) throw EStreamError("Invalid stream size");
  fData.resize(static_cast<size_t>(ASize), '\0');
  fPosition = std::min(fPosition, ASize);
}

void TMemoryStream::Clear() {
  fData.clear();
  fPosition = 0;
}
