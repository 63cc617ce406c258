/*
 * Turns the listener's plug and unplug notifications into device objects and events. The listener
 * thread stores each notification and hands it to the parameterless HandleDeviceChange, either
 * directly or on the main thread, which then adds or removes under the device list's lock. When
 * the list does not own its devices, fUnclaimed keeps each new device alive until CreateAdapter
 * passes it to an adapter, DisposeNativeDevice drops it, or its removal does.
 */
#include "device/ios/libimobiledeviceManager.h"

#include <cctype>
#include <cstdio>

#include "device/ios/libimobiledeviceLyDevice.h"
#include "foundation/CustomDynamicLibrary.h"
#include "platform/MainThread.h"

namespace {

// Both strings go in as the two %s of AFormat, and a result longer than 1023 characters is cut
// short.
std::string Format(const char* AFormat, const std::string& AFirst, const std::string& ASecond) {
  char buffer[1024];
  std::snprintf(buffer, sizeof buffer, AFormat, AFirst.c_str(), ASecond.c_str());
  return buffer;
}

}  // namespace

TlibimobiledeviceManager::TlibimobiledeviceManager(bool ASynchronizeEvents, bool AOwnsObjects,
                                                   std::shared_ptr<IDebugLog> ADebugLog,
                                                   TlibimobiledeviceDeviceServices AServices,
                                                   std::unique_ptr<ILibiMobileDeviceApi> AApi,
                                                   std::unique_ptr<TLibPListApi> APListApi,
                                                   TlibimobiledeviceSleep ASleep)
    : fSynchronizeEvents(ASynchronizeEvents),
      flibimobiledeviceApi(AApi ? std::move(AApi) : std::make_unique<TLibiMobileDeviceApi>()),
      fLibPListApi(APListApi ? std::move(APListApi) : std::make_unique<TLibPListApi>()),
      fDeviceList(std::make_unique<TlibimobiledeviceDeviceList>(AOwnsObjects)),
      fDebugLog(std::move(ADebugLog)),
      fServices(std::move(AServices)),
      fSleep(std::move(ASleep)) {
  // The listener gets the binding as a raw pointer, so it must not outlive flibimobiledeviceApi,
  // which the destructor ensures by resetting it first.
  fDeviceListener = std::make_unique<TlibimobiledeviceDeviceListener>(flibimobiledeviceApi.get(), fDebugLog);
  // Registered under this, the key the destructor unregisters with.
  fDeviceListener->RegisterForNotify({this, [this](const std::string& AUdid, TlibimobiledeviceState AState) {
                                        HandleDeviceChange(AUdid, AState);
                                      }});
}

// Order matters: no notification may reach HandleDeviceChange once the device list or fUnclaimed
// is gone, so the listener is unregistered and destroyed first.
TlibimobiledeviceManager::~TlibimobiledeviceManager() {
  fDeviceListener->UnregisterForNotify(this);
  fDeviceListener.reset();  // stops listening first
  fDeviceList.reset();
  fUnclaimed.clear();
}

