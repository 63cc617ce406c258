/*
 * Owns every libimobiledevice client opened for one device: the device handle, lockdown, syslog
 * relay, notification proxy, springboard, screenshot and installation proxy, plus a file client
 * reached either through AFC or through an application's house-arrest container. A connect call
 * records the mode, opens the clients in a fixed order and sets fAccessible only when each
 * required step succeeds; the public connect calls retry a fixed number of times and then raise.
 * The file client is shared by reference under fFileClientLock, and a client whose link fails is
 * replaced on the next FileClient call. When the device is unplugged, DeviceRemoved parks the open
 * handles here unreleased and detaches the callback context, so library threads that call back
 * later find no owner.
 */
#include "device/ios/libimobiledeviceConnection.h"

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
  // Shared so that the detached context stays alive for as long as the entry is parked, which is
  // the rest of the process.
  std::shared_ptr<void> Context;
  // Raw client handles of several kinds, kept only so they are never freed.
  std::vector<void*> Handles;
};
// Guards only the push of new entries into the parked list, which may come from several
// connections.
std::mutex gAbandonedLock;

// Never destroyed: library threads may still use what it holds while the process exits.
std::vector<TAbandonedClients>& AbandonedClients() {
  static auto* const abandoned = new std::vector<TAbandonedClients>();
  return *abandoned;
}

}  // namespace

TlibimobiledeviceFileClient::TlibimobiledeviceFileClient(ILibiMobileDeviceApi* AApi, afc_client_t AHandle,
                                                         house_arrest_client_t AHouseArrest)
    : fApi(AApi), fHandle(AHandle), fHouseArrest(AHouseArrest) {}

TlibimobiledeviceFileClient::~TlibimobiledeviceFileClient() {
  // An abandoned client's handles were parked by DeviceRemoved, so freeing them here would release
  // what library threads may still use.
  if (fAbandoned) return;
  // The house-arrest client first, as the connection always released them; the file client made
  // from it does not release it.
  if (fHouseArrest) fApi->house_arrest_client_free(fHouseArrest);
  if (fHandle) fApi->afc_client_free(fHandle);
}

// Only these statuses mean the link itself can no longer be trusted; any other status is an
// ordinary answer and leaves the client usable.
bool TlibimobiledeviceFileClient::IsLinkFailure(afc_error_t AStatus) {
  switch (AStatus) {
    case AFC_E_OP_HEADER_INVALID:  // an answer to some earlier request
    case AFC_E_UNKNOWN_PACKET_TYPE:
    case AFC_E_SERVICE_NOT_CONNECTED:
    case AFC_E_OP_TIMEOUT:
    case AFC_E_MUX_ERROR:  // nothing came in time, or the link broke
    case AFC_E_NOT_ENOUGH_DATA:
      return true;
    default:
      return false;
  }
}

// Passes the status through unchanged, so a call can be wrapped in place while a link failure
// still marks the client for replacement by FileClient.
afc_error_t TlibimobiledeviceFileClient::Checked(afc_error_t AStatus) {
  if (IsLinkFailure(AStatus)) MarkBroken();
  return AStatus;
}

// Also marks the client broken, so any holder that checks Broken stops using it.
void TlibimobiledeviceFileClient::Abandon() {
  fAbandoned = true;
  MarkBroken();
}

// An empty function means a real sleep of the calling thread for the given delay.
TlibimobiledeviceSleep SleepOrDefault(TlibimobiledeviceSleep ASleep) {
  if (ASleep) return ASleep;
  return [](std::chrono::milliseconds ADelay) { std::this_thread::sleep_for(ADelay); };
}

// Each name here is observed on every new notification proxy client; the declared count must match
// the number of entries.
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
  // Library callbacks receive only this context, never the connection, so the Owner link can be
  // cut by DeviceRemoved.
  fCallbackContext->Owner = this;
}

TlibimobiledeviceConnection::~TlibimobiledeviceConnection() {
  try {
    // After DeviceRemoved the device handle is already null, so this frees nothing that was
    // parked.
    Disconnect();
  } catch (...) {
    // Releasing clients raises nothing of its own; nothing may leave a destructor.
  }
  // No client holds the context any more: Disconnect joined their threads, and the clients of an
  // unplugged device took their own context with them.
}

// -- modes --------------------------------------------------------------------------------------

