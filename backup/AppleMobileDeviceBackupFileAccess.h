#pragma once
// Local copies of device files taken out of the program's device backups: a device path is looked
// up in the backup's FileMap.plist, the backup's file is copied, or decrypted with the key cache
// fkc.plist when the backup is encrypted.
//
// The UDID names a folder, so it must be hex digits and "-" only; FileMap values and files the
// caller names must stay inside the device's folder. Both caches reload a list whose file has
// changed since it was read, and never keep the absence of a file.
//
// Plain copies under the file's short name are left in the folder of a plain backup (never of an
// encrypted one, whose files stay encrypted at rest, and never over the backup's own files).

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "device/IAppleMobileDeviceBackupFileAccess.h"
#include "foundation/IDebugLog.h"

class TPropertyList;
class TBackupFileMap;

// The program's backups root: local application data + "ZTL/Lyrabox/iOSBackups/".
std::string GetiOSBackupsRoot();
// Hex digits and "-" only, not empty.
bool IsSafeDeviceUdid(const std::string& AUdid);

class TAppleMobileDeviceBackupFileAccess : public IAppleMobileDeviceBackupFileAccess {
 public:
  // ABackupsRoot empty: GetiOSBackupsRoot().
  explicit TAppleMobileDeviceBackupFileAccess(std::shared_ptr<IDebugLog> ADebugLog,
                                              std::string ABackupsRoot = {});
  ~TAppleMobileDeviceBackupFileAccess() override;

  std::string CacheCopyOfBackupFile(const std::string& ADeviceUdid,
                                    const std::string& ADeviceFilename) override;
  bool CacheCopyOfBackupFile(const std::string& ADeviceUdid, const std::string& ADeviceFilename,
                             const std::string& ALocalFilename) override;
  bool Extract(const std::string& ADeviceUdid, const std::string& AFilenameInBackup,
               const std::string& ALocalFilename) override;
  TMultiCastEvent<>& GetOnDestroying() override { return fOnDestroying; }

  // 0: unknown (no Manifest.plist or no "IsEncrypted"), 1: encrypted, 2: plain.
  int GetBackupEncryptionState(const std::string& ADeviceUdid);
  // The device's folder with "/"; empty for an unsafe UDID.
  std::string GetDeviceBackupPath(const std::string& ADeviceUdid) const;
  // The backup's file for a device path, or empty.
  std::string GetFileInBackup(const std::string& ADeviceUdid, const std::string& ADeviceFilename);

 private:
  template <typename T>
  struct TCachedList {
    std::shared_ptr<const T> List;
    int64_t ModifiedNs = 0;
    int64_t Size = 0;
    uint64_t Inode = 0;
  };
  template <typename T>
  using TCache = std::map<std::string, TCachedList<T>>;

  // The device's list from the cache, loaded (by ALoad, which may answer null for a list not to
  // use) when missing or changed; nullptr without a file.
  template <typename T, typename TLoad>
  std::shared_ptr<const T> GetCachedList(std::shared_mutex& ALock, TCache<T>& ACache,
                                         const std::string& ADeviceUdid, const std::string& AName,
                                         TLoad ALoad);
  std::shared_ptr<const TBackupFileMap> GetFileMap(const std::string& ADeviceUdid);
  std::shared_ptr<const TPropertyList> GetFileKeyMap(const std::string& ADeviceUdid);
  // Decrypts the file id's backup file with its key cache entry into a new file beside
  // ALocalFilename and renames it into place; false without an entry or key.
  bool DecryptToFile(const std::string& ADeviceUdid, const std::string& AFileId,
                     const std::string& ALocalFilename);
  // The plain copy of AFileInBackup under its short name in the device's backup folder, made from
  // ALocalFilename unless the one there is that file already.
  void LeaveShortNameCopy(const std::string& ADeviceUdid, const std::string& ADeviceFilename,
                          const std::string& AFileInBackup, const std::string& ALocalFilename);

  std::shared_mutex fMREWSMaps;
  std::shared_mutex fMREWSKeyMaps;
  std::shared_ptr<IDebugLog> fDebugLog;
  std::string fBackupsRoot;
  TCache<TBackupFileMap> fMaps;
  TCache<TPropertyList> fFileKeyMaps;
  TMultiCastEvent<> fOnDestroying;
};
