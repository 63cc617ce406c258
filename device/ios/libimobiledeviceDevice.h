#pragma once
// One connected iOS device as the iOS side of the program sees it: its connection, lockdown
// values and file system, its installed applications, its backup (when one is needed, with the
// user's consent), cached copies of files inside the backup, the navigable trees of the backup's
// files, screenshots and application icons.
//
// The iOS device manager makes it; its adapter presents it as a TLyDevice and owns it. No lock of
// its own: the adapter's callers hold the device's load lock for backups and tree builds.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "device/IAppleMobileDeviceBackupFileAccess.h"
#include "device/IMobileDeviceBackup.h"
#include "device/IUserConsentManager.h"
#include "device/IiOSBackupDevice.h"
#include "device/ios/LibiMobileDeviceApi.h"
#include "device/ios/libimobiledeviceApplicationBundle.h"
#include "device/ios/libimobiledeviceConnection.h"
#include "device/ios/libimobiledeviceFileSystem.h"
#include "device/ios/libimobiledeviceInfo.h"
#include "device/plist/LibPListApi.h"
#include "foundation/IDebugLog.h"
#include "model/LyPathInfo.h"

// A shared service the device uses without keeping it alive: cleared when the service announces
// its destruction; the notice reaches this slot, never the device, so it is safe after the device
// is gone.
template <typename TService>
class TlibimobiledeviceServiceSlot {
 public:
  TlibimobiledeviceServiceSlot() = default;
  TlibimobiledeviceServiceSlot(const TlibimobiledeviceServiceSlot&) = delete;
  TlibimobiledeviceServiceSlot& operator=(const TlibimobiledeviceServiceSlot&) = delete;
  ~TlibimobiledeviceServiceSlot() { Detach(); }

  void Attach(const std::shared_ptr<TService>& AService) {
    if (!AService) return;
    fState = std::make_shared<TState>();
    fState->Service = AService;
    std::weak_ptr<TState> state = fState;
    fHandle = AService->GetOnDestroying().AddHandler([state](void*) {
      if (auto alive = state.lock()) {
        std::lock_guard lock(alive->Sync);
        alive->Service.reset();
      }
    });
  }
  // The service, or null once it is gone.
  std::shared_ptr<TService> Get() const {
    if (!fState) return nullptr;
    std::lock_guard lock(fState->Sync);
    return fState->Service.lock();
  }
  // Drops the subscription while the service still lives.
  void Detach() {
    if (!fState) return;
    if (std::shared_ptr<TService> service = Get()) service->GetOnDestroying().RemoveHandler(fHandle);
    fState.reset();
  }

 private:
  struct TState {
    std::mutex Sync;
    std::weak_ptr<TService> Service;
  };
  std::shared_ptr<TState> fState;
  typename TMultiCastEvent<>::THandle fHandle = nullptr;
};

class TlibimobiledeviceDevice : public IiOSBackupDevice {
 public:
  // ASleep: how the connection and the application loader wait between attempts.
  TlibimobiledeviceDevice(ILibiMobileDeviceApi* AApi, TLibPListApi* APListApi,
                          std::shared_ptr<IDebugLog> ADebugLog,
                          const TlibimobiledeviceDeviceServices& AServices = {},
                          TlibimobiledeviceSleep ASleep = {});
  ~TlibimobiledeviceDevice() override;
  TlibimobiledeviceDevice(const TlibimobiledeviceDevice&) = delete;
  TlibimobiledeviceDevice& operator=(const TlibimobiledeviceDevice&) = delete;

  // The backup root of iOS 5 and later: local data + "ZTL/Lyrabox/iOSBackups/".
  static std::string GetMobileDeviceBackup2TargetPath();

  // IiOSBackupDevice
  std::string GetDeviceUdid() override { return fConnection->DeviceUuid(); }
  std::string GetProductVersion() override { return fInformation->GetProductVersion(); }
  int32_t GetProductVersionMajor() override { return fInformation->GetProductVersionMajor(); }
  bool BackupNeeded() override;
  bool TryBackupDevice(ILyProgress* AProgress) override;
  bool BackupFailed() override { return fBackupFailed; }
  std::string CacheCopyOfBackupFile(const std::string& ADeviceFilename) override;
  std::string GetBackupPath() override;
  std::shared_ptr<IAppleMobileDeviceBackupFileAccess> GetBackupFileAccess() override {
    return fBackupFileAccess.Get();
  }