void TlibimobiledeviceConnection::ConnectTo(const std::string& ADeviceUuid) {
  // A single open with no retry and no error: afterwards the caller has to check whether the
  // connection is accessible.
  Disconnect();
  fDeviceUuid = ADeviceUuid;
  OpenAfcConnection();
}

void TlibimobiledeviceConnection::ConnectViaAfc() {
  // A device that is gone is not asked again, ten times a second apart.
  if (Removed()) throw ElibimobiledeviceConnectionError("Unable to connect to AFC service");
  // An open AFC connection is reused, so repeated calls cost nothing.
  if (fAccessible && fConnectionMode == cmAfc) return;
  Disconnect();
  // Each failed attempt is followed by kConnectRetryDelay, including the last one before the error
  // is raised.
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
  // A house-arrest connection is reused only for the same application, since the mount point is
  // the bundle id.
  if (fAccessible && fConnectionMode == cmHouseArrest && fMountPoint == AAppBundleId) return;
  Disconnect();
  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    if (attempt > 1) CloseConnection();
    OpenHouseArrestConnection(AAppBundleId);
    if (fAccessible) return;
    fSleep(kConnectRetryDelay);
  }
  throw ElibimobiledeviceConnectionError("Unable to connect to Application service");
}

void TlibimobiledeviceConnection::Disconnect() {
  // The device handle stands for "anything open". DeviceRemoved nulls it, so the handles it parked
  // are left alone here.
  if (fDeviceClient) CloseConnection();
}

void TlibimobiledeviceConnection::CloseConnection() {
  ILibiMobileDeviceApi& api = *flibimobiledeviceApi;
  // This is set only when an open stopped after the house-arrest client was made but before a file
  // client took it over.
  if (fHouseArrestClient) {
    api.house_arrest_client_free(fHouseArrestClient);
    fHouseArrestClient = nullptr;
  }
  // A house-arrest file client goes where its house-arrest client goes.
  if (fConnectionMode == cmHouseArrest) ReleaseFileClient();
  if (fInstallationProxyClient) {
    api.instproxy_client_free(fInstallationProxyClient);
    fInstallationProxyClient = nullptr;
  }
  if (fNotificationProxyClient) {
    // Joins the library's notification thread, whose handler may be waiting for the main thread:
    // the main thread keeps running its pending calls meanwhile.
    np_client_t client = fNotificationProxyClient;
    fNotificationProxyClient = nullptr;
    // Waiting for the thread on the main thread could deadlock, so JoinPumping keeps that thread's
    // queued calls running until the free finishes.
    if (platform::MainThread::IsMainThread()) {
      std::thread freeing([&api, client] { api.np_client_free(client); });
      platform::MainThread::JoinPumping(freeing);
    } else {
      api.np_client_free(client);
    }
  }
  ReleaseFileClient();
  if (fSysLogClient) {
    // Stopped exactly when a capture was started, whatever the logging level is by now.
    if (fSysLogCapturing) api.syslog_relay_stop_capture(fSysLogClient);
    api.syslog_relay_client_free(fSysLogClient);
    fSysLogClient = nullptr;
  }
  // Cleared even without a client, so a failed open never leaves the flag set.
  fSysLogCapturing = false;
  if (fSpringboardServicesClient) {
    api.sbservices_client_free(fSpringboardServicesClient);
    fSpringboardServicesClient = nullptr;
  }
  if (fScreenshotClient) {
    api.screenshotr_client_free(fScreenshotClient);
    fScreenshotClient = nullptr;
  }
  // Lockdown and then the device handle go last, because every other client was opened through
  // them.
  if (fLockdownClient) {
    api.lockdown_client_free(fLockdownClient);
    fLockdownClient = nullptr;
  }
  if (fDeviceClient) {
    api.idevice_free(fDeviceClient);
    fDeviceClient = nullptr;
  }
  // Back to the state StartOpen expects; a later FileClient call will not reopen anything while
  // the device handle is null.
  fConnectionMode = cmDisconnected;
  fConnectedToService.clear();
  fMountPoint.clear();
  fAccessible = false;
}

