/*
 * Manages one connection to an iOS device through an injected libimobiledevice API, in one of two
 * modes: AFC over the device's media area, or house arrest into an app's documents. Each mode
 * opens its own fixed sequence of clients and marks the connection accessible only when every
 * required step succeeds. CloseConnection frees whatever was opened. Library threads call back
 * through a TCallbackContext whose Owner pointer, guarded by its lock, is cut when the device is
 * unplugged; the clients still held are then parked in a process-wide list instead of being freed.
 */
#include "device/UnitCode_libimobiledeviceConnection.h"

#include <thread>
#include <utility>
#include <vector>

#include "platform/MainThread.h"
#include "platform/TextUtils.h"

namespace {

// What the connection of an unplugged device left behind: clients that are never released (their
// library threads may still run and call back) and the detached context those threads reach.
// Parked here for the rest of the process, not lost.
struct TAbandonedClients {
  // The library threads' user-data pointer, kept alive here so a callback that checks its Owner
  // never touches freed memory.
  std::shared_ptr<void> Context;
  // Raw client handles of mixed types, kept only so they are neither freed nor lost.
  std::vector<void*> Handles;
};
// Guards the abandoned list, which DeviceRemoved of any connection may append to.
std::mutex gAbandonedLock;

// Never destroyed: library threads may still use what it holds while the process exits.
std::vector<TAbandonedClients>& AbandonedClients() {
  // A function-local static is initialized once, in a thread-safe way, on the first call.
  static auto* const abandoned = new std::vector<TAbandonedClients>();
  return *abandoned;
}

}  // namespace

// An empty sleep function is replaced by a real thread sleep. A non-empty one is used as given, so
// a caller can substitute its own delay.
TlibimobiledeviceSleep SleepOrDefault(TlibimobiledeviceSleep ASleep) {
  if (ASleep) return ASleep;
  return [](std::chrono::milliseconds ADelay) { std::this_thread::sleep_for(ADelay); };
}

// Each name here is observed on every new notification proxy client. A name the device refuses is
// logged and skipped; it does not fail the open.
const char* const TlibimobiledeviceConnection::kObservedNotifications[22] = {
    "com.apple.itunes-client.syncCancelRequest",
    "com.apple.itunes-client.syncSuspendRequest",
    "com.apple.itunes-client.syncResumeRequest",
    "com.apple.mobile.backup.domain_changed",
    "com.apple.mobile.lockdown.phone_number_changed",
    "com.apple.mobile.lockdown.device_name_changed",
    "com.apple.mobile.lockdown.timezone_changed",
    "com.apple.mobile.lockdown.trusted_host_attached",
    "com.apple.mobile.lockdown.host_detached",
    "com.apple.mobile.lockdown.host_attached",
    "com.apple.mobile.lockdown.registration_failed",
    "com.apple.mobile.lockdown.activation_state",
    "com.apple.mobile.lockdown.brick_state",
    "com.apple.mobile.lockdown.disk_usage_changed",
    "com.apple.mobile.data_sync.domain_changed",
    "com.apple.mobile.application_installed",
    "com.apple.mobile.application_uninstalled",
    "com.apple.mobile.developer_image_mounted",
    "com.apple.springboard.attemptactivation",
    "com.apple.itdbprep.notification.didEnd",
    "com.apple.language.changed",
    "com.apple.AddressBook.PreferenceChanged",
};

TlibimobiledeviceConnection::TlibimobiledeviceConnection(ILibiMobileDeviceApi* AlibimobiledeviceApi,
                                                         TLibPListApi* AlibplistApi,
                                                         std::shared_ptr<IDebugLog> ADebugLog,
                                                         TlibimobiledeviceSleep ASleep)
    : fDebugLog(std::move(ADebugLog)),
      flibimobiledeviceApi(AlibimobiledeviceApi),
      flibplistApi(AlibplistApi),
      fOnDeviceNotification(std::make_shared<TDeviceNotificationEvent>()),
      fSleep(SleepOrDefault(std::move(ASleep))),
      fCallbackContext(std::make_unique<TCallbackContext>()) {
  // Owner points back at this object so the static callbacks can reach it. DeviceRemoved swaps in
  // a fresh context when it abandons the old one.
  fCallbackContext->Owner = this;
}

