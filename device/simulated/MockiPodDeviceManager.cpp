/*
 * Turns the connection observer's drive events into simulated devices. The constructor wires the
 * observer's events to this manager. Listen fills the configurations the observer matches drives
 * against, then starts it. Each add or remove event then creates or drops a device in the list,
 * holding the list's lock around the owner's callbacks.
 */
#include "device/simulated/MockiPodDeviceManager.h"

#include <sys/stat.h>

#include <exception>

#include "device/simulated/MockiPodConfigXmlPersist.h"
#include "foundation/BasicExceptions.h"
#include "foundation/IDebugLog.h"
#include "foundation/PathUtils.h"
#include "foundation/ZtlXmlDocument.h"

namespace {
constexpr char kClassName[] = "TMockiPodDeviceManager";
}  // namespace

// Members are built in declaration order, so fConfigs exists before the observer is given it. The
// observer receives the member fDebugLog, not the moved-from parameter.
TMockiPodDeviceManager::TMockiPodDeviceManager(bool ASynchronizeEvents, std::string AConfigPath,
                                               std::shared_ptr<IDebugLog> ADebugLog,
                                               std::shared_ptr<IRemovableDiskDriveSource> ADrives)
    : fDebugLog(std::move(ADebugLog)),
      fConfigs(std::make_unique<TMockiPodConfigList>()),
      fConnectionObserver(std::make_unique<TMockiPodConnectionObserver>(ASynchronizeEvents, fConfigs.get(),
                                                                        fDebugLog, std::move(ADrives))),
      fDeviceList(std::make_unique<TMockiPodDeviceList>()),
      fConfigPath(std::move(AConfigPath)) {
  fConnectionObserver->SetOnChange([this](TRemovableDiskDetector* ASender, const std::string& APath,
                                          TRemovableDiskDetectionEventType AEventType) {
    ConnectionObserverChange(ASender, APath, AEventType);
  });
  fConnectionObserver->SetOnInitialScanComplete(
      [this](void* ASender) { ConnectionObserverInitialScanComplete(ASender); });
}

TMockiPodDeviceManager::~TMockiPodDeviceManager() {
  // The observer's thread calls into this object and reads the configurations: it goes first.
  fConnectionObserver.reset();
}

std::string TMockiPodDeviceManager::DefaultConfigPath() {
  return GetCurrentUserLocalAppDataPath() + "ZTL/Lyrabox/" + "WinFSMockiPods.xml";
}

void TMockiPodDeviceManager::Log(const std::string& AText) {
  if (fDebugLog) fDebugLog->WriteLine(AText);
}

void TMockiPodDeviceManager::Listen() {
  Log("Load mock iPod configuration");
  // Cleared before the file is read, so a missing file leaves no configurations and a reload never
  // keeps entries from an earlier Listen.
  fConfigs->Clear();
  struct stat info {};
  if (::stat(fConfigPath.c_str(), &info) == 0) {
    try {
      TZtlXmlDocument document;
      document.LoadFromFile(fConfigPath);
      TMockiPodConfigXmlPersist::Load(document, *fConfigs);
    } catch (const std::exception& E) {
      // Only std::exception is caught here; the observer still starts, with whatever the
      // configuration list holds after the failed load.
      if (fDebugLog) fDebugLog->WriteException(E, true, true);
    }
  }
  Log("Start listening for mock iPod connections");
  fConnectionObserver->Start(kPollingInterval);
}

void TMockiPodDeviceManager::StopListening() {
  Log("Stop listening for mock iPod connections");
  // The observer is stopped before the configurations it reads are cleared.
  fConnectionObserver->Stop();
  fConnectionObserver->ForgetMediaFolders();
  fConfigs->Clear();
}

void TMockiPodDeviceManager::ConnectionObserverChange(TRemovableDiskDetector*, const std::string& APath,
                                                      TRemovableDiskDetectionEventType AEventType) {
  // The lock is held through the whole handler, including the owner's callbacks. The recursive
  // mutex lets those callbacks lock the list again on this thread, and TUnlock releases it on
  // every return and on an exception.
  fDeviceList->Lock();
  struct TUnlock {
    TMockiPodDeviceList& List;
    ~TUnlock() { List.Unlock(); }
  } unlock{*fDeviceList};

  if (AEventType == ctAdd) {
    // The configuration the observer's check found on the drive: the drive is not looked at
    // again here, on the main thread.
    const TMockiPodConfig* config = fConnectionObserver->MatchedConfig(APath);
    if (!config) {
      Log("Config not found - ignoring.");
      return;
    }
    // A second add event for a path already in the list creates no second device.
    if (fDeviceList->FindDeviceByPath(APath)) {
      Log(FormatText(
          "[%s] WinFS mock device insertion detected at: %s, not added because it is already in the device list",
          kClassName, APath.c_str()));
      return;
    }
    Log(FormatText("[%s] WinFS mock device added at: %s", kClassName, APath.c_str()));
    auto device = std::make_shared<TMockiPodDevice>(*config, APath);
    fDeviceList->Add(device);
    if (fOnDeviceAdded) fOnDeviceAdded(device);
    return;
  }

  // Any event that is not ctAdd is taken as a removal.
  TMockiPodDevice* device = fDeviceList->FindDeviceByPath(APath);
  if (!device) {
    Log(FormatText(
        "[%s] WinFS mock device removal detected at: %s, not removed because it is not in the device list",
        kClassName, APath.c_str()));
    return;
  }
  Log(FormatText("[%s] WinFS mock device removed at: %s", kClassName, APath.c_str()));
  // The callback runs while the list still holds its share, so the pointer stays valid; after
  // Remove the device lives on only through whoever took it when it was added.
  if (fOnDeviceRemoved) fOnDeviceRemoved(device);
  fDeviceList->Remove(device);
}

void TMockiPodDeviceManager::ConnectionObserverInitialScanComplete(void* ASender) {
  if (fOnInitialScanComplete) fOnInitialScanComplete(ASender);
}
