#pragma once
// Finds the simulated devices of the list file "WinFSMockiPods.xml" and announces each one when
// the drive holding its media folder is present, and again when that drive goes away.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/simulated/MockiPodConfigList.h"
#include "device/simulated/MockiPodConnectionObserver.h"
#include "device/simulated/MockiPodDevice.h"
#include "device/simulated/MockiPodDeviceList.h"

class IDebugLog;

using TMockiPodDeviceEvent = std::function<void(TMockiPodDevice* ADevice)>;
// The taker shares the new device with the manager's list.
using TMockiPodDeviceAddedEvent = std::function<void(const std::shared_ptr<TMockiPodDevice>& ADevice)>;

class TMockiPodDeviceManager {
 public:
  static constexpr int32_t kPollingInterval = 250;  // milliseconds

  // AConfigPath: the list file. ADrives: where the drives come from, the system's mount table
  // when null.
  TMockiPodDeviceManager(bool ASynchronizeEvents, std::string AConfigPath,
                         std::shared_ptr<IDebugLog> ADebugLog,
                         std::shared_ptr<IRemovableDiskDriveSource> ADrives = nullptr);
  ~TMockiPodDeviceManager();
  TMockiPodDeviceManager(const TMockiPodDeviceManager&) = delete;
  TMockiPodDeviceManager& operator=(const TMockiPodDeviceManager&) = delete;

  // The list file in the user's local application data folder ("ZTL/Lyrabox/WinFSMockiPods.xml").
  static std::string DefaultConfigPath();

  // Reads the list file again (a missing file means no devices, an unreadable one is logged)
  // and starts watching the drives.
  void Listen();
  // Stops watching and forgets the configurations; devices already announced stay.
  void StopListening();

  void SetOnDeviceAdded(TMockiPodDeviceAddedEvent AValue) { fOnDeviceAdded = std::move(AValue); }
  void SetOnDeviceRemoved(TMockiPodDeviceEvent AValue) { fOnDeviceRemoved = std::move(AValue); }
  void SetOnInitialScanComplete(TRemovableDiskNotifyEvent AValue) {
    fOnInitialScanComplete = std::move(AValue);
  }

  TMockiPodDeviceList& DeviceList() { return *fDeviceList; }
  TMockiPodConfigList& Configs() { return *fConfigs; }
  const std::string& ConfigPath() const { return fConfigPath; }

 private:
  // Where the observer delivers (the main thread when events are synchronised).
  void ConnectionObserverChange(TRemovableDiskDetector* ASender, const std::string& APath,
                                TRemovableDiskDetectionEventType AEventType);
  void ConnectionObserverInitialScanComplete(void* ASender);
  void Log(const std::string& AText);

  std::shared_ptr<IDebugLog> fDebugLog;
  std::unique_ptr<TMockiPodConfigList> fConfigs;
  std::unique_ptr<TMockiPodConnectionObserver> fConnectionObserver;
  std::unique_ptr<TMockiPodDeviceList> fDeviceList;
  std::string fConfigPath;
  TMockiPodDeviceAddedEvent fOnDeviceAdded;
  TMockiPodDeviceEvent fOnDeviceRemoved;
  TRemovableDiskNotifyEvent fOnInitialScanComplete;
};
