#pragma once
// What a device read from a folder of this computer's drives is as a TLyDevice, whether the
// folder is a disk-mode iPod's mount point or a simulated device's folder: files, disk space,
// locking and the device values come from the native device and its file system; backups,
// applications, messages, screenshots and the other features of iOS devices are not there.
//
// TNative has Information() (GetAllDeviceValues), FileSystem() (the drive-folder file system)
// and DumpFilesystemToStringList. The subclass gives the identity, the root path and the path
// rules, and cancels running loads in its own destructor (they may call those).

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/drives/DriveFolderFileSystem.h"
#include "model/LyDevice.h"

// The device-neutral form of one entry of a drive-based device.
inline TLyPathInfo DriveFolderPathInfo(const TiPodPathInfo& ASource) {
  TLyPathInfo result;
  result.Name = ASource.Name;
  result.FullPath = ASource.Path;
  result.IsDirectory = ASource.IsDirectory;
  result.Size = ASource.Size;
  result.CreationDate = ASource.CreationDate;
  result.ModifiedDate = ASource.ModifiedDate;
  return result;
}

template <class TNative>
class TDriveFolderLyDevice : public TLyDevice {
 public:
  TNative& NativeDevice() const { return *fNativeDevice; }

  TLyBackupPathInfoNavigatorNode* GetBackupPathRootNavigator() override { return nullptr; }

  std::unique_ptr<TStream> CreateReadOnlyFileStream(const std::string& AFilename) override {
    return fNativeDevice->FileSystem().CreateReadOnlyStream(AFilename);
  }
  void DumpFilesystemToStringList(std::vector<std::string>& AList) override {
    fNativeDevice->DumpFilesystemToStringList(AList);
  }
  bool FileExists(const std::string& AFilename) override {
    return fNativeDevice->FileSystem().FileExists(AFilename);
  }
  bool DirectoryExists(const std::string& APath) override {
    return fNativeDevice->FileSystem().DirectoryExists(APath);
  }
  int64_t GetFileSize(const std::string& AFilename) override {
    return fNativeDevice->FileSystem().GetFileSize(AFilename);
  }
  void MountPath(const std::string&) override {}
  int64_t GetTotalDiskSpace() override { return fNativeDevice->FileSystem().GetTotalDiskSpace(); }
  int64_t GetAvailableDiskSpace() override { return fNativeDevice->FileSystem().GetAvailableDiskSpace(); }
  void EnumeratePath(const std::string& APath, IDirectoryEnumeratorClient& AClient) override {
    fNativeDevice->FileSystem().EnumeratePath(APath, AClient);
  }
  TLyPathInfo GetPathInfo(const std::string& APath) override {
    return DriveFolderPathInfo(fNativeDevice->FileSystem().GetPathInfo(APath));
  }
  std::string ExtractFilename(const std::string& APath) override {
    return TDriveFolderFileSystem::ExtractFilename(APath);
  }
  std::string ExtractFileExt(const std::string& APath) override {
    return TDriveFolderFileSystem::ExtractFileExt(APath);
  }
  void LockFilesystem() override { fNativeDevice->FileSystem().LockFilesystem(); }
  bool TryLockFilesystem() override { return fNativeDevice->FileSystem().TryLockFilesystem(); }
  void UnlockFilesystem() override { fNativeDevice->FileSystem().UnlockFilesystem(); }

  void GetDeviceInfo(std::map<std::string, std::string>& AInfo) override {
    AInfo.clear();
    fNativeDevice->Information().GetAllDeviceValues(AInfo);
  }
  bool ExportAppIconToFile(const std::string&, const std::string&) override { return false; }
  // Nothing to back up: done at once.
  bool RefreshBackup(const std::shared_ptr<ILyProgress>&) override { return true; }
  bool EnsureBackupExists(const std::shared_ptr<ILyProgress>&) override { return false; }
  bool SupportsContacts() override { return false; }
  bool SupportsApplications() override { return false; }
  bool SupportsMessaging() override { return false; }
  bool SupportsVoicemail() override { return false; }
  bool SupportsNotes() override { return false; }
  bool SupportsVoiceMemosDb() override { return false; }
  bool SupportsBackup() override { return false; }
  bool TakeDeviceScreenshot(const std::string&) override { return false; }
  TLyBackupPathInfoNavigatorNode* GetBackupPathAppRootNavigator(const std::string&) override {
    return nullptr;
  }

 protected:
  // Shares ownership of ANativeDevice; AName names the subclass in the error for a null one.
  TDriveFolderLyDevice(int64_t AId, std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
                       std::shared_ptr<IImageMagickProvider> AImageConverter,
                       std::shared_ptr<TNative> ANativeDevice, const char* AName)
      : TLyDevice(AId, std::move(ATelemetryPackBuilder), std::move(AImageConverter)),
        fNativeDevice(std::move(ANativeDevice)) {
    if (!fNativeDevice) throw std::invalid_argument(std::string(AName) + " needs its native device");
  }

 private:
  std::shared_ptr<TNative> fNativeDevice;
};
