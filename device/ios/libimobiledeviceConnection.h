#pragma once
// The live link to one iOS device: the device handle, the lockdown session and the clients of the
// device services the program uses.
//
// Two modes: AFC mode, where the file client reaches the device's media file system, and
// house-arrest mode, where it reaches the documents container of one installed application.
// The other service clients (notifications, system log, springboard, screenshots, installation
// proxy) are opened alongside in both modes. Changing mode closes everything first.
//
// A failed library call is logged with the routine's name and status and ends the open; the
// caller reads Accessible to learn the outcome. Not locked: opens, closes and mode changes come
// from one thread at a time. The notification and system-log callbacks run on the library's
// threads.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "device/ios/LibiMobileDeviceApi.h"
#include "device/plist/LibPListApi.h"
#include "foundation/IDebugLog.h"
#include "foundation/MultiCastEvents.h"

enum TlibimobiledeviceConnectionMode { cmDisconnected = 0, cmAfc = 1, cmHouseArrest = 2 };

// One client of the device's file service (AFC), with the house-arrest client it came from in
// that mode. The connection and every stream and walk made on it share it: a client the
// connection drops stays valid until the last of them lets go, so a read that was abandoned while
// the device kept it waiting ends safely.
class TlibimobiledeviceFileClient {
 public:
  TlibimobiledeviceFileClient(ILibiMobileDeviceApi* AApi, afc_client_t AHandle,
                              house_arrest_client_t AHouseArrest);
  ~TlibimobiledeviceFileClient();
  TlibimobiledeviceFileClient(const TlibimobiledeviceFileClient&) = delete;
  TlibimobiledeviceFileClient& operator=(const TlibimobiledeviceFileClient&) = delete;

  afc_client_t Handle() const { return fHandle; }
  house_arrest_client_t HouseArrestHandle() const { return fHouseArrest; }
  // A call failed in a way that leaves the link out of step with the device (a read that failed,
  // timed out or was abandoned; an answer that belongs to an earlier request). Nothing more is
  // asked of the client: the connection opens a fresh one for the next access.
  void MarkBroken() { fBroken.store(true, std::memory_order_release); }
  bool Broken() const { return fBroken.load(std::memory_order_acquire); }
  // Marks the client broken when AStatus is a failure of the link rather than an answer of the
  // device; answers AStatus.
  afc_error_t Checked(afc_error_t AStatus);
  static bool IsLinkFailure(afc_error_t AStatus);
  // The device was unplugged: the handles are left to the library and never released here.
  void Abandon();

 private:
  ILibiMobileDeviceApi* fApi;  // not owned
  afc_client_t fHandle;
  house_arrest_client_t fHouseArrest;
  std::atomic<bool> fBroken{false};
  bool fAbandoned = false;
};
using TlibimobiledeviceFileClientRef = std::shared_ptr<TlibimobiledeviceFileClient>;

// A mode could not be reached after every attempt.
class ElibimobiledeviceConnectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the connection waits between attempts; tests put in one that does not sleep.
using TlibimobiledeviceSleep = std::function<void(std::chrono::milliseconds)>;

// ASleep, or a real sleep of the calling thread when none is given.
TlibimobiledeviceSleep SleepOrDefault(TlibimobiledeviceSleep ASleep);

// Sender, device UDID, notification name.
using TDeviceNotificationEvent = TMultiCastEvent<std::string, std::string>;

class TlibimobiledeviceConnection {
 public:
  // The label given to lockdown and to the services the library starts by label.
  static constexpr const char* kClientLabel = "Lyrabox";
  static constexpr const char* kAfcServiceName = "com.apple.afc";
  static constexpr const char* kHouseArrestServiceName = "com.apple.mobile.house_arrest";
  static constexpr const char* kNotificationProxyServiceName = "com.apple.mobile.notification_proxy";
  static constexpr const char* kScreenshotServiceName = "com.apple.mobile.screenshotr";
  static constexpr int kConnectAttempts = 10;
  static constexpr std::chrono::milliseconds kConnectRetryDelay{1000};
  // The notifications observed on every open, in this order.
  static const char* const kObservedNotifications[22];

  TlibimobiledeviceConnection(ILibiMobileDeviceApi* AlibimobiledeviceApi, TLibPListApi* AlibplistApi,
                              std::shared_ptr<IDebugLog> ADebugLog, TlibimobiledeviceSleep ASleep = {});
  ~TlibimobiledeviceConnection();
  TlibimobiledeviceConnection(const TlibimobiledeviceConnection&) = delete;
  TlibimobiledeviceConnection& operator=(const TlibimobiledeviceConnection&) = delete;

  // Disconnects, keeps the UDID and makes one AFC open; Accessible tells the outcome.
  void ConnectTo(const std::string& ADeviceUuid);
  // Make sure the connection is accessible in AFC mode, or in house-arrest mode for that
  // application (exact identifier), trying up to kConnectAttempts times; raise
  // ElibimobiledeviceConnectionError when every attempt failed.
  void ConnectViaAfc();
  void ConnectViaHouseArrest(const std::string& AAppBundleId);
  // Closes everything when a device handle is held; otherwise does nothing.
  void Disconnect();
  // Releases every open client; the UDID stays.
  void CloseConnection();
  // The device was unplugged: forget the device handle without any library call, so a later
  // Disconnect makes none either. The clients are left to the library (kept for the rest of the
  // process) and their callbacks reach this object no more. The object then only waits to be
  // destroyed.
  void DeviceRemoved();