TlibimobiledeviceConnection::~TlibimobiledeviceConnection() {
  try {
    Disconnect();
  } catch (...) {
    // Releasing clients raises nothing of its own; nothing may leave a destructor.
  }
  // No client holds the context any more: Disconnect joined their threads, and the clients of an
  // unplugged device took their own context with them.
}

// -- modes --------------------------------------------------------------------------------------

void TlibimobiledeviceConnection::ConnectTo(const std::string& ADeviceUuid) {
  // Switching devices first frees every client of the previous one. A single AFC open follows,
  // without ConnectViaAfc's retries, so fAccessible tells whether it worked.
  Disconnect();
  fDeviceUuid = ADeviceUuid;
  OpenAfcConnection();
}

void TlibimobiledeviceConnection::ConnectViaAfc() {
  // A device that is gone is not asked again, ten times a second apart.
  if (Removed()) throw ElibimobiledeviceConnectionError("Unable to connect to AFC service");
  // Already open in AFC mode: nothing to do. Any other mode, or a half-open connection that is not
  // accessible, is torn down first.
  if (fAccessible && fConnectionMode == cmAfc) return;
  Disconnect();
  // Each failed attempt sleeps kConnectRetryDelay, the last one included, before the exception is
  // thrown.
  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    // Every attempt starts from a closed connection; the last failed one stays as it is.
    if (attempt > 1) CloseConnection();
    OpenAfcConnection();
    if (fAccessible) return;
    fSleep(kConnectRetryDelay);
  }
  throw ElibimobiledeviceConnectionError("Unable to connect to AFC service");
}

void TlibimobiledeviceConnection::ConnectViaHouseArrest(const std::string& AAppBundleId) {
  if (Removed()) throw ElibimobiledeviceConnectionError("Unable to connect to Application service");
  // The connection is reused only when the same app's documents are already open; a different
  // bundle id reconnects.
  if (fAccessible && fConnectionMode == cmHouseArrest && fMountPoint == AAppBundleId) return;
  Disconnect();
  // Same retry scheme as ConnectViaAfc.
  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    if (attempt > 1) CloseConnection();
    OpenHouseArrestConnection(AAppBundleId);
    if (fAccessible) return;
    fSleep(kConnectRetryDelay);
  }
  throw ElibimobiledeviceConnectionError("Unable to connect to Application service");
}

void TlibimobiledeviceConnection::Disconnect() {
  // fDeviceClient is opened first in both sequences and a failure there stops the open, so without
  // it nothing else was opened. DeviceRemoved clears it, so the abandoned clients are not freed
  // here.
  if (fDeviceClient) CloseConnection();
}

