#pragma once
// Subscribes to the iOS device library's plug and unplug events and fans them out to the
// registered handlers. The library calls back on its own thread with the listener as context;
// a class-wide registry of live listeners lets a late event for a listener that is gone be
// dropped instead of reaching freed memory.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device/UnitCode_LibiMobileDeviceApi.h"
#include "foundation/UnitCode_IDebugLog.h"

enum TlibimobiledeviceState { itmdscAdd = 0, itmdscRemove = 1 };

// Handlers are told apart by the key given with them (two registrations are the same when their
// keys are), since a function object has no identity of its own.
struct TlibimobiledeviceStateChangeEvent {
  const void* Key = nullptr;
  std::function<void(const std::string& ADeviceUuid, TlibimobiledeviceState AState)> Handler;
};

class TlibimobiledeviceDeviceListener {
 public:
  // ADebugLog may be null; it only hears of handlers that raise.
  explicit TlibimobiledeviceDeviceListener(ILibiMobileDeviceApi* AApi, std::shared_ptr<IDebugLog> ADebugLog = nullptr);
  ~TlibimobiledeviceDeviceListener();
  TlibimobiledeviceDeviceListener(const TlibimobiledeviceDeviceListener&) = delete;
  TlibimobiledeviceDeviceListener& operator=(const TlibimobiledeviceDeviceListener&) = delete;

  void Start();
  // Unsubscribing waits for the library's event thread; on the main thread, pending main-thread
  // calls keep running meanwhile, so an event that waits for the main thread cannot hang it.
  void Stop();
  bool Listening() const { return fListening; }

  void RegisterForNotify(TlibimobiledeviceStateChangeEvent AHandler);
  void UnregisterForNotify(const void* AKey);

  void NotifyDeviceConnected(const std::string& ADeviceUuid);
  void NotifyDeviceDisconnected(const std::string& ADeviceUuid);

  // The live listener that AContext is, or null. The caller holds the registry's lock (see
  // EventCallback), so the listener cannot be destroyed meanwhile.
  static TlibimobiledeviceDeviceListener* FindListener(void* AContext);
  // The library's C callback.
  static void EventCallback(const idevice_event_t* AEvent, void* AUserData);

 private:
  void Notify(const std::string& ADeviceUuid, TlibimobiledeviceState AState);

  ILibiMobileDeviceApi* fApi;  // not owned
  std::shared_ptr<IDebugLog> fDebugLog;
  bool fListening = false;
  std::vector<TlibimobiledeviceStateChangeEvent> fNotifyClients;
  std::mutex fNotifyClientsSync;
};