  // Nothing for a null handler / registration.
  TDeviceNotificationEvent::THandle RegisterDeviceNotificationHandler(
      TDeviceNotificationEvent::TDelegate AHandler);
  void UnregisterDeviceNotificationHandler(TDeviceNotificationEvent::THandle ARegistration);

  // The current file client, a fresh one in place of a broken one (the other services are kept);
  // null when there is none or no fresh one could be opened. Safe from any thread.
  TlibimobiledeviceFileClientRef FileClient();

  bool Accessible() const { return fAccessible; }
  // The device was unplugged (DeviceRemoved): no mode can be opened any more.
  bool Removed() const { return fRemoved.load(std::memory_order_acquire); }
  // The current file client's handle as it is (a broken one is not replaced here).
  afc_client_t AfcClient() const;
  const std::string& ConnectedToService() const { return fConnectedToService; }
  TlibimobiledeviceConnectionMode ConnectionMode() const { return fConnectionMode; }
  idevice_t DeviceHandle() const { return fDeviceClient; }
  const std::string& DeviceUuid() const { return fDeviceUuid; }
  instproxy_client_t InstallationProxyHandle() const { return fInstallationProxyClient; }
  lockdownd_client_t LockdownClient() const { return fLockdownClient; }
  const std::string& MountPoint() const { return fMountPoint; }
  screenshotr_client_t ScreenshotServiceClient() const { return fScreenshotClient; }
  sbservices_client_t SpringboardServicesClient() const { return fSpringboardServicesClient; }
  syslog_relay_client_t SysLogRelayClient() const { return fSysLogClient; }
  // Whether the device's system log is being read into the debug log.
  bool SysLogCapturing() const { return fSysLogCapturing; }
  TDeviceNotificationEvent& OnDeviceNotification() { return *fOnDeviceNotification; }

 private:
  // What the library's callback threads reach instead of the connection itself: a device that
  // vanished leaves its clients (and their threads) running after the connection is gone.
  struct TCallbackContext {
    std::mutex Lock;
    TlibimobiledeviceConnection* Owner = nullptr;  // not owned; null once detached
  };

  void OpenAfcConnection();
  void OpenHouseArrestConnection(const std::string& AAppBundleId);
  void StartOpen(TlibimobiledeviceConnectionMode AMode, const std::string& AServiceName,
                 const std::string& AMountPoint);

  bool OpenDeviceHandle();
  bool OpenLockdown();
  bool OpenSysLogRelay();
  bool OpenNotificationProxy();
  bool OpenSpringboard();
  void OpenScreenshots();
  bool OpenInstallationProxy();
  // A new file client through ALockdown; null (logged) on failure. The house-arrest client made on
  // the way stays in AHouseArrest when the open fails after it.
  TlibimobiledeviceFileClientRef OpenAfcClient(lockdownd_client_t ALockdown);
  TlibimobiledeviceFileClientRef OpenHouseArrestClient(lockdownd_client_t ALockdown,
                                                       const std::string& AAppBundleId,
                                                       house_arrest_client_t& AHouseArrest);
  void SetFileClient(TlibimobiledeviceFileClientRef AClient);
  // Opens a fresh file client of the current mode through a lockdown session of its own, so
  // nothing else the connection holds is touched. Called with fFileClientLock held.
  void ReopenFileClient();
  void ReleaseFileClient();
  bool StartService(lockdownd_client_t ALockdown, const char* AServiceName, const char* AStepName,
                    lockdownd_service_descriptor_t& AService);
  void ObserveNotifications();
  bool SysLogCaptureWanted();

  void HandleSysLogChar(char AChar);
  // Runs the handlers of one notification outside every lock of the connection, so a handler may
  // wait for the main thread while the main thread handles an unplug.
  static void DeliverNotification(const std::shared_ptr<TDeviceNotificationEvent>& AEvent,
                                  const std::shared_ptr<IDebugLog>& ADebugLog, void* ASender,
                                  const std::string& ADeviceUuid, const char* ANotification);
  static void NotifyCallback(const char* ANotification, void* AUserData);
  static void SysLogCallback(char AChar, void* AUserData);

  bool fAccessible = false;
  std::atomic<bool> fRemoved{false};
  // Guards fFileClient: readers on any thread replace a broken client.
  mutable std::mutex fFileClientLock;
  TlibimobiledeviceFileClientRef fFileClient;
  std::string fConnectedToService;
  TlibimobiledeviceConnectionMode fConnectionMode = cmDisconnected;
  std::shared_ptr<IDebugLog> fDebugLog;
  idevice_t fDeviceClient = nullptr;
  std::string fDeviceUuid;
  house_arrest_client_t fHouseArrestClient = nullptr;  // only while a house-arrest open is under way
  instproxy_client_t fInstallationProxyClient = nullptr;
  ILibiMobileDeviceApi* flibimobiledeviceApi;  // not owned
  TLibPListApi* flibplistApi;                  // not owned
  lockdownd_client_t fLockdownClient = nullptr;
  std::string fMountPoint;
  np_client_t fNotificationProxyClient = nullptr;
  // Shared with notifications being delivered, which may outlive an unplugged connection.
  std::shared_ptr<TDeviceNotificationEvent> fOnDeviceNotification;
  screenshotr_client_t fScreenshotClient = nullptr;
  sbservices_client_t fSpringboardServicesClient = nullptr;
  syslog_relay_client_t fSysLogClient = nullptr;
  std::string fSysLogRelayBuffer;  // touched only by the relay's thread
  bool fSysLogCapturing = false;   // a capture was started on fSysLogClient
  TlibimobiledeviceSleep fSleep;
  std::unique_ptr<TCallbackContext> fCallbackContext;
};