void TlibimobiledeviceConnection::CloseConnection() {
  // Service clients are freed first, then lockdown, and the device handle last, since every other
  // client was created with it.
  ILibiMobileDeviceApi& api = *flibimobiledeviceApi;
  if (fHouseArrestClient) {
    api.house_arrest_client_free(fHouseArrestClient);
    fHouseArrestClient = nullptr;
  }
  if (fInstallationProxyClient) {
    api.instproxy_client_free(fInstallationProxyClient);
    fInstallationProxyClient = nullptr;
  }
  if (fNotificationProxyClient) {
    // Joins the library's notification thread, whose handler may be waiting for the main thread:
    // the main thread keeps running its pending calls meanwhile.
    np_client_t client = fNotificationProxyClient;
    // Cleared before freeing so the field never holds a handle that is being released.
    fNotificationProxyClient = nullptr;
    if (platform::MainThread::IsMainThread()) {
      // The lambda copies client and refers to api, which outlives the join below.
      std::thread freeing([&api, client] { api.np_client_free(client); });
      platform::MainThread::JoinPumping(freeing);
    } else {
      api.np_client_free(client);
    }
  }
  if (fAfcClient) {
    api.afc_client_free(fAfcClient);
    fAfcClient = nullptr;
  }
  if (fSysLogClient) {
    // Stopped exactly when a capture was started, whatever the logging level is by now.
    if (fSysLogCapturing) api.syslog_relay_stop_capture(fSysLogClient);
    api.syslog_relay_client_free(fSysLogClient);
    fSysLogClient = nullptr;
  }
  // Reset even when there was no syslog client, so the next open starts without a capture.
  fSysLogCapturing = false;
  if (fSpringboardServicesClient) {
    api.sbservices_client_free(fSpringboardServicesClient);
    fSpringboardServicesClient = nullptr;
  }
  if (fScreenshotClient) {
    api.screenshotr_client_free(fScreenshotClient);
    fScreenshotClient = nullptr;
  }
  if (fLockdownClient) {
    api.lockdown_client_free(fLockdownClient);
    fLockdownClient = nullptr;
  }
  if (fDeviceClient) {
    api.idevice_free(fDeviceClient);
    fDeviceClient = nullptr;
  }
  // Mode, service name and mount point are reset too, so the reuse checks in ConnectViaAfc and
  // ConnectViaHouseArrest never match a closed connection.
  fConnectionMode = cmDisconnected;
  fConnectedToService.clear();
  fMountPoint.clear();
  fAccessible = false;
}

void TlibimobiledeviceConnection::DeviceRemoved() {
  // Set first, so from now on the Connect calls refuse this device.
  fRemoved.store(true, std::memory_order_release);
  TAbandonedClients abandoned;
  // Collects every non-null client handle as void*. None is freed, since the library threads
  // behind them may still be running.
  for (void* handle : {static_cast<void*>(fDeviceClient), static_cast<void*>(fLockdownClient),
                       static_cast<void*>(fAfcClient), static_cast<void*>(fHouseArrestClient),
                       static_cast<void*>(fInstallationProxyClient),
                       static_cast<void*>(fNotificationProxyClient), static_cast<void*>(fScreenshotClient),
                       static_cast<void*>(fSpringboardServicesClient), static_cast<void*>(fSysLogClient)})
    if (handle) abandoned.Handles.push_back(handle);
  // Only the device handle is cleared, which is enough to make Disconnect, and therefore the
  // destructor, skip CloseConnection.
  fDeviceClient = nullptr;
  // Nothing was open, so the old context stays in use.
  if (abandoned.Handles.empty()) return;
  // From now on the abandoned clients' callbacks reach nothing; later opens get a new context.
  {
    // Taking the lock waits for any callback that is reading Owner, so after this block no
    // callback can reach this object.
    std::lock_guard lock(fCallbackContext->Lock);
    fCallbackContext->Owner = nullptr;
  }
  // The unique_ptr converts to shared_ptr<TCallbackContext>, then to the struct's
  // shared_ptr<void>, which keeps the typed deleter.
  abandoned.Context = std::shared_ptr<TCallbackContext>(std::move(fCallbackContext));
  fCallbackContext = std::make_unique<TCallbackContext>();
  fCallbackContext->Owner = this;
  // Appended under the global lock, since other connections may park their clients at the same
  // time.
  std::lock_guard lock(gAbandonedLock);
  AbandonedClients().push_back(std::move(abandoned));
}

TDeviceNotificationEvent::THandle TlibimobiledeviceConnection::RegisterDeviceNotificationHandler(
    TDeviceNotificationEvent::TDelegate AHandler) {
  // An empty delegate is not registered. The null handle returned is ignored by
  // UnregisterDeviceNotificationHandler.
  if (!AHandler) return nullptr;
  return fOnDeviceNotification->AddHandler(std::move(AHandler));
}