// For example "00008030-001A" passes, while "" and "../x" fail; the '.' and '/' in the last one
// would otherwise let a UDID climb out of a folder.
bool TlibimobiledeviceManager::IsAcceptableUdid(const std::string& AUdid) {
  if (AUdid.empty()) return false;
  for (const char c : AUdid)
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

void TlibimobiledeviceManager::LoadDependentLibraries() {
  fLibPListApi->EnsureLoaded();
  if (auto* library = dynamic_cast<TCustomDynamicLibrary*>(flibimobiledeviceApi.get()))
    library->EnsureLoaded();
  // Log level 2 becomes library level 1, 3 becomes 2, and every other level turns the library's
  // debug output off.
  const int32_t level = fDebugLog->GetDebugLoggingLevel();
  flibimobiledeviceApi->idevice_set_debug_level(level == 2 ? 1 : level == 3 ? 2 : 0);
}

void TlibimobiledeviceManager::Listen() {
  Log("Start listening for iOS device connections");
  fDeviceListener->Start();
}

void TlibimobiledeviceManager::StopListening() {
  Log("Stop listening for iOS device connections");
  fDeviceListener->Stop();
}

std::unique_ptr<TLyDevice> TlibimobiledeviceManager::CreateAdapter(
    int64_t AId, std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
    std::shared_ptr<IImageMagickProvider> AImageConverter, TlibimobiledeviceDevice* ANativeDevice) {
  // Only a device still in fUnclaimed can be handed over, and only once: after the erase a second
  // call with the same pointer throws.
  const auto it = fUnclaimed.find(ANativeDevice);
  if (it == fUnclaimed.end()) throw std::runtime_error("The iOS device is not this manager's to hand over");
  std::unique_ptr<TlibimobiledeviceDevice> native = std::move(it->second);
  fUnclaimed.erase(it);
  return std::make_unique<TlibimobiledeviceLyDevice>(AId, std::move(ATelemetryPackBuilder),
                                                     std::move(AImageConverter), std::move(native), fSleep);
}

void TlibimobiledeviceManager::DisposeNativeDevice(TlibimobiledeviceDevice* ADevice) {
  // Destroys the device if the manager still holds it; an unknown pointer is ignored.
  fUnclaimed.erase(ADevice);
}

void TlibimobiledeviceManager::HandleDeviceChange(const std::string& ADeviceUuid,
                                                  TlibimobiledeviceState AState) {
  // The library's thread: events come one after another, so the last one is this one.
  fLastDeviceChangeNotification = {ADeviceUuid, AState};
  // Without synchronising, or already on the main thread, the handling runs at once on the calling
  // thread.
  if (fSynchronizeEvents && !platform::MainThread::IsMainThread())
    platform::MainThread::Synchronize([this] { HandleDeviceChange(); });
  else
    HandleDeviceChange();
}

void TlibimobiledeviceManager::HandleDeviceChange() {
  const TlibimobiledeviceChangeNotification change = fLastDeviceChangeNotification;
  // The list stays locked through the callbacks below, so handlers run while it is held.
  std::unique_lock lock(*fDeviceList);
  if (change.NotificationType == itmdscAdd) {
    // A repeated add for a UDID already listed changes nothing and raises no event.
    if (fDeviceList->FindDeviceByUuid(change.DeviceUuid)) {
      Log(Format("[%s] iOS device insertion detected: %s, not added because it is already in the device list",
                 kClassName, change.DeviceUuid));
      return;
    }
    std::unique_ptr<TlibimobiledeviceDevice> device;
    // A UDID that fails the check never reaches the library: device stays null and takes the
    // inaccessible path below.
    if (IsAcceptableUdid(change.DeviceUuid)) {
      device = std::make_unique<TlibimobiledeviceDevice>(flibimobiledeviceApi.get(), fLibPListApi.get(),
                                                         fDebugLog, fServices, fSleep);
      device->Connection().ConnectTo(change.DeviceUuid);
    }
    if (!device || !device->Connection().Accessible()) {
      // A UDID that could not name a folder counts as a device that cannot be opened.
      Log("iOS device was detected, but is not accessible");
      device.reset();
      if (fOnInAccessibleDeviceDetected) fOnInAccessibleDeviceDetected(this);
      return;
    }
    Log(Format("[%s] iOS device added: %s", kClassName, device->GetDeviceUdid()));
    TlibimobiledeviceDevice* added = device.get();
    // An owning list takes the device itself; otherwise the list holds only the pointer and
    // fUnclaimed keeps ownership.
    if (fDeviceList->OwnsItems()) {
      fDeviceList->Add(std::move(device));
    } else {
      fDeviceList->Add(added);
      fUnclaimed[added] = std::move(device);
    }
    if (fOnDeviceAdded) fOnDeviceAdded(added);
    return;
  }
  // Every notification that is not an add is handled as a removal.
  TlibimobiledeviceDevice* device = fDeviceList->FindDeviceByUuid(change.DeviceUuid);
  if (!device) {
    Log(Format("[%s] iOS device removal detected: %s, not removed because it is not in the device list",
               kClassName, change.DeviceUuid));
    return;
  }
  Log(Format("[%s] iOS device removed: %s", kClassName, device->GetDeviceUdid()));
  // Before the event: the device may be freed once the device manager has let go of it. Loads
  // still running keep their clients; nothing here waits for them.
  device->Connection().DeviceRemoved();
  if (fOnDeviceRemoved) fOnDeviceRemoved(device);
  // From here the pointer is only compared: the callback may have freed the device.
  fDeviceList->Remove(device);
  // Not taken over by an adapter (none was made, or no one listens): it ends here.
  fUnclaimed.erase(device);
}

// Every message goes to the shared debug log; a null log is not allowed here.
void TlibimobiledeviceManager::Log(const std::string& AText) { fDebugLog->WriteLine(AText); }
