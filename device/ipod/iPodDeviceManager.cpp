/*
 * Bridges the drive watch to device events. The observer reports drives that hold an iPod, and
 * ConnectionObserverChange builds or finds the TiPodDevice under the list's lock, keeps the list
 * current and calls the added or removed callback. Listen and StopListening start and stop the
 * observer, and the destructor destroys the observer before the other members.
 */
#include "device/ipod/iPodDeviceManager.h"

#include "device/ipod/iPodLyDevice.h"
#include "foundation/BasicExceptions.h"
#include "foundation/IDebugLog.h"

TiPodDeviceManager::TiPodDeviceManager(bool ASynchronizeEvents, bool AOwnsObjects,
                                       std::shared_ptr<IDebugLog> ADebugLog, TiPodPlatform APlatform,
                                       std::shared_ptr<IRemovableDiskDriveSource> ADrives)
    : fDebugLog(std::move(ADebugLog)),
      fPlatform(std::move(APlatform)),
      fConnectionObserver(std::make_unique<TiPodConnectionObserver>(ASynchronizeEvents, fDebugLog,
                                                                    fPlatform.Inquiry, std::move(ADrives))),
      fDeviceList(std::make_unique<TiPodDeviceList>(AOwnsObjects)) {
  // Both callbacks capture this, so the observer must not outlive the manager.
  fConnectionObserver->SetOnChange([this](TRemovableDiskDetector* ASender, const std::string& APath,
                                          TRemovableDiskDetectionEventType AEventType) {
    ConnectionObserverChange(ASender, APath, AEventType);
  });
  fConnectionObserver->SetOnInitialScanComplete([this](void* ASender) {
    if (fOnInitialScanComplete) fOnInitialScanComplete(ASender);
  });
}

TiPodDeviceManager::~TiPodDeviceManager() {
  // The observer's thread calls into this object: it goes first.
  fConnectionObserver.reset();
}

void TiPodDeviceManager::Log(const std::string& AText) {
  if (fDebugLog) fDebugLog->WriteLine(AText);
}

void TiPodDeviceManager::Listen() {
  Log("Start listening for iPod connections");
  fConnectionObserver->Start(kPollingInterval);
}

void TiPodDeviceManager::StopListening() {
  Log("Stop listening for iPod connections");
  fConnectionObserver->Stop();
}

std::string TiPodDeviceManager::GetNativeId(TiPodDevice& ADevice) {
  return ADevice.Information().GetFireWireGuid();
}

std::unique_ptr<TLyDevice> TiPodDeviceManager::CreateAdapter(
    int64_t AId, std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
    std::shared_ptr<IImageMagickProvider> AImageConverter, TiPodDevice* ANativeDevice) {
  std::unique_ptr<TiPodDevice> native(ANativeDevice);
  try {
    return std::make_unique<TiPodLyDevice>(AId, std::move(ATelemetryPackBuilder), std::move(AImageConverter),
                                           std::move(native));
  } catch (...) {
    native.release();  // not taken over: whoever gave it keeps it
    throw;
  }
}

void TiPodDeviceManager::ConnectionObserverChange(TRemovableDiskDetector*, const std::string& APath,
                                                  TRemovableDiskDetectionEventType AEventType) {
  fDeviceList->Lock();
  // TUnlock unlocks on every return and on any exception, so the list's lock is held through the
  // whole event, callbacks included.
  struct TUnlock {
    TiPodDeviceList& List;
    ~TUnlock() { List.Unlock(); }
  } unlock{*fDeviceList};

  if (AEventType == ctAdd) {
    // A second add for a path already in the list is logged and dropped.
    if (fDeviceList->FindDeviceByPath(APath)) {
      Log(FormatText(
          "[%s] iPod insertion detected at: %s, not added because it is already in the device list",
          kClassName, APath.c_str()));
      return;
    }
    Log(FormatText("[%s] iPod added at: %s", kClassName, APath.c_str()));
    // TakeFacts hands over what the observer read when it recognised the drive, so the description
    // is not read from the disk again.
    auto device =
        std::make_unique<TiPodDevice>(APath, fDebugLog, fPlatform, fConnectionObserver->TakeFacts(APath));
    // The device is added while the unique_ptr still holds it, so if Add raises, the device is
    // freed on the way out.
    fDeviceList->Add(device.get());
    // From here the list (when it owns its devices) or the added callback's taker owns it.
    TiPodDevice* added = device.release();
    if (fOnDeviceAdded) fOnDeviceAdded(added);
    return;
  }

  // Any event other than ctAdd is handled as a removal.
  TiPodDevice* device = fDeviceList->FindDeviceByPath(APath);
  if (!device) {
    Log(FormatText("[%s] iPod removal detected at: %s, not removed because it is not in the device list",
                   kClassName, APath.c_str()));
    return;
  }
  Log(FormatText("[%s] iPod removed at: %s", kClassName, APath.c_str()));
  // The removed callback sees the device before Remove, which frees it when the list owns it.
  if (fOnDeviceRemoved) fOnDeviceRemoved(device);
  fDeviceList->Remove(device);
}
