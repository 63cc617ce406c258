#pragma once
// The voice recordings of an iOS device: Recordings.db read straight from the device's media
// file system (no backup); the audio files stay on the device.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/IDebugLog.h"
#include "foundation/LyProgress.h"
#include "model/LyDeviceLoader.h"
#include "platform/DateTimeUtils.h"
#include "readers/SqlLiteDb.h"

class TLyDevice;

struct TRecordingiOS7 {
  int64_t Id = 0;
  std::string Name;
  TDateTime DateCreated = 0;  // the local date, no time of day
  int64_t DurationInSecs = 0;
  std::string DeviceFullFilename;
};

class TRecordingsDbiOS7 : public TSqlLiteDb {
 public:
  explicit TRecordingsDbiOS7(const std::string& AFilename);
  // Newest first.
  void Load(std::vector<TRecordingiOS7>& AItems);
  // Seconds since 2001 rounded half to even, in local time, the time of day dropped.
  static TDateTime DateFromSeconds(double ASeconds);
  static int64_t RoundSeconds(double ASeconds);
};

class TRecordingsLoader {
 public:
  // Companions downloaded beside the database copy, in this order.
  static constexpr const char* kCompanions[] = {"-shm", "-wal", ".aside", ".aside-shm", ".aside-wal"};

  TRecordingsLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog)
      : fDevice(ADevice), fDebugLog(std::move(ADebugLog)) {}
  // Both paths are device paths.
  void Load(const std::string& ADbFilename, const std::string& ARecordingsPath, ILyProgress& AProgress);

 private:
  TLyDevice* fDevice;
  std::shared_ptr<IDebugLog> fDebugLog;
};

class TlibimobiledeviceRecordingDatabaseLoader : public TLyDeviceLoader {
 public:
  TlibimobiledeviceRecordingDatabaseLoader(TLyDevice* ALyDevice, std::shared_ptr<IDebugLog> ADebugLog)
      : fLyDevice(ALyDevice), fDebugLog(std::move(ADebugLog)) {}
  void Load(const std::shared_ptr<ILyProgress>& AProgress) override;

 private:
  TLyDevice* fLyDevice;
  std::shared_ptr<IDebugLog> fDebugLog;
};

class TlibimobiledeviceRecordingDatabaseLoaderFactory : public TLyDeviceLoaderFactory {
 public:
  TlibimobiledeviceRecordingDatabaseLoaderFactory(TLyDevice* ALyDevice, std::shared_ptr<IDebugLog> ADebugLog)
      : fLyDevice(ALyDevice), fDebugLog(std::move(ADebugLog)) {}
  std::unique_ptr<TLyDeviceLoader> CreateLyDeviceLoader() override {
    return std::make_unique<TlibimobiledeviceRecordingDatabaseLoader>(fLyDevice, fDebugLog);
  }

 private:
  TLyDevice* fLyDevice;
  std::shared_ptr<IDebugLog> fDebugLog;
};
