/*
 * Watches the usbmuxd daemon and subscribes to the device library's plug and unplug events. The
 * library calls EventCallback on its own thread with the listener as context. The callback finds
 * the listener in a leaked registry and forwards the event to a copy of the registered handlers.
 * Start subscribes once on the calling thread, then a watch thread retries the subscription and
 * probes the daemon's socket each period. Stop ends that thread before unsubscribing, and the
 * destructor leaves the registry before calling Stop.
 */
#include "device/ios/libimobiledeviceDeviceListener.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "foundation/BasicExceptions.h"
#include "platform/MainThread.h"

namespace {

// Where libusbmuxd looks for the daemon when nothing else is named.
constexpr char kUsbMuxDaemonSocket[] = "/var/run/usbmuxd";
// A daemon named by host and port that does not answer within this is taken as absent.
constexpr int kTcpTryMs = 500;

// Only the error codes named here get text; any other code reads "unknown code". The number is
// logged next to it anyway.
const char* SubscribeErrorName(int AError) {
  switch (AError) {
    case IDEVICE_E_INVALID_ARG:
      return "invalid argument";
    case IDEVICE_E_UNKNOWN_ERROR:
      return "unknown error";
    case IDEVICE_E_NO_DEVICE:
      return "no device";
    case IDEVICE_E_NOT_ENOUGH_DATA:
      return "not enough data";
    case IDEVICE_E_SSL_ERROR:
      return "SSL error";
    case IDEVICE_E_TIMEOUT:
      return "timeout";
    default:
      return "unknown code";
  }
}

bool UnixSocketListens(const std::string& APath) {
  sockaddr_un address{};
  // The zeroed address keeps a terminating null only when the path is shorter than sun_path, so a
  // path that would fill it is rejected.
  if (APath.empty() || APath.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, APath.data(), APath.size());
  const int handle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) return false;
  // Connecting succeeds only when a process accepts on the socket; a stale socket file with no
  // listener fails.
  const bool listens = ::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(handle);
  return listens;
}

