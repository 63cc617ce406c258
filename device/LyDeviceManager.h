#pragma once
// The one place where the rest of the program learns about devices: the kind managers announce
// native devices, the device manager wraps each in its adapter, attaches its eight content
// databases, lists it and raises the connected and disconnected events, and frees devices that
// have left once nobody holds them any more.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "device/ILyDeviceKindManager.h"
#include "device/simulated/MockiPodDeviceManager.h"
#include "device/simulated/MockiPodLyDevice.h"
#include "foundation/IDebugLog.h"
#include "foundation/MultiCastEvents.h"
#include "model/IImageMagickProvider.h"
#include "model/IMediaController.h"
#include "model/IMediaFileExtractors.h"
#include "model/IMediaFileScanner.h"
#include "model/ITelemetryPackBuilder.h"
#include "model/LyDevice.h"
#include "model/LyDeviceLoader.h"
#include "model/NonReferenceCountedInterfacedObject.h"

inline constexpr char IID_ILyDeviceManager[] = "{19137632-31D4-4F1D-B09D-F53270532A54}";

using TLyDeviceEvent = TMultiCastEvent<TLyDevice*>;
using TLyNotifyEvent = TMultiCastEvent<>;
using TLyDeviceEventHandle = TLyDeviceEvent::THandle;
using TLyNotifyEventHandle = TLyNotifyEvent::THandle;

class ILyDeviceManager {
 public:
  virtual ~ILyDeviceManager() = default;
  // True when the iOS device manager could not be made.
  virtual bool ErrorLoadingiOSSupport() = 0;
  // The connected devices; the manager keeps them. The list guards itself with its own lock.
  virtual TLyDeviceList& GetDeviceList() = 0;
  // Starts listening: iOS, then disk-mode iPods, then simulated devices.
  virtual void Start() = 0;
  // Stops listening in the reverse order.
  virtual void Stop() = 0;
  virtual TLyDeviceEventHandle SubscribeToDeviceConnect(TLyDeviceEvent::TDelegate ADelegate) = 0;
  virtual TLyDeviceEventHandle SubscribeToDeviceDisconnect(TLyDeviceEvent::TDelegate ADelegate) = 0;
  virtual TLyNotifyEventHandle SubscribeToInaccessibleiOSDeviceDetected(
      TLyNotifyEvent::TDelegate ADelegate) = 0;
  virtual TLyNotifyEventHandle SubscribeToiPodInitialScanComplete(TLyNotifyEvent::TDelegate ADelegate) = 0;
  virtual void UnsubscribeFromDeviceConnect(TLyDeviceEventHandle ADelegateWrapper) = 0;
  virtual void UnsubscribeFromDeviceDisconnect(TLyDeviceEventHandle ADelegateWrapper) = 0;
  virtual void UnsubscribeFromInaccessibleiOSDeviceDetected(TLyNotifyEventHandle ADelegateWrapper) = 0;
  virtual void UnsubscribeFromiPodInitialScanComplete(TLyNotifyEventHandle ADelegateWrapper) = 0;
};

// The loader factories of one device's eight content databases. A database whose factory is left
// empty raises std::logic_error when it is loaded.
struct TLyDeviceLoaderFactories {
  std::unique_ptr<TLyDeviceLoaderFactory> Music;
  std::unique_ptr<TLyDeviceLoaderFactory> Applications;
  std::unique_ptr<TLyDeviceLoaderFactory> Photos;
  std::unique_ptr<TLyDeviceLoaderFactory> Contacts;
  std::unique_ptr<TLyDeviceLoaderFactory> Messages;
  std::unique_ptr<TLyDeviceLoaderFactory> Voicemails;
  std::unique_ptr<TLyDeviceLoaderFactory> Notes;
  std::unique_ptr<TLyDeviceLoaderFactory> Recordings;
};

// What a new device gets from above the device layer: the content readers' loader factories,
// the media file scanner and the image converter. The composition root hands it in.
class ILyDeviceContentFactories {
 public:
  virtual ~ILyDeviceContentFactories() = default;
  // A new image converter for an iOS device or a disk-mode iPod.
  virtual std::shared_ptr<IImageMagickProvider> CreateImageConverter() = 0;
  // The media file scanner of a simulated device, over that device.
  virtual std::shared_ptr<IMediaFileScanner> CreateMediaFileScanner(
      TLyDevice& ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IMediaController> AMediaController,
      std::shared_ptr<IMediaFileTagExtractor> AExtractor) = 0;
  virtual TLyDeviceLoaderFactories CreateMockiPodLoaderFactories(
      TMockiPodLyDevice& ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IMediaFileScanner> AScanner) = 0;
  virtual TLyDeviceLoaderFactories CreateiOSLoaderFactories(
      TLyDevice& ADevice, TlibimobiledeviceDevice& ANative, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IMediaFileTagExtractor> AExtractor) = 0;
  virtual TLyDeviceLoaderFactories CreateiPodLoaderFactories(TLyDevice& ADevice, TiPodDevice& ANative,
                                                             std::shared_ptr<IDebugLog> ADebugLog) = 0;
};

