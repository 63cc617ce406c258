#include "foundation/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <random>
#include <system_error>

#include "foundation/BasicExceptions.h"

EReadError::EReadError() : EStreamError("Stream read error") {}

EWriteError::EWriteError() : EStreamError("Stream write error") {}

EFOpenError::EFOpenError(const std::string& AFilename, int AErrorCode)
    : EStreamError("Cannot open file \"" + AFilename + "\". " + SysErrorMessage(AErrorCode)),
      fErrorCode(AErrorCode) {}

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
  do {
    fHandle = ::open(AFilename.c_str(), flags, 0666);
  } while (fHandle < 0 && errno == EINTR);
  if (fHandle < 0) throw EFOpenError(AFilename, errno);
  struct stat st {};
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
  return result == 0 || errno == EINTR ? 0 : errno;
}

int64_t TFileStream::Read(void* ABuffer, int64_t ACount) {
  int64_t total = 0;
  auto* out = static_cast<char*>(ABuffer);
  while (total < ACount) {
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

int64_t TFileStream::Write(const void* ABuffer, int64_t ACount) {
  int64_t total = 0;
  const auto* in = static_cast<const char*>(ABuffer);
  while (total < ACount) {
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
  if (GetPosition() > ASize) SetPosition(ASize);
}

// TReplacingFileStream

namespace {

// Creates "<folder>/.<name>.<random>.tmp" exclusively; returns its name and descriptor.
std::pair<std::string, int> CreateSiblingTemp(const std::string& AFilename) {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  const size_t slash = AFilename.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : AFilename.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? AFilename : AFilename.substr(slash + 1);
  if (name.empty()) throw EFOpenError(AFilename, EISDIR);
  int error = EEXIST;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = folder + "." + name + "." + std::to_string(engine() % 100000000000ULL) + ".tmp";
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return {std::move(temp), fd};
    error = errno;
    if (error != EEXIST && error != EINTR) break;
  }
  throw EFOpenError(AFilename, error);
}

}  // namespace

TReplacingFileStream::TReplacingFileStream(const std::string& AFilename, int AMode)
    : TReplacingFileStream(AFilename, CreateSiblingTemp(AFilename), AMode) {}

TReplacingFileStream::TReplacingFileStream(const std::string& AFilename, std::pair<std::string, int> ATemp,
                                           int AMode)
    : TFileStream(std::move(ATemp.first), ATemp.second), fTarget(AFilename) {
  struct stat st {};
  if (AMode >= 0)
    ::fchmod(Handle(), static_cast<mode_t>(AMode) & 07777);
  else if (::stat(fTarget.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    ::fchmod(Handle(), st.st_mode & 07777);
}

TReplacingFileStream::~TReplacingFileStream() {
  if (!fCommitted) {
    CloseHandle();
    ::unlink(FileName().c_str());
  }
}

void TReplacingFileStream::Commit() {
  if (fCommitted) return;
  // A write the file system only reports on close must not replace the good file.
  if (const int error = CloseHandle(); error != 0)
    throw std::system_error(error, std::generic_category(), "write " + FileName());
  if (::rename(FileName().c_str(), fTarget.c_str()) != 0)
    throw std::system_error(errno, std::generic_category(), "replace " + fTarget);
  fCommitted = true;
}

// TMemoryStream

int64_t TMemoryStream::Read(void* ABuffer, int64_t ACount) {
  const int64_t size = GetSize();
  if (ACount <= 0 || fPosition >= size) return 0;
  const int64_t count = std::min(ACount, size - fPosition);
  std::memcpy(ABuffer, fData.data() + fPosition, static_cast<size_t>(count));
  fPosition += count;
  return count;
}

int64_t TMemoryStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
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