void TlibimobiledeviceConnection::UnregisterDeviceNotificationHandler(
    TDeviceNotificationEvent::THandle ARegistration) {
  if (ARegistration) fOnDeviceNotification->RemoveHandler(ARegistration);
}

// -- opening ------------------------------------------------------------------------------------

void TlibimobiledeviceConnection::StartOpen(TlibimobiledeviceConnectionMode AMode,
                                            const std::string& AServiceName, const std::string& AMountPoint) {
  // Records the target before any step runs, so a partly failed open still knows its mode and
  // CloseConnection resets it all.
  fConnectionMode = AMode;
  fConnectedToService = AServiceName;
  fMountPoint = AMountPoint;
  fAccessible = false;
}

void TlibimobiledeviceConnection::OpenAfcConnection() {
  // Each step logs and returns false on failure, and the order decides what is left open at that
  // point. fAccessible becomes true only past the last step. The screenshot step never stops the
  // open.
  StartOpen(cmAfc, kAfcServiceName, std::string());
  if (!OpenDeviceHandle()) return;
  if (!OpenSysLogRelay()) return;
  if (!OpenLockdown()) return;
  if (!OpenNotificationProxy()) return;
  if (!OpenSpringboard()) return;
  OpenScreenshots();
  if (!OpenInstallationProxy()) return;
  if (!OpenAfcClient()) return;
  fAccessible = true;
}

void TlibimobiledeviceConnection::OpenHouseArrestConnection(const std::string& AAppBundleId) {
  // Opens in a different order from AFC mode: lockdown and house arrest come first, and the AFC
  // client is made from the house arrest client instead of from a started service.
  StartOpen(cmHouseArrest, kHouseArrestServiceName, AAppBundleId);
  if (!OpenDeviceHandle()) return;
  if (!OpenLockdown()) return;
  if (!OpenHouseArrestClient(AAppBundleId)) return;
  if (!OpenSpringboard()) return;
  OpenScreenshots();
  if (!OpenSysLogRelay()) return;
  if (!OpenNotificationProxy()) return;
  if (!OpenInstallationProxy()) return;
  fAccessible = true;
}

bool TlibimobiledeviceConnection::OpenDeviceHandle() {
  const idevice_error_t status = flibimobiledeviceApi->idevice_new(&fDeviceClient, fDeviceUuid.c_str());
  if (status == IDEVICE_E_SUCCESS) return true;
  // The out-parameter is reset to null on failure, so Disconnect sees no device.
  fDeviceClient = nullptr;
  fDebugLog->WriteLineFmt("idevice_new failed: %d", static_cast<int>(status));
  return false;
}

bool TlibimobiledeviceConnection::OpenLockdown() {
  const lockdownd_error_t status =
      flibimobiledeviceApi->lockdown_client_new_with_handshake(fDeviceClient, &fLockdownClient, kClientLabel);
  if (status == LOCKDOWN_E_SUCCESS) return true;
  fLockdownClient = nullptr;
  fDebugLog->WriteLineFmt("lockdown_client_new_with_handshake failed: %d", static_cast<int>(status));
  return false;
}

// Any debug logging level above zero turns on syslog capture for the next open.
bool TlibimobiledeviceConnection::SysLogCaptureWanted() { return fDebugLog->GetDebugLoggingLevel() > 0; }