  // Reloads the installed applications and their backup navigators.
  void LoadApplications();
  // The enumerators behind the navigator nodes.
  void BuildBackupNavigators(TLyBackupPathInfoNavigatorNode* ANode);
  void BuildBackupNavigatorsForApp(TLyBackupPathInfoNavigatorNode* ANode);
  TLyBackupPathInfoNavigatorNode* GetBackupPathAppRootNavigator(const std::string& ABackupContainer);

  bool TakeDeviceScreenshot(const std::string& AFilename);
  bool ExportAppIconToFile(const std::string& ABundleId, const std::string& AFilename);
  // Every folder and file of the device's file system, walked from "/".
  void DumpFilesystemToStringList(std::vector<std::string>& AList);

  // FileMap.plist of AFilename as device path -> local file (the backup folder + the entry).
  // Entries with "." or ".." elements in the key, or whose file would lie outside the backup
  // folder, are left out.
  void LoadFileMapIntoDictionary(const std::string& AFilename,
                                 std::map<std::string, std::string>& ADictionary);

  // One progress report of a backup client shown on a progress sink (the caller runs it on the
  // main thread).
  static void ShowBackupProgress(ILyProgress& AProgress, const std::string& AOperation, bool& ACancel,
                                 const std::string& AItem, uint64_t AReceived, uint64_t AExpected,
                                 double APercentComplete);

  const TlibimobiledeviceApplicationBundleList& ApplicationBundles() const { return fApplicationBundles; }
  TLyBackupPathInfoNavigatorNode* BackupPathRootNavigator() const {
    return fRootBackupPathNavigatorNode.get();
  }
  TlibimobiledeviceConnection& Connection() const { return *fConnection; }
  TlibimobiledeviceFileSystem& FileSystem() const { return *fFileSystem; }
  TlibimobiledeviceInfo& Information() const { return *fInformation; }
  ILibiMobileDeviceApi* Api() const { return fApi; }
  TLibPListApi* PListApi() const { return fPListApi; }

 private:
  bool TryBackupDevicePreiOS5();
  bool TryBackupDeviceiOS5Up(ILyProgress* AProgress);
  void MarkBackupFailed();
  // Fills ANode's tree from the map's keys; only keys beginning with AContainer (cut off) when
  // it is given.
  void BuildTree(TLyBackupPathInfoNavigatorNode* ANode, const std::map<std::string, std::string>& AMap,
                 const std::string& AContainer);
  static bool WriteImage(const std::string& AFilename, const char* AData, uint64_t ASize);
  // Writes the image AFetch gets from the device library, freeing the library's buffer on every
  // path. False when the fetch fails or brings no image; a failure to write is logged.
  bool SaveImageFromDevice(const std::string& AFilename,
                           const std::function<bool(char*&, uint64_t&)>& AFetch);

  ILibiMobileDeviceApi* fApi;  // not owned
  TlibimobiledeviceApplicationBundleList fApplicationBundles;
  std::map<std::string, std::unique_ptr<TLyBackupPathInfoNavigatorNode>> fAppRootPathNavigators;
  std::atomic<bool> fBackupFailed{false};
  std::string fBackupPath;
  std::unique_ptr<TlibimobiledeviceConnection> fConnection;
  std::shared_ptr<IDebugLog> fDebugLog;
  std::unique_ptr<TlibimobiledeviceFileSystem> fFileSystem;
  std::unique_ptr<TlibimobiledeviceInfo> fInformation;
  TLibPListApi* fPListApi;  // not owned
  std::unique_ptr<TLyBackupPathInfoNavigatorNode> fRootBackupPathNavigatorNode;
  TlibimobiledeviceServiceSlot<IUserConsentManager> fUserConsentManager;
  TlibimobiledeviceServiceSlot<IAppleMobileDeviceBackupFileAccess> fBackupFileAccess;
  std::shared_ptr<IMobileDeviceBackupFactory> fBackupFactory;
  TlibimobiledeviceSleep fSleep;
};
