/*
 * Backs a fake device with a private temporary folder: every device path goes through LocalPathOf,
 * which maps "/"-separated paths onto that folder and refuses "." and "..", and every query,
 * listing and stream reads the real files found there. Streams can be wrapped so they raise after
 * a set number of bytes, and listings are sorted by path so tests see the same order each run. The
 * destructor cancels and waits for loads before it deletes the folder.
 */
#include "support/FakeLyDevice.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "foundation/PathUtils.h"
#include "platform/DateTimeUtils.h"
#include "platform/TempFiles.h"

namespace fs = std::filesystem;

namespace {

// A file stream that breaks down after a number of bytes, like a device that goes away.
class TFailingStream : public TStream {
 public:
  TFailingStream(std::unique_ptr<TStream> AInner, int64_t AFailAfter)
      : fInner(std::move(AInner)), fFailAfter(AFailAfter) {}

  // A read is checked before it happens: with a limit of 100 at position 90, asking for 20 ends at
  // 110, so EReadError is raised and nothing is read, not even the 10 bytes below the limit.
  int64_t Read(void* ABuffer, int64_t ACount) override {
    const int64_t position = fInner->GetPosition();
    if (position + ACount > fFailAfter) throw EReadError();
    return fInner->Read(ABuffer, ACount);
  }
  // Writes always raise, since the stream only stands in for read-only device files.
  int64_t Write(const void*, int64_t) override { throw EWriteError(); }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override { return fInner->Seek(AOffset, AOrigin); }
  int64_t GetSize() override { return fInner->GetSize(); }

 private:
  std::unique_ptr<TStream> fInner;
  int64_t fFailAfter;
};

// The file clock is turned into the system clock, cut to whole milliseconds, then given as seconds
// with a fraction: 1,500 ms becomes 1.5.
TDateTime ToDateTime(fs::file_time_type ATime) {
  const auto system = std::chrono::file_clock::to_sys(ATime);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
  return platform::DateTime::FromUnixSeconds(static_cast<double>(ms) / 1000.0);
}

}  // namespace

TFakeLyDevice::TFakeLyDevice(std::string ANativeId, std::string AName, int64_t AId,
                             std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
                             std::shared_ptr<IImageMagickProvider> AImageConverter)
    : TLyDevice(AId, std::move(ATelemetryPackBuilder), std::move(AImageConverter)),
      fNativeId(std::move(ANativeId)),
      fName(std::move(AName)),
      fStorage(platform::Temp::CreateTempFolder("fakedevice")) {}

// Loads are cancelled and awaited before the folder is removed; a failure to remove it is ignored.
TFakeLyDevice::~TFakeLyDevice() {
  CancelLoadsAndWait();
  std::error_code ignored;
  fs::remove_all(fStorage, ignored);
}

// Empty elements are skipped, so "/a//b/" and "a/b" both map to "a/b". The result is appended
// straight onto fStorage, whose trailing "/" is the only separator between them.
std::string TFakeLyDevice::LocalPathOf(const std::string& ADevicePath) const {
  std::string relative;
  std::size_t start = 0;
  while (start < ADevicePath.size()) {
    std::size_t end = ADevicePath.find('/', start);
    if (end == std::string::npos) end = ADevicePath.size();
    const std::string element = ADevicePath.substr(start, end - start);
    if (element == "." || element == "..") throw std::invalid_argument("Bad device path: " + ADevicePath);
    if (!element.empty()) relative += (relative.empty() ? "" : "/") + element;
    start = end + 1;
  }
  return fStorage + relative;
}

std::string TFakeLyDevice::AddFile(const std::string& ADevicePath, const std::string& AContent) {
  const std::string local = LocalPathOf(ADevicePath);
  fs::create_directories(fs::path(local).parent_path());
  TFileStream file(local, TFileMode::fmCreate);
  file.WriteBuffer(AContent.data(), static_cast<int64_t>(AContent.size()));
  return local;
}

void TFakeLyDevice::AddFolder(const std::string& ADevicePath) {
  fs::create_directories(LocalPathOf(ADevicePath));
}

// Each listed device file is copied into AFolder and recorded through AddTelemetryFile.
void TFakeLyDevice::FillTelemetryPack(const std::string& AFolder, std::vector<std::string>& AFiles) {
  for (const std::string& file : fTelemetryFiles)
    AddTelemetryFile(AFiles, MakeTempCopyOfDeviceFile(file, AFolder));
}

