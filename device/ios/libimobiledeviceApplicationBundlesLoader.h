#pragma once
// Reads an iOS device's installed applications from its installation proxy, keeps the raw
// answer in the device's "Bundles.xml" cache and turns each application into a bundle.

#include <chrono>
#include <memory>
#include <string>

#include "device/ios/LibiMobileDeviceApi.h"
#include "device/ios/libimobiledeviceApplicationBundle.h"
#include "device/ios/libimobiledeviceConnection.h"
#include "device/plist/LibPListApi.h"
#include "foundation/IDebugLog.h"

class TlibimobiledeviceApplicationBundlesLoader {
 public:
  TlibimobiledeviceApplicationBundlesLoader(TLibPListApi* APListApi, ILibiMobileDeviceApi* AApi,
                                            std::shared_ptr<IDebugLog> ADebugLog,
                                            TlibimobiledeviceConnection* AConnection,
                                            TlibimobiledeviceSleep ASleep = {});

  // Adds the device's applications to ABundles and sorts the list. A failed browse reopens the
  // connection in file mode (raising when that fails) and adds nothing.
  void Load(const std::string& ADeviceUdid, TlibimobiledeviceApplicationBundleList& ABundles);

  // The cache file of a device: local data + "ZTL/Lyrabox/Cache/Apps/<UDID>/Bundles.xml".
  static std::string CacheFilename(const std::string& ADeviceUdid);

 private:
  void ProcessAnswer(const std::string& ADeviceUdid, plist_t AAnswer,
                     TlibimobiledeviceApplicationBundleList& ABundles);

  ILibiMobileDeviceApi* fApi;                // not owned
  TlibimobiledeviceConnection* fConnection;  // not owned
  TLibPListApi* fPListApi;                   // not owned
  std::shared_ptr<IDebugLog> fDebugLog;
  TlibimobiledeviceSleep fSleep;
};
