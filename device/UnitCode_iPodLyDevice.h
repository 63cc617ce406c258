#pragma once
// A disk-mode iPod as a TLyDevice: files come from its drive, identity from its own description,
// the model from its family id, the name from its music library. Backups, applications,
// messages and the other features of iOS devices are not there.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/UnitCode_iPodDevice.h"
#include "model/UnitCode_LyDevice.h"

class TiPodLyDevice : public TLyDevice {
 public:
  // Owns ANativeDevice.
  TiPodLyDevice(int64_t AId, std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
                std::shared_ptr<IImageMagickProvider> AImageConverter, std::unique_ptr<TiPodDevice> ANativeDevice);
  ~TiPodLyDevice() override;

  TiPodDevice& NativeDevice() const { return *fNativeDevice; }

  // The model of an iPod family id; dmUnknown for any other (-1 included).
  static TLyDeviceModel ModelFromFamilyId(int AFamilyId);

  // The FireWire GUID of the description.
  std::string GetNativeId() override;
  // The music library's master playlist's name, or "iPod" when it has none; loads the library
  // first (on this thread) when it is not loaded.
  std::string GetName() override;
  // The mount point with a trailing "/".
  std::string GetRootPath() override;
  TLyDeviceModel GetModel() override;
  // The music library's files ("iTunes Library.itlp" set or iTunesDB) and the photo database.
  void FillTelemetryPack(const std::string& AFolder, std::vector<std::string>& AFiles) override;
  TLyBackupPathInfoNavigatorNode* GetBackupPathRootNavigator() override { return nullptr; }

  std::unique_ptr<TStream> CreateReadOnlyFileStream(const std::string& AFilename) override;
  void DumpFilesystemToStringList(std::vector<std::string>& AList) override;
  bool FileExists(const std::string& AFilename) override;
  bool DirectoryExists(const std::string& APath) override;
  int64_t GetFileSize(const std::string& AFilename) override;
  void MountPath(const std::string&) override {}
  int64_t GetTotalDiskSpace() override;
  int64_t GetAvailableDiskSpace() override;
  void EnumeratePath(const std::string& APath, IDirectoryEnumeratorClient& AClient) override;
  TLyPathInfo GetPathInfo(const std::string& APath) override;
  std::string ExtractFilename(const std::string& APath) override;
  std::string ExtractFileExt(const std::string& APath) override;
  void LockFilesystem() override;
  bool TryLockFilesystem() override;
  void UnlockFilesystem() override;

  void GetDeviceInfo(std::map<std::string, std::string>& AInfo) override;
  bool ExportAppIconToFile(const std::string&, const std::string&) override { return false; }
  bool RefreshBackup(const std::shared_ptr<ILyProgress>&) override { return true; }
  bool EnsureBackupExists(const std::shared_ptr<ILyProgress>&) override { return false; }
  void Eject() override;
  bool SupportsContacts() override { return false; }
  bool SupportsApplications() override { return false; }
  bool SupportsMessaging() override { return false; }
  bool SupportsVoicemail() override { return false; }
  bool SupportsNotes() override { return false; }
  bool SupportsVoiceMemosDb() override { return false; }
  bool SupportsEject() override { return true; }
  bool SupportsBackup() override { return false; }
  bool TakeDeviceScreenshot(const std::string&) override { return false; }
  TLyBackupPathInfoNavigatorNode* GetBackupPathAppRootNavigator(const std::string&) override { return nullptr; }

 protected:
  // The device path without as many leading characters as the root path has.
  std::string DoConvertPathToRelativeHostPath(const std::string& ADevicePath,
                                              const std::string& AMountPoint) override;
  // The drive's mount point: its files may be read directly.
  std::vector<std::string> GetLocalSourceFolders() override;

 private:
  std::unique_ptr<TiPodDevice> fNativeDevice;
};
