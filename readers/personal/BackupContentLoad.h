#pragma once
// The common course of the loaders whose content comes out of an iOS device backup (contacts,
// messages, voicemail, notes): under the device's load lock, make the backup when none exists
// yet, take local copies of the files wanted out of it, read them, and delete the copies
// whichever way the read ends (a decrypted copy must not stay on disk).

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/IiOSBackupDevice.h"
#include "foundation/IDebugLog.h"
#include "foundation/LyProgress.h"
#include "model/LyDeviceLoader.h"

class TLyDevice;

// The local copy of each device path in the same order; "" for a file the backup lacks.
using TBackupContentReader = std::function<void(const std::vector<std::string>& ACopies)>;

// Answers false when no backup could be had (refused, failed now or earlier): then nothing was
// read and ARead was not called. Errors of ARead pass on after the copies are gone.
bool LoadFromDeviceBackup(TLyDevice& ALyDevice, IiOSBackupDevice& ADevice, ILyProgress& AProgress,
                          const std::vector<std::string>& ADevicePaths, const TBackupContentReader& ARead);

// The same, with the device paths chosen once the backup is there.
bool LoadFromDeviceBackup(TLyDevice& ALyDevice, IiOSBackupDevice& ADevice, ILyProgress& AProgress,
                          const std::function<std::vector<std::string>()>& ADevicePaths,
                          const TBackupContentReader& ARead);

// Deletes a database copy and the companions SQLite may have left beside it.
void DeleteDatabaseCopy(const std::string& AFilename);

// Files the backup holds besides the databases (message attachments, voicemail audio): in a
// plain backup the backup's own file; in an encrypted one a decrypted copy in a folder of the
// private temporary folder per device and content kind, emptied when the loader is made.
class TBackupFileResolver {
 public:
  TBackupFileResolver(IiOSBackupDevice& ADevice, const std::string& AKind,
                      std::shared_ptr<IDebugLog> ADebugLog);
  // The file to show for ABackupFile (a file inside the backup folder); "" when it cannot be had
  // (no such file, no key): then one log line says why.
  std::string Resolve(const std::string& ABackupFile);
  bool Encrypted() const { return fEncrypted; }

  // Whether the backup in AFolder says it is encrypted (Manifest.plist).
  static bool IsBackupEncrypted(const std::string& AFolder);

 private:
  IiOSBackupDevice& fDevice;
  std::shared_ptr<IDebugLog> fDebugLog;
  bool fEncrypted = false;
  std::string fFolder;
};

// A loader of content kept in the device's backup: what it needs to reach the backup.
class TiOSBackupDatabaseLoader : public TLyDeviceLoader {
 public:
  TiOSBackupDatabaseLoader(TLyDevice* ALyDevice, IiOSBackupDevice* ADevice,
                           std::shared_ptr<IDebugLog> ADebugLog)
      : fLyDevice(ALyDevice), fDevice(ADevice), fDebugLog(std::move(ADebugLog)) {}

 protected:
  TLyDevice* fLyDevice;
  IiOSBackupDevice* fDevice;
  std::shared_ptr<IDebugLog> fDebugLog;
};

// Makes a TLoader (a TiOSBackupDatabaseLoader) per load.
template <class TLoader>
class TiOSBackupDatabaseLoaderFactory : public TLyDeviceLoaderFactory {
 public:
  TiOSBackupDatabaseLoaderFactory(TLyDevice* ALyDevice, IiOSBackupDevice* ADevice,
                                  std::shared_ptr<IDebugLog> ADebugLog)
      : fLyDevice(ALyDevice), fDevice(ADevice), fDebugLog(std::move(ADebugLog)) {}
  std::unique_ptr<TLyDeviceLoader> CreateLyDeviceLoader() override {
    return std::make_unique<TLoader>(fLyDevice, fDevice, fDebugLog);
  }

 private:
  TLyDevice* fLyDevice;
  IiOSBackupDevice* fDevice;
  std::shared_ptr<IDebugLog> fDebugLog;
};