bool TlibimobiledeviceConnection::OpenSysLogRelay() {
  syslog_relay_error_t status =
      flibimobiledeviceApi->syslog_relay_client_start_service(fDeviceClient, &fSysLogClient, kClientLabel);
  if (status != SYSLOG_RELAY_E_SUCCESS) {
    fSysLogClient = nullptr;
    fDebugLog->WriteLineFmt("syslog_relay_client_start_service failed: %d", static_cast<int>(status));
    return false;
  }
  // Without capture, the relay client stays open but nothing is read from it.
  if (!SysLogCaptureWanted()) return true;
  // Drops any partial line left from a previous capture.
  fSysLogRelayBuffer.clear();
  // The callback gets the current context, so DeviceRemoved can cut it off later.
  status = flibimobiledeviceApi->syslog_relay_start_capture(fSysLogClient, &SysLogCallback,
                                                            fCallbackContext.get());
  if (status != SYSLOG_RELAY_E_SUCCESS) {
    fDebugLog->WriteLineFmt("syslog_relay_start_capture failed: %d", static_cast<int>(status));
    return false;
  }
  fSysLogCapturing = true;
  return true;
}

bool TlibimobiledeviceConnection::StartService(const char* AServiceName, const char* AStepName,
                                               lockdownd_service_descriptor_t& AService) {
  // Cleared both before and after the call, so a false return always leaves a null descriptor and
  // no caller frees a stale one.
  AService = nullptr;
  const lockdownd_error_t status =
      flibimobiledeviceApi->lockdown_start_service(fLockdownClient, AServiceName, &AService);
  if (status == LOCKDOWN_E_SUCCESS) return true;
  AService = nullptr;
  fDebugLog->WriteLineFmt("lockdown_start_service failed (%s): %d", AStepName, static_cast<int>(status));
  return false;
}

bool TlibimobiledeviceConnection::OpenNotificationProxy() {
  lockdownd_service_descriptor_t service = nullptr;
  if (!StartService(kNotificationProxyServiceName, "NP", service)) return false;
  np_error_t status = flibimobiledeviceApi->np_client_new(fDeviceClient, service, &fNotificationProxyClient);
  // The descriptor is freed right after the client call, whether or not that call succeeded.
  flibimobiledeviceApi->lockdown_service_descriptor_free(service);
  if (status != NP_E_SUCCESS) {
    fNotificationProxyClient = nullptr;
    fDebugLog->WriteLineFmt("np_client_new failed: %d", static_cast<int>(status));
    return false;
  }
  // A failure here leaves the client open but unobserved; CloseConnection frees it.
  status = flibimobiledeviceApi->np_set_notify_callback(fNotificationProxyClient, &NotifyCallback,
                                                        fCallbackContext.get());
  if (status != NP_E_SUCCESS) {
    fDebugLog->WriteLineFmt("np_set_notify_callback failed: %d", static_cast<int>(status));
    return false;
  }
  ObserveNotifications();
  return true;
}

void TlibimobiledeviceConnection::ObserveNotifications() {
  for (const char* name : kObservedNotifications) {
    const np_error_t status = flibimobiledeviceApi->np_observe_notification(fNotificationProxyClient, name);
    if (status != NP_E_SUCCESS)
      fDebugLog->WriteLineFmt("np_observe_notification failed: %d", static_cast<int>(status));
  }
}

bool TlibimobiledeviceConnection::OpenSpringboard() {
  const sbservices_error_t status = flibimobiledeviceApi->sbservices_client_start_service(
      fDeviceClient, &fSpringboardServicesClient, kClientLabel);
  if (status == SBSERVICES_E_SUCCESS) return true;
  fSpringboardServicesClient = nullptr;
  fDebugLog->WriteLineFmt("sbservices_client_start_service failed: %d", static_cast<int>(status));
  return false;
}

void TlibimobiledeviceConnection::OpenScreenshots() {
  // Optional step: any failure only logs and leaves fScreenshotClient null.
  bool opened = false;
  lockdownd_service_descriptor_t service = nullptr;
  if (StartService(kScreenshotServiceName, "Screenshot", service)) {
    const screenshotr_error_t status =
        flibimobiledeviceApi->screenshotr_client_new(fDeviceClient, service, &fScreenshotClient);
    flibimobiledeviceApi->lockdown_service_descriptor_free(service);
    if (status == SCREENSHOTR_E_SUCCESS) {
      opened = true;
    } else {
      fScreenshotClient = nullptr;
      fDebugLog->WriteLineFmt("screenshotr_client_new failed: %d", static_cast<int>(status));
    }
  }
  // The device then takes no screenshots; everything else works without.
  if (!opened)
    fDebugLog->WriteLine("Screenshot service disabled - most likely, a deveoper image has not been mounted.");
}

