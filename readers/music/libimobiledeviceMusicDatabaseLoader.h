#pragma once
// The music loaders of iOS devices: the device's music database chosen by its iOS version
// (iTunesDB before iOS 3, Library.itdb on iOS 3 and 4, MediaLibrary.sqlitedb from iOS 5), then
// its ringtones; and the MediaLibrary loader that reads paths off the device's media file system.

#include <memory>
#include <string>

#include "device/IiOSBackupDevice.h"
#include "foundation/IDebugLog.h"
#include "model/IMediaFileExtractors.h"
#include "model/LyDevice.h"
#include "model/LyDeviceLoader.h"
#include "readers/music/MediaLibraryLoader.h"

// The first two numbers of a product version text ("8.4.1" -> 8, 4); a part that is missing or
// not a number gives -1.
void ParseProductVersion(const std::string& AVersion, int& AMajor, int& AMinor);

class TlibimobiledeviceMediaLibraryLoader : public TMediaLibraryLoader {
 public:
  TlibimobiledeviceMediaLibraryLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
                                      IiOSBackupDevice* ANativeDevice);

 protected:
  std::unique_ptr<TMediaLibraryBase> CreateMediaLibraryLoader(const std::string& AFilename) override;
  // "/" + base path + "/" + location.
  std::string BuildAndTranslateLocation(const std::string& ABasePath, const std::string& ALocation) override;

 private:
  IiOSBackupDevice* fNativeDevice;  // not owned
};

class TlibimobiledeviceMusicDatabaseLoader : public TLyDeviceLoader {
 public:
  static constexpr char kiTunesDbPath[] = "/iTunes_Control/iTunes/iTunesDB";
  static constexpr char kLibraryItdbFolder[] = "/iTunes_Control/iTunes/iTunes Library.itlp/";
  static constexpr char kMediaLibraryPath[] = "/iTunes_Control/iTunes/MediaLibrary.sqlitedb";
  static constexpr char kRingtonesPath[] = "/iTunes_Control/Ringtones/";

  TlibimobiledeviceMusicDatabaseLoader(TLyDevice* ALyDevice, IiOSBackupDevice* ADevice,
                                       std::shared_ptr<IDebugLog> ADebugLog,
                                       std::shared_ptr<IMediaFileTagExtractor> AExtractor);
  void Load(const std::shared_ptr<ILyProgress>& AProgress) override;

  // The iTunesDB location "iTunes_Control:Music:F01:X.mp3" (with or without a leading ":") as the
  // device path "/iTunes_Control/Music/F01/X.mp3".
  static std::string TranslateiTunesDbLocation(const std::string& ALocation);

 private:
  TLyDevice* fLyDevice;       // not owned
  IiOSBackupDevice* fDevice;  // not owned
  std::shared_ptr<IDebugLog> fDebugLog;
  std::shared_ptr<IMediaFileTagExtractor> fExtractor;
};

class TlibimobiledeviceMusicDatabaseLoaderFactory : public TLyDeviceLoaderFactory {
 public:
  TlibimobiledeviceMusicDatabaseLoaderFactory(TLyDevice* ALyDevice, IiOSBackupDevice* ADevice,
                                              std::shared_ptr<IDebugLog> ADebugLog,
                                              std::shared_ptr<IMediaFileTagExtractor> AExtractor)
      : fLyDevice(ALyDevice),
        fDevice(ADevice),
        fDebugLog(std::move(ADebugLog)),
        fExtractor(std::move(AExtractor)) {}
  std::unique_ptr<TLyDeviceLoader> CreateLyDeviceLoader() override {
    return std::make_unique<TlibimobiledeviceMusicDatabaseLoader>(fLyDevice, fDevice, fDebugLog, fExtractor);
  }

 private:
  TLyDevice* fLyDevice;
  IiOSBackupDevice* fDevice;
  std::shared_ptr<IDebugLog> fDebugLog;
  std::shared_ptr<IMediaFileTagExtractor> fExtractor;
};
