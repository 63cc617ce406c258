#pragma once
// The application loader of iOS devices: the installed applications the home screen shows, each
// with its bundle identifier as the mount point of its documents.

#include <memory>

#include "device/ios/libimobiledeviceDevice.h"
#include "foundation/IDebugLog.h"
#include "model/LyDevice.h"
#include "model/LyDeviceLoader.h"

class TlibimobiledeviceApplicationsLoader : public TLyDeviceLoader {
 public:
  TlibimobiledeviceApplicationsLoader(TLyDevice* ALyDevice, TlibimobiledeviceDevice* ADevice,
                                      std::shared_ptr<IDebugLog> ADebugLog);
  // A failure to connect raises.
  void Load(const std::shared_ptr<ILyProgress>& AProgress) override;

 private:
  TLyDevice* fLyDevice;              // not owned
  TlibimobiledeviceDevice* fDevice;  // not owned
  std::shared_ptr<IDebugLog> fDebugLog;
};

class TlibimobiledeviceApplicationsLoaderFactory : public TLyDeviceLoaderFactory {
 public:
  TlibimobiledeviceApplicationsLoaderFactory(TLyDevice* ALyDevice, TlibimobiledeviceDevice* ADevice,
                                             std::shared_ptr<IDebugLog> ADebugLog)
      : fLyDevice(ALyDevice), fDevice(ADevice), fDebugLog(std::move(ADebugLog)) {}
  std::unique_ptr<TLyDeviceLoader> CreateLyDeviceLoader() override {
    return std::make_unique<TlibimobiledeviceApplicationsLoader>(fLyDevice, fDevice, fDebugLog);
  }

 private:
  TLyDevice* fLyDevice;
  TlibimobiledeviceDevice* fDevice;
  std::shared_ptr<IDebugLog> fDebugLog;
};
