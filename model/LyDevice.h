#pragma once
// The program's view of one connected device of any kind (iOS device, disk-mode iPod, simulated
// device): identity, file system, disk space, backup, eject, capability queries, screenshot and
// the eight content databases; and the list of devices the device manager keeps.
//
// Locks: the entity lock (TLySynchronizedEntity) guards the building of a diagnostic package;
// the load lock serialises the device's content loads and backups; the file-system lock
// (LockFilesystem) is taken by readers around sequences of file operations. Order: load lock,
// then entity lock, then file-system lock. Retain, release and the identifier take no lock.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/LyProgress.h"
#include "foundation/Streams.h"
#include "model/IImageMagickProvider.h"
#include "model/ITelemetryPackBuilder.h"
#include "model/LyPathInfo.h"
#include "model/LySynchronizedEntity.h"
#include "model/ObjectList.h"

class TLyDeviceDatabase;
class TLyMusicDatabase;
class TLyDeviceApplicationDatabase;
class TLyDiscoveredMediaFileInfoList;
class TLyPhotoDatabase;
class TLyContactDatabase;
class TLyChatDatabase;
class TLyVoicemailDatabase;
class TLyNoteDatabase;
class TLyRecordingDatabase;

enum TLyDeviceModel {
  dmUnknown,
  dmWinFSMock,
  dmiPhone,
  dmiPodTouch,
  dmiPad,
  dmiPodClassic,
  dmiPodShuffle,
  dmiPodShuffleStick,
  dmiPodNano,
  dmiPodNanoTallScreen,
  dmiPodNanoSquare,
  dmiPodNanoSquareTouch,
  dmiPodNanoTouch
};

// The callback of a folder listing.
class IDirectoryEnumeratorClient {
 public:
  virtual ~IDirectoryEnumeratorClient() = default;
  virtual void DirectoryFound(const std::string& AName, const std::string& AFullPath) = 0;
  virtual void FileFound(const std::string& AName, const std::string& AFullPath) = 0;
  // Whether sub-folders are to be entered.
  virtual bool GetRecurse() = 0;
  // The listing stops when this answers true.
  virtual bool Cancelled() = 0;
  // Whether an entry of this name is taken as a file without asking the device what it is (a
  // folder of thousands of pictures then costs one listing). False: the device is asked.
  virtual bool IsFileByName(const std::string& /*AName*/) { return false; }
};

// The file system of a device as the content readers reach it.
class ILyDeviceFilesystem {
 public:
  virtual ~ILyDeviceFilesystem() = default;
  // A new readable stream over a device file; the caller frees it.
  virtual std::unique_ptr<TStream> CreateReadOnlyFileStream(const std::string& AFilename) = 0;
  // Copies a device file to a file on the computer (no progress shown).
  virtual void DownloadFile(const std::string& ASource, const std::string& ADest) = 0;
  virtual void DumpFilesystemToStringList(std::vector<std::string>& AList) = 0;
  virtual bool FileExists(const std::string& AFilename) = 0;
  virtual bool DirectoryExists(const std::string& APath) = 0;
  virtual int64_t GetFileSize(const std::string& AFilename) = 0;
  // Makes the part of the file system named by APath the current one (for iOS devices an
  // application's bundle identifier, or empty for the media area).
  virtual void MountPath(const std::string& APath) = 0;
  virtual int64_t GetTotalDiskSpace() = 0;
  virtual int64_t GetAvailableDiskSpace() = 0;
  virtual void EnumeratePath(const std::string& APath, IDirectoryEnumeratorClient& AClient) = 0;
  virtual TLyPathInfo GetPathInfo(const std::string& APath) = 0;
  // Last path element in the device's path convention.
  virtual std::string ExtractFilename(const std::string& APath) = 0;
  // Extension of the last element, with its dot.
  virtual std::string ExtractFileExt(const std::string& APath) = 0;
  // The device path as a relative path on the computer ("/"-separated), to be appended to a
  // chosen target folder; it never leads out of that folder.
  virtual std::string ConvertPathToRelativeHostPath(const std::string& ADevicePath,
                                                    const std::string& AMountPoint) = 0;
  // The device's file-system lock, re-entrant for its holder.
  virtual void LockFilesystem() = 0;
  virtual void UnlockFilesystem() = 0;
  // Takes the lock only when it is free (or already held by the caller); the main thread uses
  // it, pumping, because a worker may hold the lock while it waits for the main thread. A kind
  // that cannot tell waits for the lock.
  virtual bool TryLockFilesystem() {
    LockFilesystem();
    return true;
  }
};