bool TlibimobiledeviceConnection::OpenInstallationProxy() {
  const instproxy_error_t status = flibimobiledeviceApi->instproxy_client_start_service(
      fDeviceClient, &fInstallationProxyClient, kClientLabel);
  if (status == INSTPROXY_E_SUCCESS) return true;
  fInstallationProxyClient = nullptr;
  fDebugLog->WriteLineFmt("instproxy_client_start_service failed: %d", static_cast<int>(status));
  return false;
}

bool TlibimobiledeviceConnection::OpenAfcClient() {
  lockdownd_service_descriptor_t service = nullptr;
  if (!StartService(kAfcServiceName, "AFC", service)) return false;
  const afc_error_t status = flibimobiledeviceApi->afc_client_new(fDeviceClient, service, &fAfcClient);
  flibimobiledeviceApi->lockdown_service_descriptor_free(service);
  if (status == AFC_E_SUCCESS) return true;
  fAfcClient = nullptr;
  fDebugLog->WriteLineFmt("afc_client_new failed: %d", static_cast<int>(status));
  return false;
}

bool TlibimobiledeviceConnection::OpenHouseArrestClient(const std::string& AAppBundleId) {
  ILibiMobileDeviceApi& api = *flibimobiledeviceApi;
  lockdownd_service_descriptor_t service = nullptr;
  if (!StartService(kHouseArrestServiceName, "House Arrest", service)) return false;
  house_arrest_error_t status = api.house_arrest_client_new(fDeviceClient, service, &fHouseArrestClient);
  api.lockdown_service_descriptor_free(service);
  if (status != HOUSE_ARREST_E_SUCCESS) {
    fHouseArrestClient = nullptr;
    fDebugLog->WriteLineFmt("house_arrest_client_new failed: %d", static_cast<int>(status));
    return false;
  }
  // Requests the documents of the app with the given bundle id over house arrest.
  status = api.house_arrest_send_command(fHouseArrestClient, "VendDocuments", AAppBundleId.c_str());
  if (status != HOUSE_ARREST_E_SUCCESS) {
    fDebugLog->WriteLineFmt("house_arrest_send_command failed: %d", static_cast<int>(status));
    return false;
  }
  plist_t result = nullptr;
  // The answer plist belongs to the caller. The guard below holds a reference to result, so it
  // frees whatever this call stores there.
  status = api.house_arrest_get_result(fHouseArrestClient, &result);
  // The answer is released on every path out of here.
  struct TResultGuard {
    TLibPListApi* Api;
    plist_t& Node;
    ~TResultGuard() {
      if (Node) Api->plist_free(Node);
    }
  } guard{flibplistApi, result};
  if (status != HOUSE_ARREST_E_SUCCESS) {
    fDebugLog->WriteLineFmt("house_arrest_get_result failed: %d", static_cast<int>(status));
    return false;
  }
  if (result) {
    // An Error entry in the answer fails the open; its text is logged only when the entry is a
    // string.
    if (plist_t error = flibplistApi->plist_dict_get_item(result, "Error")) {
      char* text = nullptr;
      if (flibplistApi->plist_get_node_type(error) == PLIST_STRING)
        flibplistApi->plist_get_string_val(error, &text);
      if (text) {
        fDebugLog->WriteLineFmt("Unable to open connection to app \"%s\": %s", AAppBundleId.c_str(), text);
        // The string from plist_get_string_val is released through the API's free_mem.
        api.free_mem(text);
      } else {
        fDebugLog->WriteLineFmt("Unable to open connection to app \"%s\": UNKNOWN ERROR",
                                AAppBundleId.c_str());
      }
      return false;
    }
  }
  // The AFC client reuses the house arrest connection instead of starting the AFC service.
  const afc_error_t afcStatus = api.afc_client_new_from_house_arrest_client(fHouseArrestClient, &fAfcClient);
  if (afcStatus != AFC_E_SUCCESS) {
    fAfcClient = nullptr;
    fDebugLog->WriteLineFmt("afc_client_new_from_house_arrest_client failed: %d",
                            static_cast<int>(afcStatus));
    return false;
  }
  return true;
}

