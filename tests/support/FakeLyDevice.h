#pragma once
// A small device for tests: its file system is a private temporary folder, its paths are
// "/"-separated and begin with "/" (like an iOS device's media area). Tests put files on it with
// AddFile and read what the program did through LocalPathOf.
//
// It has no backup, no applications, no screenshot and cannot be ejected: those operations
// answer false or nothing, as a device kind without them would.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/LyDevice.h"

class TFakeLyDevice : public TLyDevice {
 public:
  explicit TFakeLyDevice(std::string ANativeId = "fake-device-0001", std::string AName = "Fake Device",
                         int64_t AId = 1,
                         std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder = nullptr,
                         std::shared_ptr<IImageMagickProvider> AImageConverter = nullptr);
  ~TFakeLyDevice() override;

  // --- Setting the device up ---
  // Writes a file on the device (folders made as needed) and returns its local path.
  std::string AddFile(const std::string& ADevicePath, const std::string& AContent);
  void AddFolder(const std::string& ADevicePath);
  // Where a device path lives on the computer; raises for a path with "." or ".." elements.
  std::string LocalPathOf(const std::string& ADevicePath) const;
  // The folder that holds the device's files, with a trailing "/".
  const std::string& StorageFolder() const { return fStorage; }
  void SetDeviceInfo(std::map<std::string, std::string> AInfo) { fDeviceInfo = std::move(AInfo); }
  // Device files FillTelemetryPack copies into a diagnostic package (missing ones are skipped).
  void SetTelemetryFiles(std::vector<std::string> ADevicePaths) { fTelemetryFiles = std::move(ADevicePaths); }
  // Folders on the computer whose files downloads may read directly.
  void SetLocalSourceFolders(std::vector<std::string> AFolders) { fLocalSourceFolders = std::move(AFolders); }
  // Streams opened from now on raise EReadError once they have delivered this many bytes
  // (negative: never).
  void SetReadFailureAfter(int64_t ABytes) { fReadFailureAfter = ABytes; }
  void SetBackupRoot(std::unique_ptr<TLyBackupPathInfoNavigatorNode> ARoot) {
    fBackupRoot = std::move(ARoot);
  }
  // What the device answers to the Supports... queries (nothing optional by default).
  struct TSupports {
    bool Contacts = false, Applications = false, Messaging = false, Voicemail = false, Notes = false,
         VoiceMemosDb = false, Backup = false;
  };
  void SetSupports(const TSupports& AValue) { fSupports = AValue; }
  void SetModel(TLyDeviceModel AValue) { fModel = AValue; }
  // Answer of EnsureBackupExists, and a hook that runs inside it (on the caller's thread).
  void SetEnsureBackup(bool AResult, std::function<void()> AHook = {}) {
    fEnsureBackupResult = AResult;
    fEnsureBackupHook = std::move(AHook);
  }

  // --- What the program did ---
  int32_t StreamsOpened() const { return fStreamsOpened.load(); }
  const std::string& MountedPath() const { return fMountedPath; }

  // --- TLyDevice ---
  std::string GetNativeId() override { return fNativeId; }
  std::string GetName() override { return fName; }
  std::string GetRootPath() override { return "/"; }
  TLyDeviceModel GetModel() override { return fModel; }
  void FillTelemetryPack(const std::string& AFolder, std::vector<std::string>& AFiles) override;
  TLyBackupPathInfoNavigatorNode* GetBackupPathRootNavigator() override { return fBackupRoot.get(); }
  std::unique_ptr<TStream> CreateReadOnlyFileStream(const std::string& AFilename) override;
  void DumpFilesystemToStringList(std::vector<std::string>& AList) override;
  bool FileExists(const std::string& AFilename) override;
  bool DirectoryExists(const std::string& APath) override;
  int64_t GetFileSize(const std::string& AFilename) override;
  void MountPath(const std::string& APath) override { fMountedPath = APath; }
  int64_t GetTotalDiskSpace() override { return 16LL * 1024 * 1024 * 1024; }
  int64_t GetAvailableDiskSpace() override { return 8LL * 1024 * 1024 * 1024; }
  void EnumeratePath(const std::string& APath, IDirectoryEnumeratorClient& AClient) override;
  TLyPathInfo GetPathInfo(const std::string& APath) override;
  std::string ExtractFilename(const std::string& APath) override;
  std::string ExtractFileExt(const std::string& APath) override;
  void LockFilesystem() override { fFilesystemLock.lock(); }
  void UnlockFilesystem() override { fFilesystemLock.unlock(); }
  bool TryLockFilesystem() override { return fFilesystemLock.try_lock(); }
  void GetDeviceInfo(std::map<std::string, std::string>& AInfo) override { AInfo = fDeviceInfo; }
  // Writes the icon set for the bundle identifier; false when there is none.
  bool ExportAppIconToFile(const std::string& ABundleId, const std::string& AFilename) override;
  void SetAppIcon(const std::string& ABundleId, std::string ABytes) {
    fAppIcons[ABundleId] = std::move(ABytes);
  }
  bool RefreshBackup(const std::shared_ptr<ILyProgress>&) override { return false; }
  bool EnsureBackupExists(const std::shared_ptr<ILyProgress>&) override {
    if (fEnsureBackupHook) fEnsureBackupHook();
    return fEnsureBackupResult;
  }
  void Eject() override {}
  bool SupportsContacts() override { return fSupports.Contacts; }
  bool SupportsApplications() override { return fSupports.Applications; }
  bool SupportsMessaging() override { return fSupports.Messaging; }
  bool SupportsVoicemail() override { return fSupports.Voicemail; }
  bool SupportsNotes() override { return fSupports.Notes; }
  bool SupportsVoiceMemosDb() override { return fSupports.VoiceMemosDb; }
  bool SupportsEject() override { return false; }
  bool SupportsBackup() override { return fSupports.Backup; }
  bool TakeDeviceScreenshot(const std::string&) override { return false; }
  TLyBackupPathInfoNavigatorNode* GetBackupPathAppRootNavigator(const std::string&) override {
    return nullptr;
  }

 protected:
  // The device path without the root "/"; an application's files go below its mount point.
  std::string DoConvertPathToRelativeHostPath(const std::string& ADevicePath,
                                              const std::string& AMountPoint) override;
  std::vector<std::string> GetLocalSourceFolders() override { return fLocalSourceFolders; }

 private:
  void Enumerate(const std::string& APath, IDirectoryEnumeratorClient& AClient);

  std::string fNativeId;
  std::string fName;
  std::string fStorage;
  std::string fMountedPath;
  std::map<std::string, std::string> fDeviceInfo;
  std::vector<std::string> fTelemetryFiles;
  std::vector<std::string> fLocalSourceFolders;
  std::atomic<int64_t> fReadFailureAfter{-1};
  std::atomic<int32_t> fStreamsOpened{0};
  std::unique_ptr<TLyBackupPathInfoNavigatorNode> fBackupRoot;
  std::recursive_mutex fFilesystemLock;
  TSupports fSupports;
  std::map<std::string, std::string> fAppIcons;
  TLyDeviceModel fModel = dmUnknown;
  bool fEnsureBackupResult = false;
  std::function<void()> fEnsureBackupHook;
};