// Holds a device file system's lock for a scope; nothing without a file system.
class TLyFilesystemLockGuard {
 public:
  explicit TLyFilesystemLockGuard(ILyDeviceFilesystem* AFilesystem) : fFilesystem(AFilesystem) {
    if (fFilesystem) fFilesystem->LockFilesystem();
  }
  // Takes over a lock the caller already holds (a try-lock that pumps main-thread calls, say).
  TLyFilesystemLockGuard(ILyDeviceFilesystem* AFilesystem, std::adopt_lock_t) : fFilesystem(AFilesystem) {}
  ~TLyFilesystemLockGuard() {
    if (fFilesystem) fFilesystem->UnlockFilesystem();
  }
  TLyFilesystemLockGuard(const TLyFilesystemLockGuard&) = delete;
  TLyFilesystemLockGuard& operator=(const TLyFilesystemLockGuard&) = delete;

 private:
  ILyDeviceFilesystem* fFilesystem;
};

// Raised when a path that came from a device would not stay inside the folder it is meant for.
class ELyUnsafeDevicePath : public std::runtime_error {
 public:
  explicit ELyUnsafeDevicePath(const std::string& APath);
};

class TLyDevice : public TLySynchronizedEntity, public ILyDeviceFilesystem {
 public:
  // Chunk of stream copies, and the unit of their progress.
  static constexpr int64_t kCopyBufferSize = 61440;

  TLyDevice(int64_t AId, std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
            std::shared_ptr<IImageMagickProvider> AImageConverter);
  // Stops the databases' running loads (waiting for them) before freeing anything.
  ~TLyDevice() override;

  // Asks every running load of the device's databases to stop and waits until their loaders
  // have ended (on the main thread, pending main-thread calls run meanwhile). A device kind
  // calls it first in its destructor, before it frees what its loaders use.
  void CancelLoadsAndWait();

  // Identity and description. GetNativeId is unique within a device list.
  int64_t GetId() const { return fId; }
  virtual std::string GetNativeId() = 0;
  virtual std::string GetName() = 0;
  // Device paths begin with it ("/" or a mount point).
  virtual std::string GetRootPath() = 0;
  // Where a device file can be read in place on this computer (a simulated device's files are
  // local files); empty when it must be copied first, as for every device kind by default.
  virtual std::string LocalFilePath(const std::string& /*ADevicePath*/) { return {}; }
  virtual TLyDeviceModel GetModel() = 0;

  // Copies device-specific diagnostic files into AFolder (ending with "/") and lists them.
  virtual void FillTelemetryPack(const std::string& AFolder, std::vector<std::string>& AFiles) = 0;
  // Root of the navigable backup tree, or nullptr when the device kind has no backup. The device
  // keeps it.
  virtual TLyBackupPathInfoNavigatorNode* GetBackupPathRootNavigator() = 0;
  // Back to the just-connected state: every database not loaded and empty, the backup tree
  // cleared. Waits for running loads to stop.
  virtual void ReInitialize();

  // ILyDeviceFilesystem: each device kind implements the file operations.
  void DownloadFile(const std::string& ASource, const std::string& ADest) override;
  // Not virtual any more: the device kind's conversion is checked here, because the result is
  // appended to a folder on the computer.
  std::string ConvertPathToRelativeHostPath(const std::string& ADevicePath,
                                            const std::string& AMountPoint) final;