// Each open is counted, wrapped or not. The limit is read at the open, so a later
// SetReadFailureAfter leaves streams already open as they were.
std::unique_ptr<TStream> TFakeLyDevice::CreateReadOnlyFileStream(const std::string& AFilename) {
  auto stream = std::make_unique<TFileStream>(LocalPathOf(AFilename), TFileMode::fmOpenRead);
  ++fStreamsOpened;
  const int64_t failAfter = fReadFailureAfter.load();
  if (failAfter >= 0) return std::make_unique<TFailingStream>(std::move(stream), failAfter);
  return stream;
}

// Files and folders alike are listed as "/" plus their path relative to the storage, with "/"
// separators, sorted, and appended to what AList already holds.
void TFakeLyDevice::DumpFilesystemToStringList(std::vector<std::string>& AList) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(fStorage))
    paths.push_back("/" + fs::relative(entry.path(), fStorage).generic_string());
  std::sort(paths.begin(), paths.end());
  AList.insert(AList.end(), paths.begin(), paths.end());
}

bool TFakeLyDevice::FileExists(const std::string& AFilename) {
  std::error_code error;
  return fs::is_regular_file(LocalPathOf(AFilename), error);
}

bool TFakeLyDevice::DirectoryExists(const std::string& APath) {
  std::error_code error;
  return fs::is_directory(LocalPathOf(APath), error);
}

int64_t TFakeLyDevice::GetFileSize(const std::string& AFilename) {
  return static_cast<int64_t>(fs::file_size(LocalPathOf(AFilename)));
}

void TFakeLyDevice::EnumeratePath(const std::string& APath, IDirectoryEnumeratorClient& AClient) {
  Enumerate(APath, AClient);
}

// Entries are sorted by path so a listing comes in the same order each run. Cancellation is
// checked before each entry at every level of recursion, so a cancel stops the inner level and
// then the outer loops as well.
void TFakeLyDevice::Enumerate(const std::string& APath, IDirectoryEnumeratorClient& AClient) {
  std::vector<fs::directory_entry> entries;
  for (const auto& entry : fs::directory_iterator(LocalPathOf(APath))) entries.push_back(entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto& ALeft, const auto& ARight) { return ALeft.path() < ARight.path(); });
  // A "/" is added only when missing: "/" stays "/" and "/DCIM" becomes "/DCIM/".
  const std::string prefix = APath.empty() || APath.back() != '/' ? APath + "/" : APath;
  for (const auto& entry : entries) {
    if (AClient.Cancelled()) return;
    const std::string name = entry.path().filename().string();
    const std::string full = prefix + name;
    if (entry.is_directory()) {
      AClient.DirectoryFound(name, full);
      if (AClient.GetRecurse()) Enumerate(full, AClient);
    } else {
      AClient.FileFound(name, full);
    }
  }
}

TLyPathInfo TFakeLyDevice::GetPathInfo(const std::string& APath) {
  const std::string local = LocalPathOf(APath);
  TLyPathInfo info;
  info.Name = ExtractFilename(APath);
  info.FullPath = APath;
  info.MountPoint = fMountedPath;
  info.IsDirectory = fs::is_directory(local);
  // Folders report size 0, and the creation date is just the modification date, since only the
  // latter is read from the file.
  info.Size = info.IsDirectory ? 0 : static_cast<int64_t>(fs::file_size(local));
  info.ModifiedDate = ToDateTime(fs::last_write_time(local));
  info.CreationDate = info.ModifiedDate;
  return info;
}

std::string TFakeLyDevice::ExtractFilename(const std::string& APath) {
  return std::string(ExtractPathName(APath));
}

std::string TFakeLyDevice::ExtractFileExt(const std::string& APath) {
  return std::string(ExtractPathExt(APath));
}

std::string TFakeLyDevice::DoConvertPathToRelativeHostPath(const std::string& ADevicePath,
                                                           const std::string& AMountPoint) {
  // Drops as many leading characters as the root path has, one for "/", so "/DCIM/a.jpg" with
  // mount point "m" gives "m/DCIM/a.jpg", and "DCIM/a.jpg" with none; min keeps a path shorter
  // than the root from overrunning.
  std::string relative = ADevicePath.substr(std::min(ADevicePath.size(), GetRootPath().size()));
  return AMountPoint.empty() ? relative : AMountPoint + "/" + relative;
}

// An existing file is truncated, and the answer is the stream's state after the write, so a failed
// write answers false.
bool TFakeLyDevice::ExportAppIconToFile(const std::string& ABundleId, const std::string& AFilename) {
  auto it = fAppIcons.find(ABundleId);
  if (it == fAppIcons.end()) return false;
  std::ofstream out(AFilename, std::ios::binary | std::ios::trunc);
  out.write(it->second.data(), static_cast<std::streamsize>(it->second.size()));
  return static_cast<bool>(out);
}
