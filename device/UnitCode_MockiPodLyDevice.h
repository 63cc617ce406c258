#pragma once
// A simulated device as a TLyDevice: files come from the device's folder, identity from its
// configuration; backup, applications, messages, screenshots and eject are not there.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/UnitCode_MockiPodDevice.h"
#include "model/UnitCode_LyDevice.h"

class TMockiPodLyDevice : public TLyDevice {
 public:
  // Owns ANativeDevice. No image converter: a simulated device has no photos to convert.
  TMockiPodLyDevice(int64_t AId, std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
                    std::shared_ptr<TMockiPodDevice> ANativeDevice);
  ~TMockiPodLyDevice() override;

  TMockiPodDevice& NativeDevice() const { return *fNativeDevice; }

  // The device's GUID in braces.
  std::string GetNativeId() override;
  std::string GetName() override;
  // The device's folder (without a trailing "/"): every device path begins with it.
  std::string GetRootPath() override;
  TLyDeviceModel GetModel() override { return dmWinFSMock; }
  void FillTelemetryPack(const std::string&, std::vector<std::string>&) override {}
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

  // The five device values.
  void GetDeviceInfo(std::map<std::string, std::string>& AInfo) override;
  bool ExportAppIconToFile(const std::string&, const std::string&) override { return false; }
  // Nothing to back up: done at once.
  bool RefreshBackup(const std::shared_ptr<ILyProgress>&) override { return true; }
  bool EnsureBackupExists(const std::shared_ptr<ILyProgress>&) override { return false; }
  void Eject() override {}
  bool SupportsContacts() override { return false; }
  bool SupportsApplications() override { return false; }
  bool SupportsMessaging() override { return false; }
  bool SupportsVoicemail() override { return false; }
  bool SupportsNotes() override { return false; }
  bool SupportsVoiceMemosDb() override { return false; }
  bool SupportsEject() override { return false; }
  bool SupportsBackup() override { return false; }
  bool TakeDeviceScreenshot(const std::string&) override { return false; }
  TLyBackupPathInfoNavigatorNode* GetBackupPathAppRootNavigator(const std::string&) override {
    return nullptr;
  }

 protected:
  // The device path without the device's folder; a path outside the folder raises
  // ELyUnsafeDevicePath. The mount point plays no part.
  std::string DoConvertPathToRelativeHostPath(const std::string& ADevicePath,
                                              const std::string& AMountPoint) override;
  // The device's folder: its files may be read directly.
  std::vector<std::string> GetLocalSourceFolders() override;

 private:
  std::shared_ptr<TMockiPodDevice> fNativeDevice;
};
