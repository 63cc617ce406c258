#pragma once
// The iOS visual voicemail (voicemail.db, kept in the device backup) and the audio file of each
// voicemail, found through the backup's file map.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/IiOSBackupDevice.h"
#include "foundation/IDebugLog.h"
#include "foundation/LyProgress.h"
#include "model/LyDeviceLoader.h"
#include "model/LyVoicemail.h"
#include "platform/DateTimeUtils.h"
#include "readers/SqlLiteDb.h"
#include "readers/personal/BackupContentLoad.h"

class TLyDevice;

struct TVoiceMailiOS7 {
  int64_t RowId = 0;
  TDateTime DateCreated = 0;
  std::string SenderNumber;
  std::string CallbackNumber;
  int64_t DurationInSecs = 0;
  TDateTime DateTrashed = 0;
  TDateTime DateExpires = 0;
  int64_t Flags = 0;
  std::string LocalFilename;   // the audio file in the backup folder, or ""
  std::string DeviceFilename;  // its device path, or ""
};

class TVoiceMailDbiOS7 : public TSqlLiteDb {
 public:
  TVoiceMailDbiOS7(const std::string& AFilename, std::string ABackupFilesPath);
  // Newest first.
  void Load(std::vector<TVoiceMailiOS7>& AItems);
  static TLyVoicemailStatus StatusFromFlags(int64_t AFlags);

 private:
  std::string fBackupFilesPath;
};

class TVoicemailLoader {
 public:
  TVoicemailLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog)
      : fDevice(ADevice), fDebugLog(std::move(ADebugLog)) {}
  // AResolve, when given, turns an audio file of the backup into the file the model points at.
  void Load(const std::string& AVoicemailDbFilename, const std::string& AFilesPath, ILyProgress& AProgress,
            const std::function<std::string(const std::string&)>& AResolve = {});

 private:
  TLyDevice* fDevice;
  std::shared_ptr<IDebugLog> fDebugLog;
};

class TlibimobiledeviceVoicemailDatabaseLoader : public TiOSBackupDatabaseLoader {
 public:
  using TiOSBackupDatabaseLoader::TiOSBackupDatabaseLoader;
  void Load(const std::shared_ptr<ILyProgress>& AProgress) override;
};

class TlibimobiledeviceVoicemailDatabaseLoaderFactory final
    : public TiOSBackupDatabaseLoaderFactory<TlibimobiledeviceVoicemailDatabaseLoader> {
 public:
  using TiOSBackupDatabaseLoaderFactory::TiOSBackupDatabaseLoaderFactory;
};