  // Clears AInfo and fills it with the device's properties.
  virtual void GetDeviceInfo(std::map<std::string, std::string>& AInfo) = 0;
  // Writes an installed application's icon to a file; false when not possible.
  virtual bool ExportAppIconToFile(const std::string& ABundleId, const std::string& AFilename) = 0;
  // Makes or refreshes the device's full backup; false on failure.
  virtual bool RefreshBackup(const std::shared_ptr<ILyProgress>& AProgress) = 0;
  // Refreshes the backup when one is needed, else answers whether the backup folder exists.
  virtual bool EnsureBackupExists(const std::shared_ptr<ILyProgress>& AProgress) = 0;
  virtual void Eject() = 0;
  virtual bool SupportsContacts() = 0;
  virtual bool SupportsApplications() = 0;
  virtual bool SupportsMessaging() = 0;
  virtual bool SupportsVoicemail() = 0;
  virtual bool SupportsNotes() = 0;
  virtual bool SupportsVoiceMemosDb() = 0;
  virtual bool SupportsEject() = 0;
  virtual bool SupportsBackup() = 0;
  // Writes a screenshot to a file; false when not possible.
  virtual bool TakeDeviceScreenshot(const std::string& AFilename) = 0;
  // Root of the backup tree of one application's data container, or nullptr.
  virtual TLyBackupPathInfoNavigatorNode* GetBackupPathAppRootNavigator(
      const std::string& ABackupContainer) = 0;

  // Manual retain count: views and the device manager hold the device; a removed device is freed
  // once the count is 0. Never below 0.
  void RetainDevice();
  void ReleaseDevice();
  int32_t ReferenceCount() const;
  // Set by the device manager when the device goes away (unplugged, its drive gone); work still
  // holding the device stops at its next item instead of failing at each of the rest.
  void MarkDisconnected() { fDisconnected.store(true, std::memory_order_release); }
  bool Disconnected() const { return fDisconnected.load(std::memory_order_acquire); }

  // Serialises the device's content loads and backups; apart from the entity lock, so reading
  // the identifier or the retain count never waits for a load. A holder may be waiting for the
  // main thread, so the main thread only ever try_locks it.
  std::recursive_mutex& LoadLock() { return fLoadLock; }

  // Copies ASource to a file on the computer, replacing ADest only when the copy is complete: a
  // failed or cancelled download leaves no partial file (and an existing ADest as it was). The
  // source is read straight from the computer when it is a file inside one of the device's
  // local source folders, otherwise through the device. Raises when ADest cannot be written.
  // ADestFolder, when not -1, is a descriptor of ADest's folder that the file is made and put in
  // place relative to (see TSiblingTempFile).
  void DownloadFile(const std::string& ASource, const std::string& ADest,
                    const std::shared_ptr<ILyProgress>& AProgress, int ADestFolder = -1);

  // While one lives (a transfer task's run), the device's local source folders are resolved
  // and opened once, at the first download, instead of for every file, and files below them are
  // opened relative to them. Scopes may nest and overlap.
  class TLocalSourceScope {
   public:
    explicit TLocalSourceScope(TLyDevice* ADevice);
    ~TLocalSourceScope();
    TLocalSourceScope(const TLocalSourceScope&) = delete;
    TLocalSourceScope& operator=(const TLocalSourceScope&) = delete;

   private:
    TLyDevice* fDevice;
  };

  // Copies ACount bytes (all of the source, from its start, when ACount <= 0) in chunks of
  // kCopyBufferSize, one progress step per chunk, asking Cancelled before each. A short read
  // raises. Returns the count asked for, also when cancelled.
  static int64_t CopyStream(TStream& ASource, TStream& ADest, int64_t ACount,
                            const std::shared_ptr<ILyProgress>& AProgress);

  // Builds the diagnostic package (log, device information, the kind's files) and returns the
  // path of the zip file; the temporary files are removed in any case.
  std::string BuildTelemetryPack(const std::string& ALogContentTempFile);
  // One "name = value" line per property, "\r\n" line ends.
  void DumpDeviceInfo(const std::string& AFilename);

  // AFolder + the device file's name, with the file downloaded there; empty (and nothing made)
  // when the device has no such file. AFolder ends with "/".
  std::string MakeTempCopyOfDeviceFile(const std::string& ASource, const std::string& AFolder);
  // AFolder + the local file's name, with the file copied there; empty when the file does not
  // exist. Fails when the target exists.
  std::string MakeTempCopyOfLocalFile(const std::string& AFilename, const std::string& AFolder);
  static void AddTelemetryFile(std::vector<std::string>& AFiles, const std::string& AFilename);
  static void RemoveTelemetryFiles(const std::string& AFolder, const std::vector<std::string>& AFiles);

