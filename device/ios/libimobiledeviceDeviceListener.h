#pragma once
// Subscribes to the iOS device library's plug and unplug events and fans them out to the
// registered handlers. The library calls back on its own thread with the listener as context;
// a class-wide registry of live listeners lets a late event for a listener that is gone be
// dropped instead of reaching freed memory.
//
// The library reaches devices only through the usbmuxd daemon, and it answers a subscription
// with success while it keeps trying the daemon's socket on its own. So while listening, a
// watch thread of the listener looks at that socket, and says once in the log when nothing
// listens there and once when the daemon comes (on Debian it is started at the first plug); a
// subscription the library refused is logged with its error code and tried again there.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/ios/LibiMobileDeviceApi.h"
#include "foundation/IDebugLog.h"

enum TlibimobiledeviceState { itmdscAdd = 0, itmdscRemove = 1 };

// Handlers are told apart by the key given with them (two registrations are the same when their
// keys are), since a function object has no identity of its own.
struct TlibimobiledeviceStateChangeEvent {
  const void* Key = nullptr;
  std::function<void(const std::string& ADeviceUuid, TlibimobiledeviceState AState)> Handler;
};

// Where the device library reaches the usbmuxd daemon, and whether something listens there.
struct TUsbMuxDaemonAddress {
  std::string UnixPath;  // a local socket; empty when Host and Port are used
  std::string Host;
  uint16_t Port = 0;
  std::string ToString() const;
};

class TlibimobiledeviceDeviceListener {
 public:
  // Whether the daemon listens at the address the library uses (the address is filled in for
  // the log).
  using TDaemonProbe = std::function<bool(std::string& AAddress)>;
  static constexpr std::chrono::milliseconds kDaemonWatchPeriod{2000};

  // ADebugLog may be null.
  explicit TlibimobiledeviceDeviceListener(ILibiMobileDeviceApi* AApi,
                                           std::shared_ptr<IDebugLog> ADebugLog = nullptr);
  ~TlibimobiledeviceDeviceListener();
  TlibimobiledeviceDeviceListener(const TlibimobiledeviceDeviceListener&) = delete;
  TlibimobiledeviceDeviceListener& operator=(const TlibimobiledeviceDeviceListener&) = delete;

  void Start();
  // Unsubscribing waits for the library's event thread; on the main thread, pending main-thread
  // calls keep running meanwhile, so an event that waits for the main thread cannot hang it.
  void Stop();
  bool Listening() const { return fListening; }
  // Whether the library took the subscription (it may be retried after a refusal).
  bool Subscribed();

  // Replaces how and how often the daemon is looked for (tests); before Start.
  void SetDaemonWatch(TDaemonProbe AProbe, std::chrono::milliseconds APeriod);

  // The daemon's address as the library takes it: USBMUXD_SOCKET_ADDRESS when it holds
  // "UNIX:<path>" or "<host>:<port>" ("[<v6 address>]:<port>"), else the daemon's fixed socket.
  static TUsbMuxDaemonAddress UsbMuxDaemonAddress(const char* AEnvironmentValue);
  // Whether something accepts a connection at AAddress (a TCP try waits a short while at most).
  static bool DaemonListens(const TUsbMuxDaemonAddress& AAddress);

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
  void Log(const std::string& AText);
  // Subscribes unless subscribed; logs the first refusal of a row. Under fWatchSync.
  void TrySubscribe();
  void Watch();
  // Asks the probe without the lock, and logs what changed.
  void LookAtDaemon(std::unique_lock<std::mutex>& ALock);

  ILibiMobileDeviceApi* fApi;  // not owned
  std::shared_ptr<IDebugLog> fDebugLog;
  bool fListening = false;
  // The watch thread's state, guarded by fWatchSync.
  std::mutex fWatchSync;
  std::condition_variable fWatchWake;
  bool fWatchStop = false;
  bool fSubscribed = false;
  bool fRefusalLogged = false;
  enum class TDaemonSeen { Unknown, Absent, Present } fDaemonSeen = TDaemonSeen::Unknown;
  TDaemonProbe fDaemonProbe;
  std::chrono::milliseconds fWatchPeriod = kDaemonWatchPeriod;
  std::thread fWatchThread;
  std::vector<TlibimobiledeviceStateChangeEvent> fNotifyClients;
  std::mutex fNotifyClientsSync;
};
