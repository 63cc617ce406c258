/*
 * Represents a connected device: it copies device files onto the host, opens host-side source
 * files confined to a set of root folders, checks device paths before they become host paths,
 * builds diagnostic packages and owns one database per kind of content. A download first tries a
 * host file under the kept roots and copies it with copy_file_range, then falls back to the
 * device's own read stream; both write through a sibling temporary file that is committed only
 * when every byte arrived. Local source roots are resolved once and kept, with open folder
 * descriptors, only while at least one TLocalSourceScope is alive. TLyDeviceList indexes devices
 * by native id and rebuilds that index lazily after an extraction. TLyDeviceLoadLockGuard takes a
 * device's load lock without blocking the main thread in lock().
 */
#include "model/LyDevice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "foundation/BasicExceptions.h"
#include "foundation/IOUtils.h"
#include "model/ClearDataList.h"
#include "model/ListErrors.h"
#include "model/LyChat.h"
#include "model/LyContact.h"
#include "model/LyDeviceApplicationDatabase.h"
#include "model/LyDeviceDatabase.h"
#include "model/LyDiscoveredMediaFiles.h"
#include "model/LyMusicDatabase.h"
#include "model/LyNote.h"
#include "model/LyPhotoDatabase.h"
#include "model/LyRecording.h"
#include "model/LyVoicemail.h"
#include "platform/MainThread.h"
#include "platform/ProgramEnding.h"
#include "platform/TempFiles.h"

namespace fs = std::filesystem;

