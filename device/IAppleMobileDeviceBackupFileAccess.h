#pragma once
// Local copies of device files taken out of the program's device backups, decrypted on the way
// when the backup is encrypted. One shared service, called from loader and transfer threads at
// once.

#include <string>

#include "foundation/MultiCastEvents.h"

inline constexpr char IID_IAppleMobileDeviceBackupFileAccess[] = "{95F904F7-9964-4E42-AB50-72E432577C5F}";

class IAppleMobileDeviceBackupFileAccess {
 public:
  virtual ~IAppleMobileDeviceBackupFileAccess() = default;
  // A new temporary file holding the backup's copy of the device file ADeviceFilename (a device
  // path as FileMap.plist lists it, such as "/Library/SMS/sms.db"); "" when the backup has no
  // such file or it cannot be opened. The caller owns and deletes the file.
  virtual std::string CacheCopyOfBackupFile(const std::string& ADeviceUdid,
                                            const std::string& ADeviceFilename) = 0;
  // Writes that copy to ALocalFilename; also leaves a plain copy under the file's short name in
  // the device's backup folder where that folder can be written. False when the backup has no
  // such file or no key for it.
  virtual bool CacheCopyOfBackupFile(const std::string& ADeviceUdid, const std::string& ADeviceFilename,
                                     const std::string& ALocalFilename) = 0;
  // Writes a plain copy of AFilenameInBackup (a full local path inside the device's backup
  // folder, as the backup browser lists it) to ALocalFilename.
  virtual bool Extract(const std::string& ADeviceUdid, const std::string& AFilenameInBackup,
                       const std::string& ALocalFilename) = 0;
  // Raised with the service as sender when it is destroyed, before it frees anything.
  virtual TMultiCastEvent<>& GetOnDestroying() = 0;
};