  // The eight content databases: attached by the device manager, owned by the device.
  TLyMusicDatabase* GetMusicDatabase() const;
  TLyDeviceApplicationDatabase* GetApplicationDatabase() const;
  TLyPhotoDatabase* GetPhotoDatabase() const;
  TLyContactDatabase* GetContactDatabase() const;
  TLyChatDatabase* GetChatDatabase() const;
  TLyVoicemailDatabase* GetVoicemailDatabase() const;
  TLyNoteDatabase* GetNoteDatabase() const;
  TLyRecordingDatabase* GetRecordingDatabase() const;
  void SetMusicDatabase(std::unique_ptr<TLyMusicDatabase> ADatabase);
  void SetApplicationDatabase(std::unique_ptr<TLyDeviceApplicationDatabase> ADatabase);
  void SetPhotoDatabase(std::unique_ptr<TLyPhotoDatabase> ADatabase);
  void SetContactDatabase(std::unique_ptr<TLyContactDatabase> ADatabase);
  void SetChatDatabase(std::unique_ptr<TLyChatDatabase> ADatabase);
  void SetVoicemailDatabase(std::unique_ptr<TLyVoicemailDatabase> ADatabase);
  void SetNoteDatabase(std::unique_ptr<TLyNoteDatabase> ADatabase);
  void SetRecordingDatabase(std::unique_ptr<TLyRecordingDatabase> ADatabase);

  // The media files the last media search of the device found; owned by the device.
  TLyDiscoveredMediaFileInfoList* GetDiscoveredMediaFiles() const { return fDiscoveredMediaFiles.get(); }
  // Empties the list in one batch, so its index and view are rebuilt.
  void ClearDiscoveredMediaFiles();

  const std::shared_ptr<ITelemetryPackBuilder>& GetTelemetryPackBuilder() const {
    return fTelemetryPackBuilder;
  }
  const std::shared_ptr<IImageMagickProvider>& GetImageConverter() const { return fImageConverter; }

 protected:
  // The device kind's conversion of a device path to a relative host path: the device path
  // without the root path, separators "/" or "\". ConvertPathToRelativeHostPath checks it.
  virtual std::string DoConvertPathToRelativeHostPath(const std::string& ADevicePath,
                                                      const std::string& AMountPoint) = 0;

  // Folders on the computer (each ending with "/") whose files DownloadFile may read directly
  // instead of through the device: a simulated device's folder, a mounted disk, the device's
  // backup folder. None by default, so a path a device reports is never read as a file of the
  // computer.
  virtual std::vector<std::string> GetLocalSourceFolders();

 private:
  // A descriptor open for reading on the file APath leads to, when that file really lies inside
  // a local source folder (a symbolic link does not lead out of them); else -1. The check is made
  // on the file opened, not on the path again. ASize gets the file's size when the open learnt
  // it, else -1.
  int OpenLocalSource(const std::string& APath, int64_t& ASize);
  // The local source folders as they really are (symbolic links resolved), each ending with "/".
  std::vector<std::string> LocalSourceRoots();
  // Within a scope, the file APath leads to opened relative to the kept folder it lies below
  // (see OpenFileBeneath): a descriptor, or -1 with ADecided set when it is no regular file;
  // ADecided stays false when this way cannot tell.
  int OpenKeptLocalSource(const std::string& APath, bool& ADecided, int64_t& ASize);
  void ForgetLocalSourceRoots();
  // Copies the local file open on AHandle (taken over; ASize bytes, or asked when -1) to ADest.
  void DownloadLocalFile(const std::string& ASource, int AHandle, int64_t ASize, const std::string& ADest,
                         int ADestFolder, ILyProgress& AProgress);
  void AttachDatabase(std::unique_ptr<TLyDeviceDatabase>& AField,
                      std::unique_ptr<TLyDeviceDatabase> ADatabase);
  std::vector<TLyDeviceDatabase*> Databases() const;