void TlibimobiledeviceConnection::DeviceRemoved() {
  // Set first, so that concurrent connect calls and FileClient stop reopening anything for this
  // device.
  fRemoved.store(true, std::memory_order_release);
  TAbandonedClients abandoned;
  // The handles are collected without being freed, and apart from the device handle the fields
  // keep their values.
  for (void* handle : {static_cast<void*>(fDeviceClient), static_cast<void*>(fLockdownClient),
                       static_cast<void*>(fHouseArrestClient), static_cast<void*>(fInstallationProxyClient),
                       static_cast<void*>(fNotificationProxyClient), static_cast<void*>(fScreenshotClient),
                       static_cast<void*>(fSpringboardServicesClient), static_cast<void*>(fSysLogClient)})
    if (handle) abandoned.Handles.push_back(handle);
  {
    // Readers replacing a broken file client look at the device handle under this lock.
    std::lock_guard lock(fFileClientLock);
    // Nulled under the lock so that a concurrent FileClient either sees the old handle before this
    // point or skips reopening.
    fDeviceClient = nullptr;
    if (fFileClient) {
      for (void* handle :
           {static_cast<void*>(fFileClient->Handle()), static_cast<void*>(fFileClient->HouseArrestHandle())})
        if (handle) abandoned.Handles.push_back(handle);
      // The file client's destructor will then free nothing, whichever holder drops it last.
      fFileClient->Abandon();
      fFileClient.reset();
    }
  }
  // With no client ever made, no library thread holds the context, so it is kept as it is.
  if (abandoned.Handles.empty()) return;
  // From now on the abandoned clients' callbacks reach nothing; later opens get a new context.
  {
    // A callback holds this lock for its whole look at Owner, so once this block ends none can
    // still reach the connection.
    std::lock_guard lock(fCallbackContext->Lock);
    fCallbackContext->Owner = nullptr;
  }
  // Ownership moves from the unique pointer into the parked entry, so the context outlives this
  // object.
  abandoned.Context = std::shared_ptr<TCallbackContext>(std::move(fCallbackContext));
  fCallbackContext = std::make_unique<TCallbackContext>();
  fCallbackContext->Owner = this;
  std::lock_guard lock(gAbandonedLock);
  AbandonedClients().push_back(std::move(abandoned));
}

TDeviceNotificationEvent::THandle TlibimobiledeviceConnection::RegisterDeviceNotificationHandler(
    TDeviceNotificationEvent::TDelegate AHandler) {
  // A null handler is not registered and yields a null registration, which Unregister then
  // ignores.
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
  // The mode and mount point are recorded before anything opens, so that CloseConnection and
  // ReopenFileClient act on a partly opened connection correctly.
  fConnectionMode = AMode;
  fConnectedToService = AServiceName;
  fMountPoint = AMountPoint;
  fAccessible = false;
}

void TlibimobiledeviceConnection::OpenAfcConnection() {
  // Clients are opened in dependency order. Any failed step returns with what was opened so far,
  // to be released by the next CloseConnection; only the screenshot service may fail without
  // stopping the open.
  StartOpen(cmAfc, kAfcServiceName, std::string());
  if (!OpenDeviceHandle()) return;
  if (!OpenSysLogRelay()) return;
  if (!OpenLockdown()) return;
  if (!OpenNotificationProxy()) return;
  if (!OpenSpringboard()) return;
  OpenScreenshots();
  if (!OpenInstallationProxy()) return;
  TlibimobiledeviceFileClientRef client = OpenAfcClient(fLockdownClient);
  if (!client) return;
  SetFileClient(std::move(client));
  fAccessible = true;
}