// How the device manager comes by its kind managers. An empty maker leaves that kind out: iOS
// support then counts as not loaded. The simulated kind is always there; its drives come from
// the system's mount table unless a source is given.
struct TLyDeviceKindManagerMakers {
  using TiOSMaker = std::function<std::unique_ptr<IiOSDeviceManager>(bool ASynchronizeEvents,
                                                                     std::shared_ptr<IDebugLog> ADebugLog)>;
  using TiPodMaker = std::function<std::unique_ptr<IiPodDeviceManager>(bool ASynchronizeEvents,
                                                                       std::shared_ptr<IDebugLog> ADebugLog)>;
  TiOSMaker iOS;
  TiPodMaker iPod;
  std::shared_ptr<IRemovableDiskDriveSource> MockiPodDrives;
};

using TLyGarbageCollectionEvent = std::function<void()>;

// Runs the collection callback each time a wait of one interval on its wake event times out.
class TLyDeviceGarbageCollector {
 public:
  static constexpr std::chrono::milliseconds kDefaultInterval{30000};

  TLyDeviceGarbageCollector(TLyGarbageCollectionEvent AGarbageCollectionMethod,
                            std::shared_ptr<IDebugLog> ADebugLog,
                            std::chrono::milliseconds AInterval = kDefaultInterval);
  // Stops and waits for the thread.
  ~TLyDeviceGarbageCollector();
  TLyDeviceGarbageCollector(const TLyDeviceGarbageCollector&) = delete;
  TLyDeviceGarbageCollector& operator=(const TLyDeviceGarbageCollector&) = delete;

  void Start();
  // Signals the wake event and tells the thread to end.
  void Terminate();
  // Terminate and join (pending main-thread calls keep running on the main thread meanwhile).
  void StopAndWait();
  // How many timed passes have run so far.
  uint64_t Passes() const { return fPasses.load(); }

 private:
  void Execute() noexcept;

  TLyGarbageCollectionEvent fGarbageCollectionMethod;
  std::shared_ptr<IDebugLog> fDebugLog;
  std::chrono::milliseconds fInterval;
  std::mutex fWaitSync;
  std::condition_variable fWaitObject;
  bool fSignalled = false;
  bool fTerminated = false;
  std::atomic<uint64_t> fPasses{0};
  std::thread fThread;
};

class TLyDeviceManager : public TNonReferenceCountedInterfacedObject, public ILyDeviceManager {
 public:
  static constexpr char kClassName[] = "TLyDeviceManager";

  // ATelemetryPackBuilder may be empty (devices then build no diagnostic package). Without
  // AContentFactories devices get no loader factories and no scanner. ACollectionInterval: the
  // collector's period (30 s in the program).
  TLyDeviceManager(
      std::shared_ptr<IDebugLog> ADebugLog, std::shared_ptr<IMediaFileTagExtractor> AExtractor,
      std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
      std::shared_ptr<IMediaController> AMediaController, bool ASynchronizeEvents, std::string AConfigPath,
      std::shared_ptr<ILyDeviceContentFactories> AContentFactories = nullptr,
      TLyDeviceKindManagerMakers AKindManagers = {},
      std::chrono::milliseconds ACollectionInterval = TLyDeviceGarbageCollector::kDefaultInterval);
  ~TLyDeviceManager() override;

  // Loads the iOS libraries first, when neither this nor Start has yet.
  bool ErrorLoadingiOSSupport() override;
  TLyDeviceList& GetDeviceList() override { return *fDeviceList; }
  void Start() override;
  void Stop() override;
  TLyDeviceEventHandle SubscribeToDeviceConnect(TLyDeviceEvent::TDelegate ADelegate) override;
  TLyDeviceEventHandle SubscribeToDeviceDisconnect(TLyDeviceEvent::TDelegate ADelegate) override;
  TLyNotifyEventHandle SubscribeToInaccessibleiOSDeviceDetected(TLyNotifyEvent::TDelegate ADelegate) override;
  TLyNotifyEventHandle SubscribeToiPodInitialScanComplete(TLyNotifyEvent::TDelegate ADelegate) override;
  void UnsubscribeFromDeviceConnect(TLyDeviceEventHandle ADelegateWrapper) override;
  void UnsubscribeFromDeviceDisconnect(TLyDeviceEventHandle ADelegateWrapper) override;
  void UnsubscribeFromInaccessibleiOSDeviceDetected(TLyNotifyEventHandle ADelegateWrapper) override;
  void UnsubscribeFromiPodInitialScanComplete(TLyNotifyEventHandle ADelegateWrapper) override;

