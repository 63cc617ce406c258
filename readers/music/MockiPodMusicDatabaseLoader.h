#pragma once
// The music loader of simulated devices: the device's XML music database, built from a scan of
// its media folder on the first load.

#include <memory>

#include "device/simulated/MockiPodDevice.h"
#include "foundation/IDebugLog.h"
#include "model/IMediaFileScanner.h"
#include "model/LyDevice.h"
#include "model/LyDeviceLoader.h"

class TMockiPodMusicDatabaseLoader : public TLyDeviceLoader {
 public:
  // Nothing is owned: the devices and the scanner outlive the load.
  TMockiPodMusicDatabaseLoader(TLyDevice* ALyDevice, TMockiPodDevice* ADevice,
                               std::shared_ptr<IDebugLog> ADebugLog,
                               std::shared_ptr<IMediaFileScanner> AMediaFileScanner);

  // Holds the device's load lock throughout. Failures are logged by the XML database loader.
  void Load(const std::shared_ptr<ILyProgress>& AProgress) override;

 private:
  TLyDevice* fLyDevice;
  TMockiPodDevice* fDevice;
  std::shared_ptr<IDebugLog> fDebugLog;
  std::shared_ptr<IMediaFileScanner> fMediaFileScanner;
};

class TMockiPodMusicDatabaseLoaderFactory : public TLyDeviceLoaderFactory {
 public:
  TMockiPodMusicDatabaseLoaderFactory(TLyDevice* ALyDevice, TMockiPodDevice* ADevice,
                                      std::shared_ptr<IDebugLog> ADebugLog,
                                      std::shared_ptr<IMediaFileScanner> AMediaFileScanner);

  std::unique_ptr<TLyDeviceLoader> CreateLyDeviceLoader() override;

 private:
  TLyDevice* fLyDevice;
  TMockiPodDevice* fDevice;
  std::shared_ptr<IDebugLog> fDebugLog;
  std::shared_ptr<IMediaFileScanner> fMediaFileScanner;
};