namespace {

// Only "/" separates: a backslash is a character of a name on every device kind.
bool IsSeparator(char AChar) { return AChar == '/'; }

// The copy loop; returns the bytes actually copied (fewer than ACount when cancelled).
int64_t CopyChunks(TStream& ASource, TStream& ADest, int64_t& ACount, ILyProgress& AProgress) {
  // A count of zero or less means the whole source: rewind it and take its size. ACount is a
  // reference, so the caller sees that size afterwards; CopyThroughTemp relies on this to compare.
  if (ACount <= 0) {
    ASource.SetPosition(0);
    ACount = ASource.GetSize();
  }
  // The progress range counts whole buffers, and a count under one buffer still gets a range of
  // one. The value is clamped to INT32_MAX because the range is 32-bit.
  const int64_t steps = ACount / TLyDevice::kCopyBufferSize;
  AProgress.SetProgressDeterminate(steps > 0 ? static_cast<int32_t>(std::min<int64_t>(steps, INT32_MAX)) : 1);
  const int64_t bufferSize = std::min(ACount, TLyDevice::kCopyBufferSize);
  // Sized to the smaller of the count and one buffer, so a small file allocates only its own size;
  // the max guards against a negative size.
  std::vector<char> buffer(static_cast<std::size_t>(std::max<int64_t>(bufferSize, 0)));
  int64_t copied = 0;
  while (copied < ACount) {
    // The cancel check comes before each chunk. A cancel leaves copied below ACount, which makes
    // CopyThroughTemp drop the temporary file.
    if (AProgress.Cancelled()) break;
    const int64_t chunk = std::min(bufferSize, ACount - copied);
    ASource.ReadBuffer(buffer.data(), chunk);
    ADest.WriteBuffer(buffer.data(), chunk);
    copied += chunk;
    AProgress.StepProgress();
  }
  return copied;
}

// The copy loop between two open files, done by the kernel (copy_file_range: no trip of the
// bytes through this process), with the same progress steps (one per kCopyBufferSize) and a
// cancel question before each call. Calls move kCallSize each: short enough that a cancel is
// still seen at once, and a file of up to a megabyte takes one call. Every call starts on a
// multiple of 1 MB: the page cache then builds the copy from large, aligned pages, where
// odd-sized calls leave every write unaligned and slow the whole copy. Returns the bytes copied (fewer than
// ACount when cancelled), or -1 when the kernel will not copy between these two files (other
// file systems, a file system or kernel without it) before any byte moved: the caller then
// copies through the loop. A source that ends early raises EReadError, as a short read does.
int64_t CopyFileChunks(int ASource, int ADest, int64_t ACount, ILyProgress& AProgress) {
  constexpr int64_t kCallSize = 1024 * 1024;
  const int64_t chunkSize = TLyDevice::kCopyBufferSize;
  const int64_t steps = ACount / chunkSize;
  AProgress.SetProgressDeterminate(steps > 0 ? static_cast<int32_t>(std::min<int64_t>(steps, INT32_MAX)) : 1);
  // Explicit offsets make copy_file_range read from byte 0 and advance only these variables,
  // leaving both descriptors' file positions where they were.
  loff_t in = 0;
  loff_t out = 0;
  int64_t copied = 0;
  while (copied < ACount) {
    if (AProgress.Cancelled()) break;
    const int64_t run = std::min(kCallSize, ACount - copied);
    int64_t done = 0;
    // The kernel may move fewer bytes than asked, so each call's run is finished in pieces.
    while (done < run) {
      const ssize_t count =
          ::copy_file_range(ASource, &in, ADest, &out, static_cast<std::size_t>(run - done), 0);
      if (count > 0) {
        done += count;
        continue;
      }
      if (count == 0) {
        // Files whose size the kernel does not know ahead (some special file systems) copy
        // nothing this way: the loop reads them, or finds them short.
        if (copied + done == 0) return -1;
        throw EReadError();
      }
      // A signal interrupted the call: retry the same piece.
      if (errno == EINTR) continue;
      // The loop fallback is offered only while nothing has moved; after that, any error is
      // raised.
      if (copied + done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
        return -1;
      RaiseLastOSError("Cannot copy the file");
    }
    // One step per chunk finished, and one for the last short chunk at the end, as the loop
    // counts them.
    const int64_t stepsBefore = copied / chunkSize;
    copied += run;
    // At the end the count is rounded up so a final partial chunk earns its step. For example, if
    // one call covered 2.5 buffers: stepsBefore is 0, copied equals ACount, stepsAfter is
    // ceil(2.5) = 3, so three steps, matching CopyChunks' three passes.
    const int64_t stepsAfter = copied == ACount ? (copied + chunkSize - 1) / chunkSize : copied / chunkSize;
    for (int64_t i = stepsBefore; i < stepsAfter; ++i) AProgress.StepProgress();
  }
  return copied;
}

// Lets the copy code call progress methods unconditionally: a missing progress becomes a placebo
// that only absorbs the calls.
std::shared_ptr<ILyProgress> OrPlacebo(const std::shared_ptr<ILyProgress>& AProgress) {
  if (AProgress) return AProgress;
  return std::make_shared<TLyProgressPlacebo>();
}

// Copies into a temporary file beside ADest and moves it into place only when all ACount bytes
// arrived (read after the copy, which may settle an unknown size): a cancelled or failed copy
// leaves no partial file behind.
template <class TCopy>
void CopyThroughTemp(const std::string& ADest, int ADestFolder, const int64_t& ACount, TCopy ACopy) {
  // The finished file carries the usual permissions of a file the user gets (the umask decides).
  TSiblingTempFile temp(ADestFolder, ADest,
                        {.Permissions = TReplaceMode::kPermissionsAsCreated, .MakeFolder = true});
  int64_t copied = 0;
  {
    // The inner block ends the stream's life before the commit below, so the stream is finished
    // with the file before it is moved into place.
    TOpenFileStream target(temp.Name(), temp.TakeHandle());
    copied = ACopy(target);
  }
  // Cancelled: the temporary file goes, and with it any partial content.
  if (copied == ACount) temp.Commit();
}

}  // namespace

ELyUnsafeDevicePath::ELyUnsafeDevicePath(const std::string& APath)
    : std::runtime_error("The device path \"" + APath + "\" leads outside its target folder.") {}

// Splits on '/' and checks every element, including the empty one after a trailing slash.
// "/a/../b" yields "", "a", ".." and returns true; "/a/.b" returns false.
bool HasDotElement(const std::string& APath) {
  std::size_t start = 0;
  while (start <= APath.size()) {
    std::size_t end = APath.find('/', start);
    if (end == std::string::npos) end = APath.size();
    const std::string_view element(APath.data() + start, end - start);
    if (element == "." || element == "..") return true;
    start = end + 1;
  }
  return false;
}

// Backslashes are converted only when no '/' is present, so a path already using '/' keeps its
// backslashes as name characters: "a\b" becomes "a/b", while "x/a\b" stays as it is.
std::string SlashSeparatedLocation(std::string ALocation) {
  if (ALocation.find('/') == std::string::npos) std::replace(ALocation.begin(), ALocation.end(), '\\', '/');
  return ALocation;
}

// Produces a relative path: NUL bytes and any "." or ".." element throw, and empty elements are
// dropped. "/Music//a.mp3/" becomes "Music/a.mp3", and an empty input returns an empty string.
std::string MakeSafeRelativeHostPath(const std::string& APath) {
  if (APath.find('\0') != std::string::npos) throw ELyUnsafeDevicePath(APath);
  std::string result;
  std::size_t start = 0;
  while (start < APath.size()) {
    std::size_t end = start;
    while (end < APath.size() && !IsSeparator(APath[end])) ++end;
    const std::string_view element(APath.data() + start, end - start);
    if (element == "." || element == "..") throw ELyUnsafeDevicePath(APath);
    if (!element.empty()) {
      if (!result.empty()) result += '/';
      result += element;
    }
    start = end + 1;
  }
  return result;
}

// The discovered-media list exists from construction, so ClearDiscoveredMediaFiles dereferences it
// without a check; every database pointer starts null.
TLyDevice::TLyDevice(int64_t AId, std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
                     std::shared_ptr<IImageMagickProvider> AImageConverter)
    : fId(AId),
      fDiscoveredMediaFiles(std::make_unique<TLyDiscoveredMediaFileInfoList>()),
      fTelemetryPackBuilder(std::move(ATelemetryPackBuilder)),
      fImageConverter(std::move(AImageConverter)) {}

// Loads are stopped and awaited before any member is released.
TLyDevice::~TLyDevice() {
  CancelLoadsAndWait();
  fTelemetryPackBuilder.reset();
  fImageConverter.reset();
}

// Fixed order, with detached (null) databases skipped.
std::vector<TLyDeviceDatabase*> TLyDevice::Databases() const {
  std::vector<TLyDeviceDatabase*> result;
  for (TLyDeviceDatabase* database :
       {fMusicDatabase.get(), fApplicationDatabase.get(), fPhotoDatabase.get(), fContactDatabase.get(),
        fChatDatabase.get(), fVoicemailDatabase.get(), fNoteDatabase.get(), fRecordingDatabase.get()})
    if (database) result.push_back(database);
  return result;
}

void TLyDevice::CancelLoadsAndWait() {
  const std::vector<TLyDeviceDatabase*> databases = Databases();
  // Ask all of them first, so the loads stop side by side.
  for (TLyDeviceDatabase* database : databases) database->CancelLoad();
  for (TLyDeviceDatabase* database : databases) database->CancelAndWaitForLoad();
}

// Empties the data but leaves every database attached to this device.
void TLyDevice::ReInitialize() {
  for (TLyDeviceDatabase* database : Databases()) database->Clear();
  ClearDiscoveredMediaFiles();
  if (TLyBackupPathInfoNavigatorNode* root = GetBackupPathRootNavigator()) root->Clear();
}

void TLyDevice::RetainDevice() { fReferenceCount.fetch_add(1, std::memory_order_acq_rel); }

// Decrements but never below zero: the compare-exchange retries with the freshly read count when
// another thread changed it, and stops once the count is 0. Nothing here deletes the device.
void TLyDevice::ReleaseDevice() {
  int32_t count = fReferenceCount.load(std::memory_order_acquire);
  while (count > 0 && !fReferenceCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
  }
}

int32_t TLyDevice::ReferenceCount() const { return fReferenceCount.load(std::memory_order_acquire); }

// Whatever the device-specific conversion returns is passed through MakeSafeRelativeHostPath, so a
// result with "." or ".." elements raises ELyUnsafeDevicePath.
std::string TLyDevice::ConvertPathToRelativeHostPath(const std::string& ADevicePath,
                                                     const std::string& AMountPoint) {
  return MakeSafeRelativeHostPath(DoConvertPathToRelativeHostPath(ADevicePath, AMountPoint));
}

// The base device has no local source folders.
std::vector<std::string> TLyDevice::GetLocalSourceFolders() { return {}; }

// A null device makes the scope do nothing; otherwise it counts nested scopes under the lock.
TLyDevice::TLocalSourceScope::TLocalSourceScope(TLyDevice* ADevice) : fDevice(ADevice) {
  if (!fDevice) return;
  std::lock_guard lock(fDevice->fLocalSourceLock);
  ++fDevice->fLocalSourceScopes;
}

TLyDevice::TLocalSourceScope::~TLocalSourceScope() {
  if (!fDevice) return;
  std::lock_guard lock(fDevice->fLocalSourceLock);
  // Only the last scope to end drops the kept roots and closes their descriptors.
  if (--fDevice->fLocalSourceScopes > 0) return;
  fDevice->ForgetLocalSourceRoots();
}

// Runs with fLocalSourceLock held by the caller. Entries of -1, from folders that failed to open,
// are skipped.
void TLyDevice::ForgetLocalSourceRoots() {
  for (int handle : fLocalSourceRootHandles)
    if (handle >= 0) ::close(handle);
  fLocalSourceRootHandles.clear();
  fLocalSourceRootsKept = false;
  fLocalSourceRoots.clear();
}

std::vector<std::string> TLyDevice::LocalSourceRoots() {
  {
    std::lock_guard lock(fLocalSourceLock);
    // While roots are kept, the same list comes back without touching the file system.
    if (fLocalSourceRootsKept) return fLocalSourceRoots;
  }
  // Resolved outside the lock, since canonical() touches the file system.
  std::vector<std::string> roots;
  std::error_code error;
  for (const std::string& folder : GetLocalSourceFolders()) {
    // Only absolute folders count. canonical() resolves links so roots are real paths, and folders
    // that fail to resolve are skipped.
    if (folder.empty() || folder.front() != '/') continue;
    const fs::path root = fs::canonical(folder, error);
    if (error) continue;
    std::string prefix = root.string();
    // The trailing slash keeps "/data/a/" from matching "/data/ab/x" in a prefix test.
    if (prefix.back() != '/') prefix += '/';
    roots.push_back(std::move(prefix));
  }
  std::lock_guard lock(fLocalSourceLock);
  // Kept only inside a scope; if another thread kept its roots first, that copy stays.
  if (fLocalSourceScopes > 0 && !fLocalSourceRootsKept) {
    fLocalSourceRoots = roots;
    for (const std::string& root : roots)
      fLocalSourceRootHandles.push_back(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    fLocalSourceRootsKept = true;
  }
  return roots;
}

// ADecided tells the caller the answer is final, so no slower check should follow.
int TLyDevice::OpenKeptLocalSource(const std::string& APath, bool& ADecided, int64_t& ASize) {
  ADecided = false;
  // The lock keeps the folders' descriptors open while they are used.
  std::lock_guard lock(fLocalSourceLock);
  if (!fLocalSourceRootsKept) return -1;
  for (std::size_t i = 0; i < fLocalSourceRoots.size(); ++i) {
    const std::string& root = fLocalSourceRoots[i];
    // The path must lie strictly inside the root; the root itself is not a file.
    if (fLocalSourceRootHandles[i] < 0 || APath.size() <= root.size() || !APath.starts_with(root)) continue;
    int descriptor = -1, error = 0;
    switch (
        OpenFileBeneath(fLocalSourceRootHandles[i], APath.substr(root.size()), descriptor, error, &ASize)) {
      case TConfinedOpen::Opened:
        ADecided = true;
        return descriptor;
      case TConfinedOpen::NotRegular:
      // A non-regular file or an escape from the root is refused outright, with no fallback.
      case TConfinedOpen::Outside:
        ADecided = true;
        return -1;
      // Missing here: try the next root, and after the last one let the caller take the slow
      // route.
      case TConfinedOpen::Missing:
        break;
    }
  }
  return -1;
}

// Anything that is not an absolute host path free of NUL and "."/".." elements returns -1, so the
// caller reads it through the device stream. ASize stays -1 unless the kept-root open fills it.
int TLyDevice::OpenLocalSource(const std::string& APath, int64_t& ASize) {
  ASize = -1;
  if (APath.empty() || APath.front() != '/' || APath.find('\0') != std::string::npos) return -1;
  if (HasDotElement(APath)) return -1;
  // The kernel's own confined open for the usual path; links and anything it will not judge go
  // the long way, which follows them.
  bool decided = false;
  int descriptor = OpenKeptLocalSource(APath, decided, ASize);
  if (decided) return descriptor;
  int error = 0;
  // The slow route resolves the roots again, or reuses kept ones; the size stays -1 here, so
  // DownloadLocalFile asks the stream.
  return OpenConfinedFile(APath, LocalSourceRoots(), descriptor, error) == TConfinedOpen::Opened ? descriptor
                                                                                                 : -1;
}

void TLyDevice::DownloadFile(const std::string& ASource, const std::string& ADest) {
  DownloadFile(ASource, ADest, std::make_shared<TLyProgressPlacebo>());
}

void TLyDevice::DownloadFile(const std::string& ASource, const std::string& ADest,
                             const std::shared_ptr<ILyProgress>& AProgress, int ADestFolder) {
  // A read a dead disk holds is named by an end cut short.
  const platform::Ending::TWaitingWork waiting("reading \"" + ASource + "\" from the device");
  const std::shared_ptr<ILyProgress> progress = OrPlacebo(AProgress);
  int64_t size = -1;
  // A host file under a local root takes the direct file-to-file copy.
  const int local = OpenLocalSource(ASource, size);
  if (local >= 0) return DownloadLocalFile(ASource, local, size, ADest, ADestFolder, *progress);
  std::unique_ptr<TStream> source = CreateReadOnlyFileStream(ASource);
  // A missing stream is reported as the file not existing.
  if (!source) throw EFOpenError(ASource, ENOENT);

  // Passed by reference through the lambda: a non-positive size is replaced by CopyChunks before
  // CopyThroughTemp compares it.
  int64_t count = source->GetSize();
  CopyThroughTemp(ADest, ADestFolder, count,
                  [&](TFileStream& ATarget) { return CopyChunks(*source, ATarget, count, *progress); });
}

void TLyDevice::DownloadLocalFile(const std::string& ASource, int AHandle, int64_t ASize,
                                  const std::string& ADest, int ADestFolder, ILyProgress& AProgress) {
  TOpenFileStream source(ASource, AHandle);
  // A size from the confined open is used when it is known.
  int64_t count = ASize >= 0 ? ASize : source.GetSize();
  CopyThroughTemp(ADest, ADestFolder, count, [&](TFileStream& ATarget) {
    int64_t copied = CopyFileChunks(source.Handle(), ATarget.Handle(), count, AProgress);
    // -1 means the kernel refused before any byte moved; rewind the source and copy through the
    // buffer loop instead.
    if (copied < 0) {
      source.SetPosition(0);
      copied = CopyChunks(source, ATarget, count, AProgress);
    }
    return copied;
  });
}

int64_t TLyDevice::CopyStream(TStream& ASource, TStream& ADest, int64_t ACount,
                              const std::shared_ptr<ILyProgress>& AProgress) {
  const std::shared_ptr<ILyProgress> progress = OrPlacebo(AProgress);
  // ACount is by value here, but CopyChunks can replace a non-positive ACount with the source
  // size, and that updated value is returned.
  CopyChunks(ASource, ADest, ACount, *progress);
  return ACount;
}

std::string TLyDevice::BuildTelemetryPack(const std::string& ALogContentTempFile) {
  // Holds the device's own lock for the whole build.
  std::lock_guard lock(*this);
  const std::string folder = platform::Temp::CreateTempFolder("ly");
  std::vector<std::string> files;
  try {
    std::error_code error;
    if (!ALogContentTempFile.empty() && fs::is_regular_file(ALogContentTempFile, error)) {
      const std::string log = folder + "Log.txt";
      // Each name is recorded before its file is written, so a failure halfway still removes what
      // was made.
      AddTelemetryFile(files, log);
      fs::copy_file(ALogContentTempFile, log, fs::copy_options::overwrite_existing);
    }
    const std::string info = folder + "DeviceInfo.txt";
    AddTelemetryFile(files, info);
    DumpDeviceInfo(info);
    // Device-specific files are added to the same list and folder.
    FillTelemetryPack(folder, files);
    if (!fTelemetryPackBuilder) throw std::runtime_error("No diagnostic package builder is available.");
    std::string package = fTelemetryPackBuilder->BuildTelemetryPack(files);
    RemoveTelemetryFiles(folder, files);
    return package;
  } catch (...) {
    RemoveTelemetryFiles(folder, files);
    throw;
  }
}

void TLyDevice::DumpDeviceInfo(const std::string& AFilename) {
  std::map<std::string, std::string> info;
  GetDeviceInfo(info);
  std::string text;
  // The map orders lines by name, each written as "name = value" and ending in CRLF.
  for (const auto& [name, value] : info) text += name + " = " + value + "\r\n";
  TFileStream file(AFilename, TFileMode::fmCreate);
  file.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

std::string TLyDevice::MakeTempCopyOfDeviceFile(const std::string& ASource, const std::string& AFolder) {
  const std::string name = ExtractFilename(ASource);
  // The name comes from the device and becomes a file name here.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    throw ELyUnsafeDevicePath(ASource);
  // A device file that does not exist yields an empty string rather than an error.
  if (!FileExists(ASource)) return std::string();
  const std::string result = AFolder + name;
  DownloadFile(ASource, result);
  return result;
}

std::string TLyDevice::MakeTempCopyOfLocalFile(const std::string& AFilename, const std::string& AFolder) {
  std::error_code error;
  // A missing or non-regular source yields an empty string.
  if (!fs::is_regular_file(AFilename, error)) return std::string();
  const std::string result = AFolder + fs::path(AFilename).filename().string();
  if (fs::exists(result, error)) {
    // errno is set so RaiseLastOSError reports "file exists" for an occupied target.
    errno = EEXIST;
    RaiseLastOSError("Cannot copy " + AFilename + " to " + result);
  }
  // The copy lands in a sibling temporary file and is committed without replacing anything, so a
  // failed copy leaves no partial file.
  TSiblingTempFile temp(result,
                        {.ReplaceExisting = false, .Permissions = TReplaceMode::kPermissionsAsCreated});
  fs::copy_file(AFilename, temp.Name(), fs::copy_options::overwrite_existing);
  temp.Commit();
  return result;
}

void TLyDevice::AddTelemetryFile(std::vector<std::string>& AFiles, const std::string& AFilename) {
  // Empty names are skipped, so cleanup never gets an empty path.
  if (!AFilename.empty()) AFiles.push_back(AFilename);
}

void TLyDevice::RemoveTelemetryFiles(const std::string& AFolder, const std::vector<std::string>& AFiles) {
  std::error_code ignored;
  for (const std::string& file : AFiles) fs::remove(file, ignored);
  // Only an empty folder goes: remove() refuses one with files left in it.
  fs::remove(AFolder, ignored);
}

void TLyDevice::AttachDatabase(std::unique_ptr<TLyDeviceDatabase>& AField,
                               std::unique_ptr<TLyDeviceDatabase> ADatabase) {
  // The old database's load is awaited before the assignment destroys it. A null ADatabase
  // detaches the field, and a new database is pointed back at this device.
  if (AField) AField->CancelAndWaitForLoad();
  AField = std::move(ADatabase);
  if (AField) AField->SetDevice(this);
}

TLyMusicDatabase* TLyDevice::GetMusicDatabase() const {
  // SetMusicDatabase fills this field with a TLyMusicDatabase, which the static_cast relies on;
  // the same holds for each typed getter below.
  return static_cast<TLyMusicDatabase*>(fMusicDatabase.get());
}
void TLyDevice::SetMusicDatabase(std::unique_ptr<TLyMusicDatabase> ADatabase) {
  AttachDatabase(fMusicDatabase, std::move(ADatabase));
}
TLyDeviceApplicationDatabase* TLyDevice::GetApplicationDatabase() const {
  return static_cast<TLyDeviceApplicationDatabase*>(fApplicationDatabase.get());
}
void TLyDevice::SetApplicationDatabase(std::unique_ptr<TLyDeviceApplicationDatabase> ADatabase) {
  AttachDatabase(fApplicationDatabase, std::move(ADatabase));
}
TLyPhotoDatabase* TLyDevice::GetPhotoDatabase() const {
  return static_cast<TLyPhotoDatabase*>(fPhotoDatabase.get());
}
void TLyDevice::SetPhotoDatabase(std::unique_ptr<TLyPhotoDatabase> ADatabase) {
  AttachDatabase(fPhotoDatabase, std::move(ADatabase));
}
TLyContactDatabase* TLyDevice::GetContactDatabase() const {
  return static_cast<TLyContactDatabase*>(fContactDatabase.get());
}
void TLyDevice::SetContactDatabase(std::unique_ptr<TLyContactDatabase> ADatabase) {
  AttachDatabase(fContactDatabase, std::move(ADatabase));
}
TLyChatDatabase* TLyDevice::GetChatDatabase() const {
  return static_cast<TLyChatDatabase*>(fChatDatabase.get());
}
void TLyDevice::SetChatDatabase(std::unique_ptr<TLyChatDatabase> ADatabase) {
  AttachDatabase(fChatDatabase, std::move(ADatabase));
}
TLyVoicemailDatabase* TLyDevice::GetVoicemailDatabase() const {
  return static_cast<TLyVoicemailDatabase*>(fVoicemailDatabase.get());
}
void TLyDevice::SetVoicemailDatabase(std::unique_ptr<TLyVoicemailDatabase> ADatabase) {
  AttachDatabase(fVoicemailDatabase, std::move(ADatabase));
}
TLyNoteDatabase* TLyDevice::GetNoteDatabase() const {
  return static_cast<TLyNoteDatabase*>(fNoteDatabase.get());
}
void TLyDevice::SetNoteDatabase(std::unique_ptr<TLyNoteDatabase> ADatabase) {
  AttachDatabase(fNoteDatabase, std::move(ADatabase));
}
TLyRecordingDatabase* TLyDevice::GetRecordingDatabase() const {
  return static_cast<TLyRecordingDatabase*>(fRecordingDatabase.get());
}
void TLyDevice::SetRecordingDatabase(std::unique_ptr<TLyRecordingDatabase> ADatabase) {
  AttachDatabase(fRecordingDatabase, std::move(ADatabase));
}

void TLyDevice::ClearDiscoveredMediaFiles() { ClearDataList(*fDiscoveredMediaFiles); }

// --- TLyDeviceList ---

TLyDeviceList::~TLyDeviceList() {
  // Clears under the list's lock, so no lookup sees a half-destroyed list.
  std::lock_guard lock(*this);
  fIndexNativeId.clear();
  fItems.Clear();
}

// Rebuilt lazily whenever the index is empty; callers hold the list lock.
void TLyDeviceList::IndexNeeded() {
  if (!fIndexNativeId.empty()) return;
  for (TLyDevice* device : fItems) fIndexNativeId.emplace(device->GetNativeId(), device);
}

int32_t TLyDeviceList::Add(std::unique_ptr<TLyDevice>&& AItem) {
  if (!AItem) throw std::invalid_argument("No device to add");
  std::lock_guard lock(*this);
  IndexNeeded();
  const std::string nativeId = AItem->GetNativeId();
  // A native id already in the list throws EListError and leaves the list unchanged.
  if (fIndexNativeId.count(nativeId) != 0)
    throw EListError(FormatText("A device with a Native Id of %s already exists.", nativeId.c_str()));
  TLyDevice* device = fItems.Add(std::move(AItem));
  fIndexNativeId.emplace(nativeId, device);
  // The new device is the last item, so its index is Count() - 1.
  return fItems.Count() - 1;
}

std::unique_ptr<TLyDevice> TLyDeviceList::Extract(TLyDevice* AItem) {
  std::lock_guard lock(*this);
  std::unique_ptr<TLyDevice> device = fItems.Extract(AItem);
  // The whole index is dropped and rebuilt on the next lookup, rather than erasing one entry.
  fIndexNativeId.clear();
  return device;
}

TLyDevice* TLyDeviceList::FindByNativeId(const std::string& ANativeId) {
  std::lock_guard lock(*this);
  IndexNeeded();
  auto it = fIndexNativeId.find(ANativeId);
  return it == fIndexNativeId.end() ? nullptr : it->second;
}

TLyDevice* TLyDeviceList::GetItemsByNativeId(const std::string& ANativeId) {
  TLyDevice* device = FindByNativeId(ANativeId);
  // Like FindByNativeId, but an unknown id throws instead of returning null.
  if (!device) throw EListError("Item not found");
  return device;
}

int32_t TLyDeviceList::GetCount() {
  std::lock_guard lock(*this);
  return fItems.Count();
}

TLyDevice* TLyDeviceList::GetItems(int32_t AIndex) {
  std::lock_guard lock(*this);
  // Indexes outside 0..Count()-1 throw EArgumentOutOfRangeException.
  if (AIndex < 0 || AIndex >= fItems.Count()) throw EArgumentOutOfRangeException();
  return fItems[static_cast<std::size_t>(AIndex)];
}

TLyDeviceLoadLockGuard::TLyDeviceLoadLockGuard(TLyDevice& ADevice) : fDevice(ADevice) {
  // On the main thread, try_lock is polled through WaitUntil instead of blocking in lock(); other
  // threads simply block.
  if (platform::MainThread::IsMainThread())
    platform::MainThread::WaitUntil([this] { return fDevice.LoadLock().try_lock(); });
  else
    fDevice.LoadLock().lock();
}

TLyDeviceLoadLockGuard::~TLyDeviceLoadLockGuard() { fDevice.LoadLock().unlock(); }