// Tries each resolved address until one accepts. Sockets are non-blocking, so a pending connect
// waits at most kTcpTryMs for writability, and SO_ERROR then says whether the connect succeeded.
bool TcpPortListens(const std::string& AHost, uint16_t APort) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(AHost.c_str(), std::to_string(APort).c_str(), &hints, &found) != 0) return false;
  bool listens = false;
  for (addrinfo* at = found; at && !listens; at = at->ai_next) {
    const int handle =
        ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
    if (handle < 0) continue;
    if (::connect(handle, at->ai_addr, at->ai_addrlen) == 0) {
      listens = true;
    } else if (errno == EINPROGRESS) {
      pollfd wait{handle, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      listens = ::poll(&wait, 1, kTcpTryMs) == 1 &&
                ::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ::close(handle);
  }
  ::freeaddrinfo(found);
  return listens;
}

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

// Brackets hosts that contain a colon, so host "::1" with port 27015 gives "[::1]:27015".
std::string TUsbMuxDaemonAddress::ToString() const {
  if (!UnixPath.empty()) return UnixPath;
  return (Host.find(':') != std::string::npos ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

TUsbMuxDaemonAddress TlibimobiledeviceDeviceListener::UsbMuxDaemonAddress(const char* AEnvironmentValue) {
  TUsbMuxDaemonAddress address;
  address.UnixPath = kUsbMuxDaemonSocket;
  const std::string value = AEnvironmentValue ? AEnvironmentValue : "";
  // "UNIX:" with nothing after it keeps the fixed socket path.
  if (value.rfind("UNIX:", 0) == 0) {
    if (value.size() > 5) address.UnixPath = value.substr(5);
    return address;
  }
  // "<host>:<port>" or "[<v6 address>]:<port>"; anything else leaves the fixed socket, as the
  // library does.
  const std::size_t colon = value.rfind(':');
  // A colon at 0 means an empty host, as in ":27015".
  if (colon == std::string::npos || colon == 0) return address;
  const std::string portText = value.substr(colon + 1);
  char* end = nullptr;
  const long port = std::strtol(portText.c_str(), &end, 10);
  // Rejects empty or partly numeric port text and ports outside 1..65535, so "host:80x" or
  // "host:0" fall back to the fixed socket.
  if (portText.empty() || *end != '\0' || port <= 0 || port >= 65536) return address;
  std::string host = value.substr(0, colon);
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return address;
  // Clearing UnixPath is what makes DaemonListens and ToString use Host and Port.
  address.UnixPath.clear();
  address.Host = host;
  address.Port = static_cast<uint16_t>(port);
  return address;
}

bool TlibimobiledeviceDeviceListener::DaemonListens(const TUsbMuxDaemonAddress& AAddress) {
  if (!AAddress.UnixPath.empty()) return UnixSocketListens(AAddress.UnixPath);
  return TcpPortListens(AAddress.Host, AAddress.Port);
}

TlibimobiledeviceDeviceListener::TlibimobiledeviceDeviceListener(ILibiMobileDeviceApi* AApi,
                                                                 std::shared_ptr<IDebugLog> ADebugLog)
    : fApi(AApi), fDebugLog(std::move(ADebugLog)) {
  // The variable is read on every probe, so a changed environment value takes effect at the next
  // look.
  fDaemonProbe = [](std::string& AAddress) {
    const TUsbMuxDaemonAddress address = UsbMuxDaemonAddress(std::getenv("USBMUXD_SOCKET_ADDRESS"));
    AAddress = address.ToString();
    return DaemonListens(address);
  };
  std::lock_guard lock(Registry().Lock);
  Registry().Listeners.push_back(this);
}

TlibimobiledeviceDeviceListener::~TlibimobiledeviceDeviceListener() {
  {
    // Waits for a delivery in progress; on the main thread that delivery may be waiting for us.
    std::unique_lock lock(Registry().Lock, std::defer_lock);
    // Trying the lock while the main thread keeps running its pending calls avoids a deadlock when
    // a delivery holding the registry lock waits for the main thread.
    if (platform::MainThread::IsMainThread())
      platform::MainThread::WaitUntil([&] { return lock.try_lock(); });
    else
      lock.lock();
    auto& listeners = Registry().Listeners;
    listeners.erase(std::remove(listeners.begin(), listeners.end(), this), listeners.end());
  }
  // Runs after leaving the registry, so no later event can reach this listener while it is stopped
  // and destroyed.
  try {
    Stop();
  } catch (...) {
    // Nothing may leave a destructor; the library answers unsubscribe with a status only.
  }
}

void TlibimobiledeviceDeviceListener::Log(const std::string& AText) {
  if (fDebugLog) fDebugLog->WriteLine(AText);
}

void TlibimobiledeviceDeviceListener::SetDaemonWatch(TDaemonProbe AProbe, std::chrono::milliseconds APeriod) {
  std::lock_guard lock(fWatchSync);
  fDaemonProbe = std::move(AProbe);
  fWatchPeriod = APeriod;
}

bool TlibimobiledeviceDeviceListener::Subscribed() {
  std::lock_guard lock(fWatchSync);
  return fSubscribed;
}

// Reads and writes fSubscribed and fRefusalLogged without locking; its callers hold fWatchSync.
void TlibimobiledeviceDeviceListener::TrySubscribe() {
  if (fSubscribed) return;
  const int result = fApi->idevice_event_subscribe(&EventCallback, this);
  if (result == IDEVICE_E_SUCCESS) {
    fSubscribed = true;
    // Success is logged only after a logged refusal, so a subscription that works at once stays
    // silent.
    if (fRefusalLogged) Log("Subscribed to iOS device events");
    fRefusalLogged = false;
    return;
  }
  if (fRefusalLogged) return;
  fRefusalLogged = true;
  Log(FormatText(
      "Cannot subscribe to iOS device events: idevice_event_subscribe failed with error %d (%s); trying again",
      result, SubscribeErrorName(result)));
}

void TlibimobiledeviceDeviceListener::LookAtDaemon(std::unique_lock<std::mutex>& ALock) {
  // A copy, so SetDaemonWatch may replace the probe while it runs unlocked.
  const TDaemonProbe probe = fDaemonProbe;
  ALock.unlock();
  std::string address;
  bool listens = false;
  try {
    listens = probe(address);
  } catch (...) {
    listens = false;
  }
  ALock.lock();
  // Once Stop has asked the thread to end, the probe's result is dropped unlogged.
  if (fWatchStop) return;
  // Unknown to Absent and Present to Absent log the absence; Absent to Present logs the arrival;
  // Unknown to Present is silent.
  if (!listens && fDaemonSeen != TDaemonSeen::Absent) {
    Log("No iOS device can be seen: nothing listens on the usbmuxd socket " + address +
        " (the usbmuxd daemon is not running; it is started when an iOS device is plugged in, once the usbmuxd package is installed)");
    fDaemonSeen = TDaemonSeen::Absent;
  } else if (listens && fDaemonSeen != TDaemonSeen::Present) {
    if (fDaemonSeen == TDaemonSeen::Absent) Log("The usbmuxd daemon now listens on " + address);
    fDaemonSeen = TDaemonSeen::Present;
  }
}

void TlibimobiledeviceDeviceListener::Watch() {
  std::unique_lock lock(fWatchSync);
  while (!fWatchStop) {
    TrySubscribe();
    LookAtDaemon(lock);  // lets go of the lock while it looks
    // Stop's notify ends the wait early; otherwise the loop comes round once per fWatchPeriod.
    fWatchWake.wait_for(lock, fWatchPeriod, [this] { return fWatchStop; });
  }
}

void TlibimobiledeviceDeviceListener::Start() {
  if (fListening) return;
  fListening = true;
  {
    std::lock_guard lock(fWatchSync);
    fWatchStop = false;
    fRefusalLogged = false;
    fDaemonSeen = TDaemonSeen::Unknown;
    // The first attempt runs synchronously, so Subscribed() can already be true when Start
    // returns.
    TrySubscribe();
  }
  // Looking at the daemon's socket may wait (a daemon named by host and port): never here.
  fWatchThread = std::thread([this] { Watch(); });
}

void TlibimobiledeviceDeviceListener::Stop() {
  if (!fListening) return;
  fListening = false;
  {
    std::lock_guard lock(fWatchSync);
    fWatchStop = true;
  }
  fWatchWake.notify_all();
  // The thread is joined before fSubscribed is reset, so a last TrySubscribe cannot set it again
  // afterwards.
  platform::MainThread::JoinPumping(fWatchThread);
  {
    std::lock_guard lock(fWatchSync);
    // Cleared so the next Start subscribes afresh.
    fSubscribed = false;
  }
  if (platform::MainThread::IsMainThread()) {
    // Unsubscribing waits for the library's event thread, which may be delivering an event that
    // waits for the main thread. Running it on a helper thread lets the main thread keep pumping
    // meanwhile.
    std::thread unsubscribing([this] { fApi->idevice_event_unsubscribe(); });
    platform::MainThread::JoinPumping(unsubscribing);
  } else {
    fApi->idevice_event_unsubscribe();
  }
}

// A second registration with a key already present is ignored, even with a different handler.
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
  // A handler removed during delivery still gets this event, because it is in the copy.
  for (const auto& client : clients) client.Handler(ADeviceUuid, AState);
}

// Only compares addresses, so the context is never dereferenced unless it is a registered
// listener.
TlibimobiledeviceDeviceListener* TlibimobiledeviceDeviceListener::FindListener(void* AContext) {
  for (TlibimobiledeviceDeviceListener* listener : Registry().Listeners)
    if (listener == AContext) return listener;
  return nullptr;
}

void TlibimobiledeviceDeviceListener::EventCallback(const idevice_event_t* AEvent, void* AUserData) {
  if (!AEvent) return;
  // Holding the registry lock across delivery keeps the destructor from finishing while handlers
  // run.
  std::lock_guard lock(Registry().Lock);
  TlibimobiledeviceDeviceListener* listener = FindListener(AUserData);
  if (!listener) return;  // the listener is gone
  try {
    // A null udid becomes an empty string; event kinds other than add and remove are ignored.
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