  // Devices that have left and wait to be freed.
  int32_t RemovedDeviceCount();
  // One collection pass now (the collector's callback).
  void DisposeOfUnreferencedDevices();
  // How many timed passes the collector has made.
  uint64_t CollectorPasses() const { return fGarbageCollector ? fGarbageCollector->Passes() : 0; }
  TMockiPodDeviceManager& MockiPodDeviceManager() { return *fMockiPodDeviceManager; }

 private:
  // The texts of one kind (first placeholder the class name, second the native id).
  struct TKindTexts {
    const char* Refused;
    const char* Added;
    const char* Removed;
  };
  static const TKindTexts kiOSTexts;
  static const TKindTexts kiPodTexts;
  static const TKindTexts kMockiPodTexts;

  // Loads the iOS kind's libraries once; without them the kind is let go.
  void LoadiOSSupport();
  // On the main thread; the device list stays locked across the whole step.
  void MockiPodDeviceAdded(const std::shared_ptr<TMockiPodDevice>& ADevice);
  void MockiPodDeviceRemoved(TMockiPodDevice* ADevice);
  template <typename TNativeDevice>
  void KindDeviceAdded(ILyDeviceKindManager<TNativeDevice>& AKind, TNativeDevice* ADevice,
                       const TKindTexts& ATexts);
  template <typename TNativeDevice>
  void KindDeviceRemoved(ILyDeviceKindManager<TNativeDevice>& AKind, TNativeDevice* ADevice,
                         const TKindTexts& ATexts);

  // Checks a new native device against the list: false (refusal logged) for a duplicate.
  bool AcceptNativeId(const std::string& ANativeId, const TKindTexts& ATexts);
  // Steps common to every kind once the adapter and its factories exist.
  void AttachDatabases(TLyDevice& ADevice, TLyDeviceLoaderFactories AFactories);
  void ListDevice(std::unique_ptr<TLyDevice>& ADevice, const void* ANativeDevice, const TKindTexts& ATexts,
                  bool AWriteMetadata);
  // Disconnects the device whose native device is ANativeDevice; false when none is listed.
  bool UnlistDevice(const void* ANativeDevice, const TKindTexts& ATexts);
  // Frees an unlisted native device that has left, once its kind manager has let go of it
  // (after the removed callback); false when ANativeDevice is not one.
  bool ForgetUnlistedNativeDevice(const void* ANativeDevice);
  void WriteMetadata(TLyDevice& ADevice);

  std::unique_lock<std::recursive_mutex> LockCollection();
  std::unique_lock<TLyDeviceList> LockDeviceList();
  void Log(const std::string& AText);
  void LogException(const std::exception& E);

  std::shared_ptr<IDebugLog> fDebugLog;
  std::shared_ptr<IMediaFileTagExtractor> fExtractor;
  std::shared_ptr<IMediaController> fMediaController;
  std::shared_ptr<ITelemetryPackBuilder> fTelemetryPackBuilder;
  std::shared_ptr<ILyDeviceContentFactories> fContentFactories;
  std::vector<std::unique_ptr<TLyDevice>> fRemovedDeviceList;  // fGarbageCollectionSync
  std::recursive_mutex fGarbageCollectionSync;
  // After what its callback uses, so it is gone first should construction fail.
  std::unique_ptr<TLyDeviceGarbageCollector> fGarbageCollector;
  std::unique_ptr<TLyDeviceList> fDeviceList;
  // The native device behind each listed device (device-list lock), so that a removal finds
  // exactly the device that left even when two announced the same native id.
  std::unordered_map<const void*, TLyDevice*> fListedNativeDevices;
  // Native devices announced but not listed (a refused duplicate, or an arrival that failed
  // part way), each with whatever owns it now. Their kind manager still lists them, so they live
  // until they leave. Device-list lock.
  std::unordered_map<const void*, std::shared_ptr<void>> fUnlistedNativeDevices;
  // Refused native devices of the iOS and disk-mode kinds, which their kind manager frees.
  std::vector<const void*> fRefusedKindDevices;
  std::unique_ptr<IiOSDeviceManager> fiOSDeviceManager;
  // The iOS libraries are loaded on the first of Start and ErrorLoadingiOSSupport (main thread),
  // not when the manager is made: that comes before the main window's first frame.
  bool fiOSSupportLoadTried = false;
  std::unique_ptr<IiPodDeviceManager> fiPodDeviceManager;
  std::unique_ptr<TMockiPodDeviceManager> fMockiPodDeviceManager;
  std::unique_ptr<TLyDeviceLoadThreadManager> fLoadThreadManager;
  TLyDeviceEvent fOnDeviceConnect;
  TLyDeviceEvent fOnDeviceDisconnect;
  TLyNotifyEvent fOnInaccessibleiOSDeviceDetected;
  TLyNotifyEvent fOniPodInitialScanComplete;
  // Between Start and Stop (main thread): closing stops the kinds, and the destructor's Stop
  // then has nothing left to do (nor to log).
  bool fListening = false;
};
