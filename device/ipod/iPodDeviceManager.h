#pragma once
// Finds disk-mode iPods among the computer's drives and announces each one when its drive
// appears, and again when it goes away.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/ILyDeviceKindManager.h"
#include "device/ipod/iPodConnectionObserver.h"
#include "device/ipod/iPodDevice.h"
#include "device/ipod/iPodDeviceList.h"

class IDebugLog;

class TiPodDeviceManager : public IiPodDeviceManager {
 public:
  static constexpr int32_t kPollingInterval = 250;  // milliseconds
  static constexpr char kClassName[] = "TiPodDeviceManager";

  // AOwnsObjects: whether the manager's device list frees the devices (the device manager asks
  // for a list that does not: each adapter owns its device). APlatform: how disks are asked and
  // ejected; ADrives: where the drives come from, the system's mount table when null.
  TiPodDeviceManager(bool ASynchronizeEvents, bool AOwnsObjects, std::shared_ptr<IDebugLog> ADebugLog,
                     TiPodPlatform APlatform, std::shared_ptr<IRemovableDiskDriveSource> ADrives = nullptr);
  ~TiPodDeviceManager() override;
  TiPodDeviceManager(const TiPodDeviceManager&) = delete;
  TiPodDeviceManager& operator=(const TiPodDeviceManager&) = delete;

  void Listen() override;
  void StopListening() override;
  void SetOnDeviceAdded(TDeviceEvent AValue) override { fOnDeviceAdded = std::move(AValue); }
  void SetOnDeviceRemoved(TDeviceEvent AValue) override { fOnDeviceRemoved = std::move(AValue); }
  void SetOnInitialScanComplete(std::function<void(void* ASender)> AValue) override {
    fOnInitialScanComplete = std::move(AValue);
  }
  std::string GetNativeId(TiPodDevice& ADevice) override;
  std::unique_ptr<TLyDevice> CreateAdapter(int64_t AId,
                                           std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
                                           std::shared_ptr<IImageMagickProvider> AImageConverter,
                                           TiPodDevice* ANativeDevice) override;
  void DisposeNativeDevice(TiPodDevice* ADevice) override { delete ADevice; }

  TiPodDeviceList& DeviceList() { return *fDeviceList; }

 private:
  // Where the observer delivers (the main thread when events are synchronised).
  void ConnectionObserverChange(TRemovableDiskDetector* ASender, const std::string& APath,
                                TRemovableDiskDetectionEventType AEventType);
  void Log(const std::string& AText);

  std::shared_ptr<IDebugLog> fDebugLog;
  TiPodPlatform fPlatform;
  std::unique_ptr<TiPodConnectionObserver> fConnectionObserver;
  std::unique_ptr<TiPodDeviceList> fDeviceList;
  TDeviceEvent fOnDeviceAdded;
  TDeviceEvent fOnDeviceRemoved;
  std::function<void(void* ASender)> fOnInitialScanComplete;
};