// -- callbacks ----------------------------------------------------------------------------------

void TlibimobiledeviceConnection::NotifyCallback(const char* ANotification, void* AUserData) {
  // AUserData is the context, not the connection, so a callback after DeviceRemoved finds a null
  // Owner instead of a dangling pointer.
  auto* context = static_cast<TCallbackContext*>(AUserData);
  if (!context) return;
  try {
    std::shared_ptr<TDeviceNotificationEvent> event;
    std::shared_ptr<IDebugLog> debugLog;
    std::string deviceUuid;
    void* sender = nullptr;
    {
      // Only the snapshot is taken under the lock; DeviceRemoved takes it too.
      std::lock_guard lock(context->Lock);
      if (!context->Owner) return;
      event = context->Owner->fOnDeviceNotification;
      debugLog = context->Owner->fDebugLog;
      deviceUuid = context->Owner->fDeviceUuid;
      sender = context->Owner;
    }
    // Delivered outside the lock, so handlers may take time or call back into the connection
    // without blocking DeviceRemoved.
    DeliverNotification(event, debugLog, sender, deviceUuid, ANotification);
  } catch (...) {
    // Nothing may cross into the library's thread; DeliverNotification logs what it catches.
  }
}

void TlibimobiledeviceConnection::SysLogCallback(char AChar, void* AUserData) {
  auto* context = static_cast<TCallbackContext*>(AUserData);
  if (!context) return;
  try {
    // Held for the whole character, so HandleSysLogChar never runs after Owner has been cut.
    std::lock_guard lock(context->Lock);
    if (context->Owner) context->Owner->HandleSysLogChar(AChar);
  } catch (...) {
    // Nothing may cross into the library's thread.
  }
}

void TlibimobiledeviceConnection::DeliverNotification(const std::shared_ptr<TDeviceNotificationEvent>& AEvent,
                                                      const std::shared_ptr<IDebugLog>& ADebugLog, void* ASender,
                                                      const std::string& ADeviceUuid, const char* ANotification) {
  // A null or blank name is delivered as "<EMPTY>", so handlers always receive a non-empty string.
  std::string name = ANotification ? ANotification : "";
  if (platform::Text::IsBlank(name)) name = "<EMPTY>";
  ADebugLog->WriteLineFmt("[NOTIFY: %s] %s", ADeviceUuid.c_str(), name.c_str());
  try {
    // Handler exceptions are logged here and go no further.
    AEvent->Invoke(ASender, ADeviceUuid, name);
  } catch (const std::exception& E) {
    ADebugLog->WriteException(E, true, true);
  } catch (...) {
    ADebugLog->WriteLine("A device notification handler failed");
  }
}

void TlibimobiledeviceConnection::HandleSysLogChar(char AChar) {
  // Characters build up a line, and only a newline writes it. For example, 'a', 'b', '\n' logs
  // "[SYSLOG: <uuid>] ab" and empties the buffer; a last line with no newline is never logged.
  if (AChar != '\n') {
    fSysLogRelayBuffer.push_back(AChar);
    return;
  }
  fDebugLog->WriteLineFmt("[SYSLOG: %s] %s", fDeviceUuid.c_str(), fSysLogRelayBuffer.c_str());
  fSysLogRelayBuffer.clear();
}
