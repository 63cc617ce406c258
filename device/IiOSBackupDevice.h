#pragma once
// What the content loaders of backed-up content (contacts, messages, voicemail, notes) use of an
// iOS device: its identity and version, whether a backup is needed, the backup run, and cached
// copies of files inside the backup. The iOS device implements it; tests put a folder behind it.

#include <cstdint>
#include <memory>
#include <string>

#include "device/IAppleMobileDeviceBackupFileAccess.h"
#include "foundation/LyProgress.h"

class IiOSBackupDevice {
 public:
  virtual ~IiOSBackupDevice() = default;
  virtual std::string GetDeviceUdid() = 0;
  // The product version text ("15.4") and its first number.
  virtual std::string GetProductVersion() = 0;
  virtual int32_t GetProductVersionMajor() = 0;
  // False once a backup of this device failed; otherwise whether no finished backup is there.
  virtual bool BackupNeeded() = 0;
  // Backs the device up now (asking the user's consent); AProgress may be null.
  virtual bool TryBackupDevice(ILyProgress* AProgress) = 0;
  // A backup attempt failed; stays set for the life of the device object.
  virtual bool BackupFailed() = 0;
  // A temporary local copy of the backup's file for that device path ("/Library/SMS/sms.db"),
  // owned by the caller; "" when the backup has no such file.
  virtual std::string CacheCopyOfBackupFile(const std::string& ADeviceFilename) = 0;
  // The device's backup folder, with trailing "/".
  virtual std::string GetBackupPath() = 0;
  // The shared backup file access, or null when there is none (for extracting files that
  // FileMap.plist does not name, such as attachments of an encrypted backup).
  virtual std::shared_ptr<IAppleMobileDeviceBackupFileAccess> GetBackupFileAccess() = 0;
};
