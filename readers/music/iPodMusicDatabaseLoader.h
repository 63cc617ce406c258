#pragma once
// The music loader of disk-mode iPods: the "iTunes Library.itlp" set where the iPod has that
// folder, its iTunesDB otherwise. Stored track locations become device paths under the drive's
// mount point; the file system refuses any that would lead off the drive when it is read.

#include <memory>
#include <string>

#include "device/ipod/iPodDevice.h"
#include "foundation/IDebugLog.h"
#include "model/LyDevice.h"
#include "model/LyDeviceLoader.h"

class TiPodMusicDatabaseLoader : public TLyDeviceLoader {
 public:
  // Nothing is owned: the devices outlive the load.
  TiPodMusicDatabaseLoader(TLyDevice* ALyDevice, TiPodDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog);

  // Holds the device's load lock throughout. Failures of the database readers leave by exception.
  void Load(const std::shared_ptr<ILyProgress>& AProgress) override;

  // ":iPod_Control:Music:F00:A.mp3" on the drive at "/media/ipod/" is
  // "/media/ipod/iPod_Control/Music/F00/A.mp3".
  static std::string TranslateiTunesDbLocation(const std::string& ARootPath, const std::string& ALocation);
  // "iPod_Control/Music/F00/A.mp3" likewise.
  static std::string TranslateLibraryItdbLocation(const std::string& ARootPath, const std::string& ALocation);

 private:
  bool DeviceHasLibraryItdb();
  void LoadiTunesDb(const std::shared_ptr<ILyProgress>& AProgress);
  void LoadLibraryItdb(const std::shared_ptr<ILyProgress>& AProgress);

  TLyDevice* fLyDevice;
  TiPodDevice* fDevice;
  std::shared_ptr<IDebugLog> fDebugLog;
};

class TiPodMusicDatabaseLoaderFactory : public TLyDeviceLoaderFactory {
 public:
  TiPodMusicDatabaseLoaderFactory(TLyDevice* ALyDevice, TiPodDevice* ADevice,
                                  std::shared_ptr<IDebugLog> ADebugLog);
  std::unique_ptr<TLyDeviceLoader> CreateLyDeviceLoader() override;

 private:
  TLyDevice* fLyDevice;
  TiPodDevice* fDevice;
  std::shared_ptr<IDebugLog> fDebugLog;
};
