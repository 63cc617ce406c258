#pragma once
// The photo loaders of the two device kinds that have photos, with their factories. A load copies
// no picture: it lists the camera folder and reads the photo databases; each photo's cacher
// fetches its picture later.
//
// iOS devices: the camera folder "DCIM/100APPLE/", then Photos.sqlite (iOS 5 on) or else the
// Photo Database. Disk-mode iPods: "DCIM/000APPLE/" under the drive, then the drive's Photo
// Database.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/ipod/iPodDevice.h"
#include "foundation/IDebugLog.h"
#include "model/LyDevice.h"
#include "model/LyDeviceLoader.h"
#include "readers/photos/PhotosSqlite.h"

// The product version of an iOS device as its device information reports it.
struct TiOSProductVersion {
  std::function<int32_t()> Major;
  std::function<int32_t()> Minor;
};

// Photos.sqlite with the reader the device's version calls for (the minor number is asked for
// only on iOS 8).
class TlibimobiledevicePhotosSqliteLoader : public TPhotosSqliteLoader {
 public:
  TlibimobiledevicePhotosSqliteLoader(TLyDevice* ADevice, TiOSProductVersion AVersion,
                                      std::shared_ptr<IDebugLog> ADebugLog);

 protected:
  std::unique_ptr<TPhotosDb> CreatePhotosSqliteLoader(const std::string& AFilename) override;

 private:
  TiOSProductVersion fVersion;
};

class TlibimobiledevicePhotoDatabaseLoader : public TLyDeviceLoader {
 public:
  TlibimobiledevicePhotoDatabaseLoader(TLyDevice* ALyDevice, TiOSProductVersion AVersion,
                                       std::shared_ptr<IDebugLog> ADebugLog);
  // Holds the device's load lock throughout and its file-system lock for each step on the
  // device's files.
  void Load(const std::shared_ptr<ILyProgress>& AProgress) override;

 private:
  TLyDevice* fLyDevice;  // not owned
  TiOSProductVersion fVersion;
  std::shared_ptr<IDebugLog> fDebugLog;
};

class TlibimobiledevicePhotoDatabaseLoaderFactory : public TLyDeviceLoaderFactory {
 public:
  TlibimobiledevicePhotoDatabaseLoaderFactory(TLyDevice* ALyDevice, TiOSProductVersion AVersion,
                                              std::shared_ptr<IDebugLog> ADebugLog);
  std::unique_ptr<TLyDeviceLoader> CreateLyDeviceLoader() override;

 private:
  TLyDevice* fLyDevice;
  TiOSProductVersion fVersion;
  std::shared_ptr<IDebugLog> fDebugLog;
};

class TiPodPhotoDatabaseLoader : public TLyDeviceLoader {
 public:
  // Nothing is owned; ADevice is kept but the load needs only the device's own file system.
  TiPodPhotoDatabaseLoader(TLyDevice* ALyDevice, TiPodDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog);
  // Holds the device's load lock throughout.
  void Load(const std::shared_ptr<ILyProgress>& AProgress) override;

 private:
  TLyDevice* fLyDevice;
  TiPodDevice* fDevice;
  std::shared_ptr<IDebugLog> fDebugLog;
};

class TiPodPhotoDatabaseLoaderFactory : public TLyDeviceLoaderFactory {
 public:
  TiPodPhotoDatabaseLoaderFactory(TLyDevice* ALyDevice, TiPodDevice* ADevice,
                                  std::shared_ptr<IDebugLog> ADebugLog);
  std::unique_ptr<TLyDeviceLoader> CreateLyDeviceLoader() override;

 private:
  TLyDevice* fLyDevice;
  TiPodDevice* fDevice;
  std::shared_ptr<IDebugLog> fDebugLog;
};
