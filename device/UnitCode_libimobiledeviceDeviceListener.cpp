#include "device/UnitCode_libimobiledeviceDeviceListener.h"

#include <algorithm>
#include <thread>

#include "platform/MainThread.h"

namespace {

// The live listeners. The lock is held while an event is delivered, so a listener is never
// destroyed under a running delivery; deliveries are one at a time anyway (the library has one
// event thread). Never destroyed: the library's thread may call late while the process exits.
struct TListenerRegistry {
  std::recursive_mutex Lock;
  std::vector<TlibimobiledeviceDeviceListener*> Listeners;
};

TListenerRegistry& Registry() {
  static auto* const registry = new TListenerRegistry();
  return *registry;
}

}  // namespace

TlibimobiledeviceDeviceListener::TlibimobiledeviceDeviceListener(ILibiMobileDeviceApi* AApi,
                                                                 std::shared_ptr<IDebugLog> ADebugLog)
    : fApi(AApi), fDebugLog(std::move(ADebugLog)) {
  std::lock_guard lock(Registry().Lock);
  Registry().Listeners.push_back(this);
}

TlibimobiledeviceDeviceListener::~TlibimobiledeviceDeviceListener() {
  {
    // Waits for a delivery in progress; on the main thread that delivery may be waiting for us.
    std::unique_lock lock(Registry().Lock, std::defer_lock);
    if (platform::MainThread::IsMainThread())
      platform::MainThread::WaitUntil([&] { return lock.try_lock(); });
    else
      lock.lock();
    auto& listeners = Registry().Listeners;
    listeners.erase(std::remove(listeners.begin(), listeners.end(), this), listeners.end());
  }
  try {
    Stop();
  } catch (...) {
    // Nothing may leave a destructor; the library answers unsubscribe with a status only.
  }
}

void TlibimobiledeviceDeviceListener::Start() {
  if (fListening) return;
  fApi->idevice_event_subscribe(&EventCallback, this);
  fListening = true;
}

void TlibimobiledeviceDeviceListener::Stop() {
  if (!fListening) return;
  fListening = false;
  if (platform::MainThread::IsMainThread()) {
    std::thread unsubscribing([this] { fApi->idevice_event_unsubscribe(); });
    platform::MainThread::JoinPumping(unsubscribing);
  } else {
    fApi->idevice_event_unsubscribe();
  }
}

void TlibimobiledeviceDeviceListener::RegisterForNotify(TlibimobiledeviceStateChangeEvent AHandler) {
  std::lock_guard lock(fNotifyClientsSync);
  for (const auto& client : fNotifyClients)
    if (client.Key == AHandler.Key) return;
  fNotifyClients.push_back(std::move(AHandler));
}

void TlibimobiledeviceDeviceListener::UnregisterForNotify(const void* AKey) {
  std::lock_guard lock(fNotifyClientsSync);
  std::erase_if(fNotifyClients, [AKey](const auto& AClient) { return AClient.Key == AKey; });
}

void TlibimobiledeviceDeviceListener::NotifyDeviceConnected(const std::string& ADeviceUuid) {
  Notify(ADeviceUuid, itmdscAdd);
}

void TlibimobiledeviceDeviceListener::NotifyDeviceDisconnected(const std::string& ADeviceUuid) {
  Notify(ADeviceUuid, itmdscRemove);
}

void TlibimobiledeviceDeviceListener::Notify(const std::string& ADeviceUuid, TlibimobiledeviceState AState) {
  // A snapshot: handlers run without the lock, so one may register or unregister handlers.
  std::vector<TlibimobiledeviceStateChangeEvent> clients;
  {
    std::lock_guard lock(fNotifyClientsSync);
    clients = fNotifyClients;
  }
  for (const auto& client : clients) client.Handler(ADeviceUuid, AState);
}

TlibimobiledeviceDeviceListener* TlibimobiledeviceDeviceListener::FindListener(void* AContext) {
  for (TlibimobiledeviceDeviceListener* listener : Registry().Listeners)
    if (listener == AContext) return listener;
  return nullptr;
}

void TlibimobiledeviceDeviceListener::EventCallback(const idevice_event_t* AEvent, void* AUserData) {
  if (!AEvent) return;
  std::lock_guard lock(Registry().Lock);
  TlibimobiledeviceDeviceListener* listener = FindListener(AUserData);
  if (!listener) return;  // the listener is gone
  try {
    const std::string udid = AEvent->udid ? AEvent->udid : "";
    if (AEvent->event == IDEVICE_DEVICE_ADD)
      listener->NotifyDeviceConnected(udid);
    else if (AEvent->event == IDEVICE_DEVICE_REMOVE)
      listener->NotifyDeviceDisconnected(udid);
  } catch (const std::exception& E) {
    // Nothing may cross into the library's thread.
    if (listener->fDebugLog) listener->fDebugLog->WriteException(E, true, true);
  } catch (...) {
    if (listener->fDebugLog) listener->fDebugLog->WriteLine("An iOS device event handler failed");
  }
}
