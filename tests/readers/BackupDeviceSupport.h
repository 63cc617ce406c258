#pragma once
// An iOS device for the backed-up content loaders' tests: its backup is a folder the test writes
// with the backup fixture builder, read through the program's own backup file access.

#include <cstdlib>
#include <memory>
#include <string>

#include "backup/AppleMobileDeviceBackupFileAccess.h"
#include "backup/fixtures/BackupBuilder.h"
#include "device/IiOSBackupDevice.h"
#include "platform/TempFiles.h"
#include "support/TestDoubles.h"

namespace readertests {

class TFolderBackupDevice : public IiOSBackupDevice {
 public:
  static constexpr char kUdid[] = "00008030-001a2b3c4d5e802e";

  TFolderBackupDevice()
      : fRoot(platform::Temp::CreateTempFolder("backups")),
        fAccess(std::make_shared<TAppleMobileDeviceBackupFileAccess>(std::make_shared<TRecordingDebugLog>(),
                                                                     fRoot)) {}

  // The device folder the builder writes into.
  std::string Folder() const { return fRoot + kUdid + "/"; }

  std::string GetDeviceUdid() override { return kUdid; }
  std::string GetProductVersion() override { return Version; }
  int32_t GetProductVersionMajor() override { return std::atoi(Version.c_str()); }
  bool BackupNeeded() override { return !Failed && Needed; }
  bool TryBackupDevice(ILyProgress*) override {
    ++Backups;
    if (!BackupSucceeds) {
      Failed = true;
      return false;
    }
    Needed = false;
    return true;
  }
  bool BackupFailed() override { return Failed; }
  std::string CacheCopyOfBackupFile(const std::string& ADeviceFilename) override {
    return fAccess->CacheCopyOfBackupFile(kUdid, ADeviceFilename);
  }
  std::string GetBackupPath() override { return Folder(); }
  std::shared_ptr<IAppleMobileDeviceBackupFileAccess> GetBackupFileAccess() override { return fAccess; }

  std::string Version = "15.4";
  bool Needed = false;
  bool BackupSucceeds = true;
  bool Failed = false;
  int Backups = 0;

 private:
  std::string fRoot;
  std::shared_ptr<TAppleMobileDeviceBackupFileAccess> fAccess;
};

}  // namespace readertests
