#pragma once
// Finds iOS devices as they are plugged in and unplugged: owns the two library bindings, the
// list of usable devices and the listener; connects each new device once and reports added,
// removed and inaccessible devices to the device manager, on the main thread when asked to.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "device/ILyDeviceKindManager.h"
#include "device/IMobileDeviceBackup.h"
#include "device/ios/LibiMobileDeviceApi.h"
#include "device/ios/libimobiledeviceDeviceList.h"
#include "device/ios/libimobiledeviceDeviceListener.h"
#include "device/plist/LibPListApi.h"
#include "foundation/IDebugLog.h"

struct TlibimobiledeviceChangeNotification {
  std::string DeviceUuid;
  TlibimobiledeviceState NotificationType = itmdscAdd;
};

using TlibimobiledeviceEvent = std::function<void(TlibimobiledeviceDevice* ADevice)>;

class TlibimobiledeviceManager : public IiOSDeviceManager {
 public:
  static constexpr char kClassName[] = "TlibimobiledeviceManager";

  // AApi / APListApi: the bindings (the installed libraries when null). AServices: what each
  // device takes from the composition root. ASleep: how devices wait between attempts.
  TlibimobiledeviceManager(bool ASynchronizeEvents, bool AOwnsObjects, std::shared_ptr<IDebugLog> ADebugLog,
                           TlibimobiledeviceDeviceServices AServices = {},
                           std::unique_ptr<ILibiMobileDeviceApi> AApi = nullptr,
                           std::unique_ptr<TLibPListApi> APListApi = nullptr,
                           TlibimobiledeviceSleep ASleep = {});
  ~TlibimobiledeviceManager() override;

  // Whether a UDID may name a device (and later a folder): hex digits and "-" only.
  static bool IsAcceptableUdid(const std::string& AUdid);

  // IiOSDeviceManager
  void LoadDependentLibraries() override;
  void Listen() override;
  void StopListening() override;
  void SetOnDeviceAdded(TDeviceEvent AValue) override { fOnDeviceAdded = std::move(AValue); }
  void SetOnDeviceRemoved(TDeviceEvent AValue) override { fOnDeviceRemoved = std::move(AValue); }
  void SetOnInaccessibleDeviceDetected(std::function<void(void* ASender)> AValue) override {
    fOnInAccessibleDeviceDetected = std::move(AValue);
  }
  std::string GetNativeId(TlibimobiledeviceDevice& ADevice) override { return ADevice.GetDeviceUdid(); }
  std::unique_ptr<TLyDevice> CreateAdapter(int64_t AId,
                                           std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
                                           std::shared_ptr<IImageMagickProvider> AImageConverter,
                                           TlibimobiledeviceDevice* ANativeDevice) override;
  void DisposeNativeDevice(TlibimobiledeviceDevice* ADevice) override;

  // The library thread's handler: the handling runs on the main thread when events are
  // synchronised (the library's thread waits meanwhile).
  void HandleDeviceChange(const std::string& ADeviceUuid, TlibimobiledeviceState AState);

  TlibimobiledeviceDeviceList& DeviceList() { return *fDeviceList; }
  TlibimobiledeviceDeviceListener& Listener() { return *fDeviceListener; }
  ILibiMobileDeviceApi* Api() { return flibimobiledeviceApi.get(); }
  TLibPListApi* PListApi() { return fLibPListApi.get(); }

 private:
  void HandleDeviceChange();
  void Log(const std::string& AText);

  bool fSynchronizeEvents;
  TlibimobiledeviceChangeNotification fLastDeviceChangeNotification;
  std::unique_ptr<ILibiMobileDeviceApi> flibimobiledeviceApi;
  std::unique_ptr<TLibPListApi> fLibPListApi;
  std::unique_ptr<TlibimobiledeviceDeviceList> fDeviceList;
  std::unique_ptr<TlibimobiledeviceDeviceListener> fDeviceListener;
  // Devices listed but not yet taken over by an adapter (when the list does not own them).
  std::map<TlibimobiledeviceDevice*, std::unique_ptr<TlibimobiledeviceDevice>> fUnclaimed;
  TDeviceEvent fOnDeviceAdded;
  TDeviceEvent fOnDeviceRemoved;
  std::function<void(void* ASender)> fOnInAccessibleDeviceDetected;
  std::shared_ptr<IDebugLog> fDebugLog;
  TlibimobiledeviceDeviceServices fServices;
  TlibimobiledeviceSleep fSleep;
};