void TlibimobiledeviceConnection::OpenHouseArrestConnection(const std::string& AAppBundleId) {
  // Here the application's file client is opened right after lockdown, so a bundle id the device
  // rejects fails before any other service starts.
  StartOpen(cmHouseArrest, kHouseArrestServiceName, AAppBundleId);
  if (!OpenDeviceHandle()) return;
  if (!OpenLockdown()) return;
  TlibimobiledeviceFileClientRef client =
      OpenHouseArrestClient(fLockdownClient, AAppBundleId, fHouseArrestClient);
  if (!client) return;
  SetFileClient(std::move(client));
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
  // Nulled so that CloseConnection never frees a handle the library did not hand out.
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

// Capture only happens while debug logging is on; the level is read at each open.
bool TlibimobiledeviceConnection::SysLogCaptureWanted() { return fDebugLog->GetDebugLoggingLevel() > 0; }

bool TlibimobiledeviceConnection::OpenSysLogRelay() {
  syslog_relay_error_t status =
      flibimobiledeviceApi->syslog_relay_client_start_service(fDeviceClient, &fSysLogClient, kClientLabel);
  if (status != SYSLOG_RELAY_E_SUCCESS) {
    fSysLogClient = nullptr;
    fDebugLog->WriteLineFmt("syslog_relay_client_start_service failed: %d", static_cast<int>(status));
    return false;
  }
  if (!SysLogCaptureWanted()) return true;
  // Drops any partial line left from an earlier capture.
  fSysLogRelayBuffer.clear();
  status = flibimobiledeviceApi->syslog_relay_start_capture(fSysLogClient, &SysLogCallback,
                                                            fCallbackContext.get());
  if (status != SYSLOG_RELAY_E_SUCCESS) {
    fDebugLog->WriteLineFmt("syslog_relay_start_capture failed: %d", static_cast<int>(status));
    // The relay client stays set and is freed by CloseConnection without a stop, because the
    // capturing flag stays false.
    return false;
  }
  fSysLogCapturing = true;
  return true;
}

bool TlibimobiledeviceConnection::StartService(lockdownd_client_t ALockdown, const char* AServiceName,
                                               const char* AStepName,
                                               lockdownd_service_descriptor_t& AService) {
  // Always null on failure, so callers free a descriptor only after success.
  AService = nullptr;
  const lockdownd_error_t status =
      flibimobiledeviceApi->lockdown_start_service(ALockdown, AServiceName, &AService);
  if (status == LOCKDOWN_E_SUCCESS) return true;
  AService = nullptr;
  fDebugLog->WriteLineFmt("lockdown_start_service failed (%s): %d", AStepName, static_cast<int>(status));
  return false;
}

bool TlibimobiledeviceConnection::OpenNotificationProxy() {
  lockdownd_service_descriptor_t service = nullptr;
  if (!StartService(fLockdownClient, kNotificationProxyServiceName, "NP", service)) return false;
  np_error_t status = flibimobiledeviceApi->np_client_new(fDeviceClient, service, &fNotificationProxyClient);
  // The descriptor is needed only to create the client, so it is freed whatever the status.
  flibimobiledeviceApi->lockdown_service_descriptor_free(service);
  if (status != NP_E_SUCCESS) {
    fNotificationProxyClient = nullptr;
    fDebugLog->WriteLineFmt("np_client_new failed: %d", static_cast<int>(status));
    return false;
  }
  // The callback runs on a library thread and receives the context, not the connection.
  status = flibimobiledeviceApi->np_set_notify_callback(fNotificationProxyClient, &NotifyCallback,
                                                        fCallbackContext.get());
  if (status != NP_E_SUCCESS) {
    fDebugLog->WriteLineFmt("np_set_notify_callback failed: %d", static_cast<int>(status));
    return false;
  }
  // A name that fails to register is only logged; the proxy stays open for the rest.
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
  bool opened = false;
  lockdownd_service_descriptor_t service = nullptr;
  if (StartService(fLockdownClient, kScreenshotServiceName, "Screenshot", service)) {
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

TlibimobiledeviceFileClientRef TlibimobiledeviceConnection::OpenAfcClient(lockdownd_client_t ALockdown) {
  lockdownd_service_descriptor_t service = nullptr;
  if (!StartService(ALockdown, kAfcServiceName, "AFC", service)) return nullptr;
  afc_client_t client = nullptr;
  const afc_error_t status = flibimobiledeviceApi->afc_client_new(fDeviceClient, service, &client);
  flibimobiledeviceApi->lockdown_service_descriptor_free(service);
  if (status != AFC_E_SUCCESS) {
    fDebugLog->WriteLineFmt("afc_client_new failed: %d", static_cast<int>(status));
    return nullptr;
  }
  return std::make_shared<TlibimobiledeviceFileClient>(flibimobiledeviceApi, client, nullptr);
}

TlibimobiledeviceFileClientRef TlibimobiledeviceConnection::OpenHouseArrestClient(
    lockdownd_client_t ALockdown, const std::string& AAppBundleId, house_arrest_client_t& AHouseArrest) {
  ILibiMobileDeviceApi& api = *flibimobiledeviceApi;
  lockdownd_service_descriptor_t service = nullptr;
  if (!StartService(ALockdown, kHouseArrestServiceName, "House Arrest", service)) return nullptr;
  house_arrest_error_t status = api.house_arrest_client_new(fDeviceClient, service, &AHouseArrest);
  api.lockdown_service_descriptor_free(service);
  if (status != HOUSE_ARREST_E_SUCCESS) {
    AHouseArrest = nullptr;
    fDebugLog->WriteLineFmt("house_arrest_client_new failed: %d", static_cast<int>(status));
    return nullptr;
  }
  // Asks the device to expose the application's documents container through this client.
  status = api.house_arrest_send_command(AHouseArrest, "VendDocuments", AAppBundleId.c_str());
  if (status != HOUSE_ARREST_E_SUCCESS) {
    fDebugLog->WriteLineFmt("house_arrest_send_command failed: %d", static_cast<int>(status));
    return nullptr;
  }
  plist_t result = nullptr;
  status = api.house_arrest_get_result(AHouseArrest, &result);
  // The answer is released on every path out of here.
  struct TResultGuard {
    TLibPListApi* Api;
    plist_t& Node;
    // Holds a reference to result, so it frees whatever the get-result call stored, on each return
    // path below.
    ~TResultGuard() {
      if (Node) Api->plist_free(Node);
    }
  } guard{flibplistApi, result};
  if (status != HOUSE_ARREST_E_SUCCESS) {
    fDebugLog->WriteLineFmt("house_arrest_get_result failed: %d", static_cast<int>(status));
    return nullptr;
  }
  if (result) {
    // A success status can still carry an "Error" entry in the answer, which is treated as a
    // failure.
    if (plist_t error = flibplistApi->plist_dict_get_item(result, "Error")) {
      char* text = nullptr;
      if (flibplistApi->plist_get_node_type(error) == PLIST_STRING)
        flibplistApi->plist_get_string_val(error, &text);
      if (text) {
        fDebugLog->WriteLineFmt("Unable to open connection to app \"%s\": %s", AAppBundleId.c_str(), text);
        // The string comes from the library, so it is released through its own free function.
        api.free_mem(text);
      } else {
        fDebugLog->WriteLineFmt("Unable to open connection to app \"%s\": UNKNOWN ERROR",
                                AAppBundleId.c_str());
      }
      return nullptr;
    }
  }
  afc_client_t client = nullptr;
  const afc_error_t afcStatus = api.afc_client_new_from_house_arrest_client(AHouseArrest, &client);
  if (afcStatus != AFC_E_SUCCESS) {
    fDebugLog->WriteLineFmt("afc_client_new_from_house_arrest_client failed: %d",
                            static_cast<int>(afcStatus));
    return nullptr;
  }
  // From here on the file client owns the house-arrest client it came from.
  auto fileClient = std::make_shared<TlibimobiledeviceFileClient>(flibimobiledeviceApi, client, AHouseArrest);
  // Nulled so that neither the caller nor CloseConnection frees a client the file client now owns.
  AHouseArrest = nullptr;
  return fileClient;
}

// -- the file client ----------------------------------------------------------------------------

afc_client_t TlibimobiledeviceConnection::AfcClient() const {
  std::lock_guard lock(fFileClientLock);
  // Returns the raw handle without checking whether the client is broken and without keeping the
  // client alive.
  return fFileClient ? fFileClient->Handle() : nullptr;
}

TlibimobiledeviceFileClientRef TlibimobiledeviceConnection::FileClient() {
  std::lock_guard lock(fFileClientLock);
  // A broken client is swapped under the lock, so concurrent callers get either the same new
  // client or the same null.
  if (fFileClient && fFileClient->Broken()) {
    // Whoever still uses the old client (an abandoned read) frees it when done.
    fFileClient.reset();
    // No reopen once the device is gone or disconnected, so the caller then gets null.
    if (!Removed() && fDeviceClient) ReopenFileClient();
  }
  return fFileClient;
}

void TlibimobiledeviceConnection::ReleaseFileClient() {
  TlibimobiledeviceFileClientRef released;
  {
    std::lock_guard lock(fFileClientLock);
    // Swapped under the lock; the old reference dies at the end of this function, outside it.
    released.swap(fFileClient);
  }
  // Released outside the lock; freed here unless a stream or walk still holds it.
}

// Runs with fFileClientLock held by FileClient. It uses a temporary lockdown client of its own and
// leaves fLockdownClient untouched.
void TlibimobiledeviceConnection::ReopenFileClient() {
  ILibiMobileDeviceApi& api = *flibimobiledeviceApi;
  fDebugLog->WriteLineFmt("The file service of %s stopped answering; opening it again", fDeviceUuid.c_str());
  lockdownd_client_t lockdown = nullptr;
  const lockdownd_error_t status =
      api.lockdown_client_new_with_handshake(fDeviceClient, &lockdown, kClientLabel);
  if (status != LOCKDOWN_E_SUCCESS) {
    fDebugLog->WriteLineFmt("lockdown_client_new_with_handshake failed: %d", static_cast<int>(status));
    return;
  }
  if (fConnectionMode == cmHouseArrest) {
    house_arrest_client_t houseArrest = nullptr;
    // The mount point still holds the bundle id recorded by StartOpen for this house-arrest
    // connection.
    fFileClient = OpenHouseArrestClient(lockdown, fMountPoint, houseArrest);
    if (houseArrest) api.house_arrest_client_free(houseArrest);
  } else {
    fFileClient = OpenAfcClient(lockdown);
  }
  // The new file client no longer needs lockdown, so the temporary one is freed on both branches.
  api.lockdown_client_free(lockdown);
  if (!fFileClient) fDebugLog->WriteLine("The file service could not be opened again");
}

void TlibimobiledeviceConnection::SetFileClient(TlibimobiledeviceFileClientRef AClient) {
  std::lock_guard lock(fFileClientLock);
  fFileClient = std::move(AClient);
}

// -- callbacks ----------------------------------------------------------------------------------

void TlibimobiledeviceConnection::NotifyCallback(const char* ANotification, void* AUserData) {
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
      // A null owner means DeviceRemoved detached this context, so the notification is dropped.
      if (!context->Owner) return;
      event = context->Owner->fOnDeviceNotification;
      debugLog = context->Owner->fDebugLog;
      deviceUuid = context->Owner->fDeviceUuid;
      sender = context->Owner;
    }
    // Delivered outside the lock, so handlers never run while DeviceRemoved or the syslog callback
    // waits for it.
    DeliverNotification(event, debugLog, sender, deviceUuid, ANotification);
  } catch (...) {
    // Nothing may cross into the library's thread; DeliverNotification logs what it catches.
  }
}

void TlibimobiledeviceConnection::SysLogCallback(char AChar, void* AUserData) {
  auto* context = static_cast<TCallbackContext*>(AUserData);
  if (!context) return;
  try {
    std::lock_guard lock(context->Lock);
    // Holding the lock during the call serializes access to the line buffer with DeviceRemoved
    // cutting the owner.
    if (context->Owner) context->Owner->HandleSysLogChar(AChar);
  } catch (...) {
    // Nothing may cross into the library's thread.
  }
}

void TlibimobiledeviceConnection::DeliverNotification(const std::shared_ptr<TDeviceNotificationEvent>& AEvent,
                                                      const std::shared_ptr<IDebugLog>& ADebugLog,
                                                      void* ASender, const std::string& ADeviceUuid,
                                                      const char* ANotification) {
  std::string name = ANotification ? ANotification : "";
  // A null or blank name is logged and delivered as "<EMPTY>", so handlers never receive an empty
  // name.
  if (platform::Text::IsBlank(name)) name = "<EMPTY>";
  ADebugLog->WriteLineFmt("[NOTIFY: %s] %s", ADeviceUuid.c_str(), name.c_str());
  try {
    AEvent->Invoke(ASender, ADeviceUuid, name);
  } catch (const std::exception& E) {
    ADebugLog->WriteException(E, true, true);
  } catch (...) {
    ADebugLog->WriteLine("A device notification handler failed");
  }
}

void TlibimobiledeviceConnection::HandleSysLogChar(char AChar) {
  // The characters 'a', 'b' and then '\n' log the line "ab". The newline is never stored, and text
  // without a newline stays buffered until the next one or until the next capture start clears it.
  if (AChar != '\n') {
    fSysLogRelayBuffer.push_back(AChar);
    return;
  }
  fDebugLog->WriteLineFmt("[SYSLOG: %s] %s", fDeviceUuid.c_str(), fSysLogRelayBuffer.c_str());
  fSysLogRelayBuffer.clear();
}
