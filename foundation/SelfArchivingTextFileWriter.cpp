#include "foundation/SelfArchivingTextFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/BasicExceptions.h"
#include "foundation/IOUtils.h"
#include "foundation/PathUtils.h"
#include "platform/TextUtils.h"

namespace {

std::string ReadWholeFile(const std::string& APath) {
  const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) RaiseLastOSError("open " + APath);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      errno = error;
      RaiseLastOSError("read " + APath);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

// The file's lines, each ended by "\r\n"; CR LF, a lone CR and a lone LF all end a line, and a
// last line without line end still counts.
std::string ReadLinesAsText(const std::string& APath) {
  const std::string text = platform::Text::Utf16LEBytesToUtf8(ReadWholeFile(APath));
  std::string result;
  result.reserve(text.size() + text.size() / 32);
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    result.append(text, start, i - start).append("\r\n");
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) result.append(text, start, std::string::npos).append("\r\n");
  return result;
}

std::string FileNameOf(const std::string& APath) {
  const std::size_t slash = APath.find_last_of('/');
  return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

[[noreturn]] void RaiseZipError(zip_t* AArchive, const std::string& AContext) {
  std::string message = AContext + ": " + zip_strerror(AArchive);
  zip_discard(AArchive);
  throw std::runtime_error(message);
}

}  // namespace

TSelfArchivingTextFileWriter::TSelfArchivingTextFileWriter(std::string AFilename,
                                                           std::string AArchiveFilename)
    : fFilename(std::move(AFilename)), fArchiveFilename(std::move(AArchiveFilename)) {}

TSelfArchivingTextFileWriter::~TSelfArchivingTextFileWriter() { CloseFile(); }

int64_t TSelfArchivingTextFileWriter::GetMaxFileSize() const {
  std::lock_guard lock(fSync);
  return fMaxFileSize;
}

void TSelfArchivingTextFileWriter::SetMaxFileSize(int64_t AMaxFileSize) {
  std::lock_guard lock(fSync);
  fMaxFileSize = AMaxFileSize;
}

void TSelfArchivingTextFileWriter::OpenFile() {
  // Appending keeps every write at the end, also when the crash reporter or a second program
  // appends to the same file; write-through so a line is on disk when the caller goes on.
  // The log names devices, paths and the device's own log lines: the user's alone to read. A file
  // an earlier version left readable by others is made private too.
  const int fd = ::open(fFilename.c_str(), O_RDWR | O_CREAT | O_APPEND | O_DSYNC | O_CLOEXEC, 0600);
  if (fd < 0) RaiseLastOSError("open " + fFilename);
  struct stat info {};
  if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0 && info.st_uid == ::geteuid())
    ::fchmod(fd, info.st_mode & 0700);
  fFileHandle = fd;
}

void TSelfArchivingTextFileWriter::CloseFile() noexcept {
  if (fFileHandle < 0) return;
  ::close(fFileHandle);
  fFileHandle = -1;
}

int64_t TSelfArchivingTextFileWriter::CurrentFileSize() const {
  struct stat info {};
  const int result = fFileHandle >= 0 ? ::fstat(fFileHandle, &info) : ::stat(fFilename.c_str(), &info);
  return result == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

void TSelfArchivingTextFileWriter::RollOver() noexcept {
  CloseFile();
  // One rename replaces the archive with the active file: no moment without an archive and no
  // copy that can fail half way. When it fails the active file simply grows on; the next write
  // tries again.
  ::rename(fFilename.c_str(), fArchiveFilename.c_str());
}

void TSelfArchivingTextFileWriter::WriteSynchronized(const std::string& AText) {
  const std::string bytes = platform::Text::Utf8ToUtf16LEBytes(AText);
  const int64_t size = CurrentFileSize();
  // An empty file is never rolled over: that would only replace the archive with nothing.
  if (size > 0 && size + static_cast<int64_t>(bytes.size()) > fMaxFileSize) RollOver();
  if (fFileHandle < 0) OpenFile();

  struct stat before {};
  const bool knowSize = ::fstat(fFileHandle, &before) == 0;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t result = ::write(fFileHandle, bytes.data() + written, bytes.size() - written);
    if (result < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // Take back what part of the line did reach the file, so the file holds whole lines.
      if (knowSize && written > 0) {
        const int truncated = ::ftruncate(fFileHandle, before.st_size);
        (void)truncated;  // nothing more can be done about it here
      }
      errno = error;
      RaiseLastOSError("write " + fFilename);
    }
    written += static_cast<std::size_t>(result);
  }
}

std::string TSelfArchivingTextFileWriter::ExportLogContent() {
  std::lock_guard lock(fSync);
  CloseFile();
  std::string result;
  if (SafeFileExists(fArchiveFilename)) result = ReadLinesAsText(fArchiveFilename);
  if (SafeFileExists(fFilename)) result += "\n\n" + ReadLinesAsText(fFilename);
  return result;
}

std::string TSelfArchivingTextFileWriter::ExportLogContentCompressed() {
  std::lock_guard lock(fSync);
  CloseFile();
  const std::string target = GetTempDirectory() + "Logs.zip";
  std::vector<std::string> entries;
  for (const std::string* path : {&fFilename, &fArchiveFilename})
    if (SafeFileExists(*path)) entries.push_back(*path);

  if (entries.empty()) {
    // The zip library writes no file for an archive without entries; callers still expect a
    // valid zip, so write the bare end-of-central-directory record.
    static const char kEmptyZip[22] = {'P', 'K', 5, 6};
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) RaiseLastOSError("create " + target);
    const bool ok = ::write(fd, kEmptyZip, sizeof(kEmptyZip)) == static_cast<ssize_t>(sizeof(kEmptyZip));
    const int error = errno;
    ::close(fd);
    if (!ok) {
      ::unlink(target.c_str());
      errno = error;
      RaiseLastOSError("write " + target);
    }
    return target;
  }

  int error = 0;
  zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) {
    zip_error_t zipError;
    zip_error_init_with_code(&zipError, error);
    std::string message = "zip_open " + target + ": " + zip_error_strerror(&zipError);
    zip_error_fini(&zipError);
    throw std::runtime_error(message);
  }
  for (const std::string& path : entries) {
    zip_source_t* source = zip_source_file(archive, path.c_str(), 0, 0);
    if (!source) RaiseZipError(archive, "zip_source_file " + path);
    if (zip_file_add(archive, FileNameOf(path).c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      RaiseZipError(archive, "zip_file_add " + path);
    }
  }
  // The library writes a temporary file and renames it into place on close.
  if (zip_close(archive) != 0) RaiseZipError(archive, "zip_close " + target);
  return target;
}