  std::atomic<int32_t> fReferenceCount{0};
  std::atomic<bool> fDisconnected{false};
  const int64_t fId;
  std::recursive_mutex fLoadLock;
  std::unique_ptr<TLyDeviceDatabase> fMusicDatabase;
  std::unique_ptr<TLyDeviceDatabase> fApplicationDatabase;
  std::unique_ptr<TLyDeviceDatabase> fPhotoDatabase;
  std::unique_ptr<TLyDeviceDatabase> fContactDatabase;
  std::unique_ptr<TLyDeviceDatabase> fChatDatabase;
  std::unique_ptr<TLyDeviceDatabase> fVoicemailDatabase;
  std::unique_ptr<TLyDeviceDatabase> fNoteDatabase;
  std::unique_ptr<TLyDeviceDatabase> fRecordingDatabase;
  std::unique_ptr<TLyDiscoveredMediaFileInfoList> fDiscoveredMediaFiles;
  std::shared_ptr<ITelemetryPackBuilder> fTelemetryPackBuilder;
  std::shared_ptr<IImageMagickProvider> fImageConverter;
  std::mutex fLocalSourceLock;
  int fLocalSourceScopes = 0;
  bool fLocalSourceRootsKept = false;
  std::vector<std::string> fLocalSourceRoots;
  // While kept: a descriptor of each folder of fLocalSourceRoots (-1 where it would not open).
  std::vector<int> fLocalSourceRootHandles;
};

// Holds a device for work that may outlive the window or command that started it (a read that the
// device keeps after the user called it off): the device is not freed while the hold lives.
class TLyDeviceHold {
 public:
  explicit TLyDeviceHold(TLyDevice* ADevice) : fDevice(ADevice) { fDevice->RetainDevice(); }
  ~TLyDeviceHold() { fDevice->ReleaseDevice(); }
  TLyDeviceHold(const TLyDeviceHold&) = delete;
  TLyDeviceHold& operator=(const TLyDeviceHold&) = delete;

 private:
  TLyDevice* fDevice;
};

// Turns what a device reports as a relative path into one that stays below the folder it is
// appended to: "/" separates (a backslash is a character of a name, kept as the device has it),
// empty elements are dropped, and "." or ".." elements or a NUL raise ELyUnsafeDevicePath. The
// result is "/"-separated without a leading "/".
std::string MakeSafeRelativeHostPath(const std::string& APath);

// True when an element of the "/"-separated path is "." or "..".
bool HasDotElement(const std::string& APath);
// A location read from a file of the program's own format whose older form put "\" between its
// folders: such a location holds no "/", and its backslashes become "/". A location with a "/"
// was written in the current form, where a backslash belongs to a name, and is kept.
std::string SlashSeparatedLocation(std::string ALocation);

// Takes a device's load lock for the lifetime of the object. On the main thread it only ever
// tries the lock and keeps serving main-thread calls in between, since a holder may be waiting
// for the main thread.
class TLyDeviceLoadLockGuard {
 public:
  explicit TLyDeviceLoadLockGuard(TLyDevice& ADevice);
  ~TLyDeviceLoadLockGuard();
  TLyDeviceLoadLockGuard(const TLyDeviceLoadLockGuard&) = delete;
  TLyDeviceLoadLockGuard& operator=(const TLyDeviceLoadLockGuard&) = delete;

 private:
  TLyDevice& fDevice;
};

// The devices the device manager keeps, unique by native identifier. The list owns them.
class TLyDeviceList : public TLySynchronizedEntity {
 public:
  TLyDeviceList() = default;
  ~TLyDeviceList() override;

  // Takes the device over and returns its position; raises EListError "A device with a Native
  // Id of %s already exists." when one with its native identifier is there (AItem is left as it
  // was: the caller keeps the device then).
  int32_t Add(std::unique_ptr<TLyDevice>&& AItem);
  // Removes the device and hands it to the caller; empty when it is not in the list.
  std::unique_ptr<TLyDevice> Extract(TLyDevice* AItem);
  TLyDevice* FindByNativeId(const std::string& ANativeId);
  // Raises EListError "Item not found" when absent.
  TLyDevice* GetItemsByNativeId(const std::string& ANativeId);
  int32_t GetCount();
  // Raises EArgumentOutOfRangeException past the end.
  TLyDevice* GetItems(int32_t AIndex);

 private:
  void IndexNeeded();

  TLyObjectList<TLyDevice> fItems;
  std::unordered_map<std::string, TLyDevice*> fIndexNativeId;  // built lazily; empty = not built
};
