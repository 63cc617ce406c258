/*
 * Turns the native devices that the iOS, disk-mode and simulated-iPod kind managers report into
 * listed TLyDevice adapters, and retires them when they leave. An arrival callback locks the
 * device list, refuses a native id already listed, builds the adapter, attaches its content
 * databases and lists it. A departure callback unlists the adapter into a removed list, which a
 * background collector frees once the device's reference count is zero. Native devices that were
 * never listed wait in their own maps until their departure, so each departure finds what to
 * release. Arrivals come only after Start calls Listen on each kind; the destructor calls Stop
 * itself.
 */
#include "device/LyDeviceManager.h"

#include <algorithm>
#include <exception>
#include <map>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "foundation/BasicExceptions.h"
#include "model/IdGenerator.h"
#include "model/LyChat.h"
#include "model/LyContact.h"
#include "model/LyDeviceApplicationDatabase.h"
#include "model/LyMusicDatabase.h"
#include "model/LyNote.h"
#include "model/LyPhotoDatabase.h"
#include "model/LyRecording.h"
#include "model/LyVoicemail.h"
#include "platform/MainThread.h"
#include "platform/TextUtils.h"

namespace {

// The main thread never blocks on a lock a worker may hold while that worker waits for the
// main thread: it keeps running main-thread calls until the lock is free.
template <typename TLockable>
std::unique_lock<TLockable> LockPumping(TLockable& ALockable) {
  // Deferred so that only the main thread polls; any other thread blocks in lock() as usual.
  std::unique_lock<TLockable> lock(ALockable, std::defer_lock);
  if (!platform::MainThread::IsMainThread()) {
    lock.lock();
    return lock;
  }
  while (!lock.try_lock()) platform::MainThread::WaitAndProcess(std::chrono::milliseconds(1));
  return lock;
}

}  // namespace

// --- TLyDeviceGarbageCollector ---

TLyDeviceGarbageCollector::TLyDeviceGarbageCollector(TLyGarbageCollectionEvent AGarbageCollectionMethod,
                                                     std::shared_ptr<IDebugLog> ADebugLog,
                                                     std::chrono::milliseconds AInterval)
    : fGarbageCollectionMethod(std::move(AGarbageCollectionMethod)),
      fDebugLog(std::move(ADebugLog)),
      fInterval(AInterval) {}

TLyDeviceGarbageCollector::~TLyDeviceGarbageCollector() { StopAndWait(); }

void TLyDeviceGarbageCollector::Start() {
  if (fThread.joinable()) return;
  fThread = std::thread([this] { Execute(); });
}

void TLyDeviceGarbageCollector::Terminate() {
  // Both flags are set under fWaitSync so the waiting predicate sees them together, and the notify
  // ends the wait at once instead of after the interval.
  std::lock_guard lock(fWaitSync);
  fTerminated = true;
  fSignalled = true;
  fWaitObject.notify_all();
}

void TLyDeviceGarbageCollector::StopAndWait() {
  Terminate();
  // joinable skips the join when the thread never started or was already joined, so the
  // destructor's second call does nothing.
  if (fThread.joinable()) platform::MainThread::JoinPumping(fThread);
}

void TLyDeviceGarbageCollector::Execute() noexcept {
  for (;;) {
    {
      std::unique_lock lock(fWaitSync);
      // With a predicate, wait_for answers true only when fSignalled was set; a timeout with the
      // flag clear answers false and a pass follows. Example: with a 5000 ms interval and no
      // signal, a pass runs about every 5 s, counted from the end of the previous one.
      const bool signalled = fWaitObject.wait_for(lock, fInterval, [this] { return fSignalled; });
      // Checked before the signalled case, so Terminate, which sets both flags, ends the loop
      // instead of just skipping a pass.
      if (fTerminated) return;
      if (signalled) {
        // Woken early: no pass this time round.
        fSignalled = false;
        continue;
      }
    }
    // Runs outside fWaitSync, so Terminate never waits on a pass; exceptions are logged and the
    // loop goes on, which keeps them from escaping this noexcept function.
    try {
      if (fGarbageCollectionMethod) fGarbageCollectionMethod();
    } catch (const std::exception& E) {
      if (fDebugLog) fDebugLog->WriteException(E, true, true);
    } catch (...) {
      if (fDebugLog) fDebugLog->WriteException(std::runtime_error("Unknown exception"), true, true);
    }
    // Counts every pass attempted, failed ones included.
    ++fPasses;
  }
}

// --- TLyDeviceManager ---

const TLyDeviceManager::TKindTexts TLyDeviceManager::kiOSTexts = {
    "[%s] iOS device detected: %s, not added because it is already in the device list",
    "[%s] iOS device added to device manager: %s", "[%s] iOS device removed from device manager: %s"};
// Each text has two %s, filled with kClassName and the native id; the three fields serve a refused
// duplicate, an addition and a removal, in that order.
const TLyDeviceManager::TKindTexts TLyDeviceManager::kiPodTexts = {
    "[%s] iPod legacy device detected: %s, not added because it is already in the device list",
    "[%s] iPod legacy device added to device manager: %s",
    "[%s] iPod legacy device removed from device manager: %s"};
const TLyDeviceManager::TKindTexts TLyDeviceManager::kMockiPodTexts = {
    "[%s] WinFS mock iPod device detected: %s, not added because it is already in the device list",
    "[%s] WinFS mock iPod device added to device manager: %s",
    "[%s] WinFS Mock iPod removed from device manager: %s"};

TLyDeviceManager::TLyDeviceManager(std::shared_ptr<IDebugLog> ADebugLog,
                                   std::shared_ptr<IMediaFileTagExtractor> AExtractor,
                                   std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
                                   std::shared_ptr<IMediaController> AMediaController,
                                   bool ASynchronizeEvents, std::string AConfigPath,
                                   std::shared_ptr<ILyDeviceContentFactories> AContentFactories,
                                   TLyDeviceKindManagerMakers AKindManagers,
                                   std::chrono::milliseconds ACollectionInterval)
    : fDebugLog(std::move(ADebugLog)),
      fExtractor(std::move(AExtractor)),
      fMediaController(std::move(AMediaController)),
      fTelemetryPackBuilder(std::move(ATelemetryPackBuilder)),
      fContentFactories(std::move(AContentFactories)) {
  // The pass touches only fRemovedDeviceList under fGarbageCollectionSync, so it does not need the
  // list or kind managers made below; the first pass comes one interval after Start.
  fGarbageCollector = std::make_unique<TLyDeviceGarbageCollector>([this] { DisposeOfUnreferencedDevices(); },
                                                                  fDebugLog, ACollectionInterval);
  fGarbageCollector->Start();

  fDeviceList = std::make_unique<TLyDeviceList>();

  try {
    // A missing maker, a null manager or a throwing setter all land in the catch below and leave
    // fiOSDeviceManager null.
    if (!AKindManagers.iOS) throw std::runtime_error("iOS device support is not part of this program");
    std::unique_ptr<IiOSDeviceManager> iOS = AKindManagers.iOS(ASynchronizeEvents, fDebugLog);
    if (!iOS) throw std::runtime_error("The iOS device manager could not be made");
    // Each callback captures the kind that raises it, so KindDeviceAdded/Removed can call its
    // GetNativeId, CreateAdapter and DisposeNativeDevice.
    IiOSDeviceManager* kind = iOS.get();
    iOS->SetOnDeviceAdded(
        [this, kind](TlibimobiledeviceDevice* ADevice) { KindDeviceAdded(*kind, ADevice, kiOSTexts); });
    iOS->SetOnDeviceRemoved(
        [this, kind](TlibimobiledeviceDevice* ADevice) { KindDeviceRemoved(*kind, ADevice, kiOSTexts); });
    // A subscriber's exception is logged here instead of travelling back into the kind manager's
    // callback.
    iOS->SetOnInaccessibleDeviceDetected([this](void* ASender) {
      try {
        fOnInaccessibleiOSDeviceDetected.Invoke(ASender);
      } catch (const std::exception& E) {
        LogException(E);
      }
    });
    // Stored only after every handler is set; if a setter throws, the local owner frees the
    // half-set-up manager.
    fiOSDeviceManager = std::move(iOS);
  } catch (const std::exception& E) {
    // The program goes on without iOS devices; ErrorLoadingiOSSupport tells.
    LogException(E);
    fiOSDeviceManager.reset();
  }

  // No maker, or a maker answering null, leaves the disk-mode kind out without an error; the
  // simulated devices' scan then stands in below.
  if (AKindManagers.iPod) {
    fiPodDeviceManager = AKindManagers.iPod(ASynchronizeEvents, fDebugLog);
    if (IiPodDeviceManager* kind = fiPodDeviceManager.get()) {
      kind->SetOnDeviceAdded(
          [this, kind](TiPodDevice* ADevice) { KindDeviceAdded(*kind, ADevice, kiPodTexts); });
      kind->SetOnDeviceRemoved(
          [this, kind](TiPodDevice* ADevice) { KindDeviceRemoved(*kind, ADevice, kiPodTexts); });
      kind->SetOnInitialScanComplete([this](void* ASender) {
        try {
          fOniPodInitialScanComplete.Invoke(ASender);
        } catch (const std::exception& E) {
          LogException(E);
        }
      });
    }
  }

  // Always made, so Start, Stop and the destructor use it without a null check.
  fMockiPodDeviceManager = std::make_unique<TMockiPodDeviceManager>(
      ASynchronizeEvents, std::move(AConfigPath), fDebugLog, std::move(AKindManagers.MockiPodDrives));
  fMockiPodDeviceManager->SetOnDeviceAdded(
      [this](const std::shared_ptr<TMockiPodDevice>& ADevice) { MockiPodDeviceAdded(ADevice); });
  fMockiPodDeviceManager->SetOnDeviceRemoved(
      [this](TMockiPodDevice* ADevice) { MockiPodDeviceRemoved(ADevice); });
  // The disk-mode kind's first scan ends the program's start-up. Without that kind, the
  // simulated devices' first scan stands in for it, once.
  const bool standIn = !fiPodDeviceManager;
  // standIn is fixed here and the mutable raised flag lets only the first scan count. Example:
  // with a disk-mode kind every simulated scan returns at once; without one, the first scan
  // invokes the event and later scans return.
  fMockiPodDeviceManager->SetOnInitialScanComplete([this, standIn, raised = false](void* ASender) mutable {
    if (!standIn || raised) return;
    raised = true;
    try {
      fOniPodInitialScanComplete.Invoke(ASender);
    } catch (const std::exception& E) {
      LogException(E);
    }
  });

  // Made last but freed after the devices in the destructor, since each device's databases hold a
  // raw pointer to it.
  fLoadThreadManager = std::make_unique<TLyDeviceLoadThreadManager>(fDebugLog);
}

TLyDeviceManager::~TLyDeviceManager() {
  try {
    // A failing Stop is logged so teardown still goes on.
    Stop();
  } catch (const std::exception& E) {
    LogException(E);
  }
  // Stopped before anything is freed, so no pass runs while the lists below are torn down.
  fGarbageCollector->StopAndWait();
  // The devices go before the load-thread manager: each stops and waits for its own loads,
  // whose loaders still use the device.
  {
    // Swapped out under the lock and freed after it; every removed device is freed here, whatever
    // its reference count.
    std::vector<std::unique_ptr<TLyDevice>> removed;
    {
      std::lock_guard lock(fGarbageCollectionSync);
      removed.swap(fRemovedDeviceList);
    }
    removed.clear();
  }
  // The map holds raw pointers into the list, so it is cleared before the list frees the devices.
  fListedNativeDevices.clear();
  fDeviceList.reset();
  fLoadThreadManager.reset();
  fMockiPodDeviceManager.reset();
  fiPodDeviceManager.reset();
  fiOSDeviceManager.reset();
  // Cleared only after the kind managers are gone, so these owners are the last references
  // released here.
  fUnlistedNativeDevices.clear();
  fGarbageCollector.reset();
}

void TLyDeviceManager::Log(const std::string& AText) {
  if (fDebugLog) fDebugLog->WriteLine(AText);
}

void TLyDeviceManager::LogException(const std::exception& E) {
  if (fDebugLog) fDebugLog->WriteException(E, true, true);
}

// fGarbageCollectionSync is recursive, so a thread already holding it may take it again.
std::unique_lock<std::recursive_mutex> TLyDeviceManager::LockCollection() {
  return LockPumping(fGarbageCollectionSync);
}

std::unique_lock<TLyDeviceList> TLyDeviceManager::LockDeviceList() { return LockPumping(*fDeviceList); }

void TLyDeviceManager::LoadiOSSupport() {
  // Tried once per manager: later calls do nothing, even after a failure, so
  // ErrorLoadingiOSSupport can be asked repeatedly.
  if (fiOSSupportLoadTried) return;
  fiOSSupportLoadTried = true;
  if (!fiOSDeviceManager) return;
  try {
    fiOSDeviceManager->LoadDependentLibraries();
  } catch (const std::exception& E) {
    // The program goes on without iOS devices; ErrorLoadingiOSSupport tells.
    LogException(E);
    fiOSDeviceManager.reset();
  }
}

bool TLyDeviceManager::ErrorLoadingiOSSupport() {
  LoadiOSSupport();
  // True when the iOS manager was never made or its libraries failed to load.
  return !fiOSDeviceManager;
}

void TLyDeviceManager::Start() {
  LoadiOSSupport();
  // Set before the Listen calls, so a Stop after a Start that threw partway still calls
  // StopListening on every kind.
  fListening = true;
  if (fiOSDeviceManager) fiOSDeviceManager->Listen();
  if (fiPodDeviceManager) fiPodDeviceManager->Listen();
  fMockiPodDeviceManager->Listen();
}

void TLyDeviceManager::Stop() {
  // Makes Stop run once per Start; the destructor's call after an explicit Stop does nothing.
  if (!fListening) return;
  fListening = false;
  // Each kind manager joins its thread while running main-thread calls, so an arrival that is
  // waiting for the main thread is handled on the way instead of blocking the stop.
  fMockiPodDeviceManager->StopListening();
  // Kinds stop in the reverse of Start's order.
  if (fiPodDeviceManager) fiPodDeviceManager->StopListening();
  if (fiOSDeviceManager) fiOSDeviceManager->StopListening();
}

TLyDeviceEventHandle TLyDeviceManager::SubscribeToDeviceConnect(TLyDeviceEvent::TDelegate ADelegate) {
  return fOnDeviceConnect.AddHandler(std::move(ADelegate));
}

TLyDeviceEventHandle TLyDeviceManager::SubscribeToDeviceDisconnect(TLyDeviceEvent::TDelegate ADelegate) {
  return fOnDeviceDisconnect.AddHandler(std::move(ADelegate));
}

TLyNotifyEventHandle TLyDeviceManager::SubscribeToInaccessibleiOSDeviceDetected(
    TLyNotifyEvent::TDelegate ADelegate) {
  return fOnInaccessibleiOSDeviceDetected.AddHandler(std::move(ADelegate));
}

TLyNotifyEventHandle TLyDeviceManager::SubscribeToiPodInitialScanComplete(
    TLyNotifyEvent::TDelegate ADelegate) {
  return fOniPodInitialScanComplete.AddHandler(std::move(ADelegate));
}

void TLyDeviceManager::UnsubscribeFromDeviceConnect(TLyDeviceEventHandle ADelegateWrapper) {
  fOnDeviceConnect.RemoveHandler(ADelegateWrapper);
}

void TLyDeviceManager::UnsubscribeFromDeviceDisconnect(TLyDeviceEventHandle ADelegateWrapper) {
  fOnDeviceDisconnect.RemoveHandler(ADelegateWrapper);
}

void TLyDeviceManager::UnsubscribeFromInaccessibleiOSDeviceDetected(TLyNotifyEventHandle ADelegateWrapper) {
  fOnInaccessibleiOSDeviceDetected.RemoveHandler(ADelegateWrapper);
}

void TLyDeviceManager::UnsubscribeFromiPodInitialScanComplete(TLyNotifyEventHandle ADelegateWrapper) {
  fOniPodInitialScanComplete.RemoveHandler(ADelegateWrapper);
}

int32_t TLyDeviceManager::RemovedDeviceCount() {
  // Read under the collection lock, the same lock under which UnlistDevice moves a device into
  // this list.
  auto lock = LockCollection();
  return static_cast<int32_t>(fRemovedDeviceList.size());
}

// Runs on the collector's thread each interval. Walks from the end so erasing entry i shifts only
// entries already visited. Example: removed list [A count 0, B count 2, C count 0] gives i=2 take
// C, i=1 skip B, i=0 take A, leaving [B]; an empty list skips the loop because the first test 0 >
// 0 fails.
void TLyDeviceManager::DisposeOfUnreferencedDevices() {
  std::vector<std::unique_ptr<TLyDevice>> disposed;
  {
    auto lock = LockCollection();
    for (std::size_t i = fRemovedDeviceList.size(); i-- > 0;) {
      TLyDevice* device = fRemovedDeviceList[i].get();
      // A nonzero count means a holder still uses the device; it waits for a later pass.
      if (device->ReferenceCount() != 0) continue;
      Log(FormatText("Disposing of device object %s (%lld)", device->GetName().c_str(),
                     static_cast<long long>(device->GetId())));
      disposed.push_back(std::move(fRemovedDeviceList[i]));
      fRemovedDeviceList.erase(fRemovedDeviceList.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  // Freed outside the lock: a device waits for its loads to end, and the main thread must not
  // wait for that behind the lock when the next device leaves.
  disposed.clear();
}

bool TLyDeviceManager::AcceptNativeId(const std::string& ANativeId, const TKindTexts& ATexts) {
  // Only listed devices count, so a refused or unlisted native device never blocks a later one
  // with the same id.
  if (!fDeviceList->FindByNativeId(ANativeId)) return true;
  Log(FormatText(ATexts.Refused, kClassName, ANativeId.c_str()));
  return false;
}

void TLyDeviceManager::AttachDatabases(TLyDevice& ADevice, TLyDeviceLoaderFactories AFactories) {
  // Each database gets the shared log, the load-thread manager and its own factory; without
  // content factories the factories stay default-made.
  TLyDeviceLoadThreadManager* threads = fLoadThreadManager.get();
  ADevice.SetMusicDatabase(
      std::make_unique<TLyMusicDatabase>(fDebugLog, threads, std::move(AFactories.Music)));
  ADevice.SetApplicationDatabase(
      std::make_unique<TLyDeviceApplicationDatabase>(fDebugLog, threads, std::move(AFactories.Applications)));
  ADevice.SetPhotoDatabase(
      std::make_unique<TLyPhotoDatabase>(fDebugLog, threads, std::move(AFactories.Photos)));
  ADevice.SetContactDatabase(
      std::make_unique<TLyContactDatabase>(fDebugLog, threads, std::move(AFactories.Contacts)));
  ADevice.SetChatDatabase(
      std::make_unique<TLyChatDatabase>(fDebugLog, threads, std::move(AFactories.Messages)));
  ADevice.SetVoicemailDatabase(
      std::make_unique<TLyVoicemailDatabase>(fDebugLog, threads, std::move(AFactories.Voicemails)));
  ADevice.SetNoteDatabase(std::make_unique<TLyNoteDatabase>(fDebugLog, threads, std::move(AFactories.Notes)));
  ADevice.SetRecordingDatabase(
      std::make_unique<TLyRecordingDatabase>(fDebugLog, threads, std::move(AFactories.Recordings)));
}

void TLyDeviceManager::ListDevice(std::unique_ptr<TLyDevice>& ADevice, const void* ANativeDevice,
                                  const TKindTexts& ATexts, bool AWriteMetadata) {
  // The list's own reference keeps ReferenceCount above zero while listed; UnlistDevice releases
  // it before the device goes to the removed list.
  ADevice->RetainDevice();
  const std::string nativeId = ADevice->GetNativeId();
  Log(FormatText(ATexts.Added, kClassName, nativeId.c_str()));
  TLyDevice* device = ADevice.get();
  // ADevice is empty afterwards, so the callers' catch blocks, which test their adapter, keep
  // nothing extra once the list has it.
  fDeviceList->Add(std::move(ADevice));  // the list owns it now
  // Keyed by the native pointer, which is all the removal callbacks bring.
  fListedNativeDevices[ANativeDevice] = device;
  // Only kind devices write metadata; a metadata or subscriber failure is logged and the device
  // stays listed.
  if (AWriteMetadata) {
    try {
      WriteMetadata(*device);
    } catch (const std::exception& E) {
      LogException(E);
    }
  }
  try {
    fOnDeviceConnect.Invoke(this, device);
  } catch (const std::exception& E) {
    LogException(E);
  }
}

bool TLyDeviceManager::UnlistDevice(const void* ANativeDevice, const TKindTexts& ATexts) {
  // False for a native device never listed, leaving the caller to try its other maps.
  auto it = fListedNativeDevices.find(ANativeDevice);
  if (it == fListedNativeDevices.end()) return false;
  TLyDevice* device = it->second;
  Log(FormatText(ATexts.Removed, kClassName, device->GetNativeId().c_str()));
  device->MarkDisconnected();
  // Handlers still find the device in the list.
  try {
    fOnDeviceDisconnect.Invoke(this, device);
  } catch (const std::exception& E) {
    LogException(E);
  }
  // Released only after the disconnect handlers ran.
  device->ReleaseDevice();
  fListedNativeDevices.erase(it);
  // Extract and push happen together under the collection lock; the collector frees the device on
  // a later pass once its count reaches zero.
  auto lock = LockCollection();
  if (std::unique_ptr<TLyDevice> removed = fDeviceList->Extract(device))
    fRemovedDeviceList.push_back(std::move(removed));
  return true;
}

void TLyDeviceManager::WriteMetadata(TLyDevice& ADevice) {
  std::map<std::string, std::string> values;
  ADevice.GetDeviceInfo(values);
  // Copied into a case-insensitive map so lines sort without regard to case; keys differing only
  // in case keep the one first in the source's case-sensitive order, for example "Serial" over
  // "serial".
  const std::map<std::string, std::string, platform::Text::TLessIgnoreCase> info(values.begin(),
                                                                                 values.end());
  std::string text =
      FormatText("Device Metadata for %s (%s)", ADevice.GetName().c_str(), ADevice.GetNativeId().c_str()) +
      "\r\n";
  // Lines end in CRLF and the whole block goes to the log in one write.
  for (const auto& [key, value] : info) text += FormatText("%s=%s", key.c_str(), value.c_str()) + "\r\n";
  Log(text);
}

bool TLyDeviceManager::ForgetUnlistedNativeDevice(const void* ANativeDevice) {
  auto it = fUnlistedNativeDevices.find(ANativeDevice);
  if (it == fUnlistedNativeDevices.end()) return false;
  // Taken out of the map first, so a repeated removal finds nothing and answers false.
  std::shared_ptr<void> owner = std::move(it->second);
  fUnlistedNativeDevices.erase(it);
  // The queued no-op holds a copy of the owner, so this reference is dropped when the main thread
  // runs and discards that call, after the removal callback has returned.
  platform::MainThread::Queue([owner] {});
  return true;
}

void TLyDeviceManager::MockiPodDeviceAdded(const std::shared_ptr<TMockiPodDevice>& ADevice) {
  if (!ADevice) return;
  // Held through the whole addition, so the duplicate check and the listing cannot interleave with
  // another arrival or removal.
  auto listLock = LockDeviceList();
  // The adapter shares the native device with the simulated-device list.
  std::shared_ptr<TMockiPodDevice> native = ADevice;
  std::unique_ptr<TLyDevice> adapter;
  try {
    // A duplicate is kept as unlisted, not dropped, so its removal later goes through
    // ForgetUnlistedNativeDevice.
    if (!AcceptNativeId(native->Information().GetId(), kMockiPodTexts)) {
      fUnlistedNativeDevices[ADevice.get()] = std::move(native);
      return;
    }
    // native is moved into the adapter here; the catch below reads an empty native as "adapter
    // made".
    auto mock =
        std::make_unique<TMockiPodLyDevice>(TIdGenerator::NewId(), fTelemetryPackBuilder, std::move(native));
    TMockiPodLyDevice& created = *mock;
    adapter = std::move(mock);
    TLyDeviceLoaderFactories factories;
    // The scanner is made first because the simulated device's loader factories take it.
    if (fContentFactories) {
      std::shared_ptr<IMediaFileScanner> scanner =
          fContentFactories->CreateMediaFileScanner(created, fDebugLog, fMediaController, fExtractor);
      factories = fContentFactories->CreateMockiPodLoaderFactories(created, fDebugLog, std::move(scanner));
    }
    AttachDatabases(created, std::move(factories));
    ListDevice(adapter, ADevice.get(), kMockiPodTexts, false);
  } catch (const std::exception& E) {
    // Kept by how far it got: native still held means no adapter was made, an adapter still held
    // means listing had not begun; with both empty nothing is stored.
    LogException(E);
    // Its kind manager keeps using the native device until it leaves.
    if (native)
      fUnlistedNativeDevices[ADevice.get()] = std::move(native);
    else if (adapter)
      fUnlistedNativeDevices[ADevice.get()] = std::shared_ptr<TLyDevice>(std::move(adapter));
  }
}

void TLyDeviceManager::MockiPodDeviceRemoved(TMockiPodDevice* ADevice) {
  if (!ADevice) return;
  try {
    auto listLock = LockDeviceList();
    // Not listed means a duplicate or a failed addition, whose unlisted entry is released instead.
    if (!UnlistDevice(ADevice, kMockiPodTexts)) ForgetUnlistedNativeDevice(ADevice);
  } catch (const std::exception& E) {
    LogException(E);
  }
}

template <typename TNativeDevice>
void TLyDeviceManager::KindDeviceAdded(ILyDeviceKindManager<TNativeDevice>& AKind, TNativeDevice* ADevice,
                                       const TKindTexts& ATexts) {
  if (!ADevice) return;
  auto listLock = LockDeviceList();
  std::unique_ptr<TLyDevice> adapter;
  try {
    if (!AcceptNativeId(AKind.GetNativeId(*ADevice), ATexts)) {
      // Remembered without an owner; the kind manager keeps the device until KindDeviceRemoved
      // calls DisposeNativeDevice.
      fRefusedKindDevices.push_back(ADevice);
      return;
    }
    // Each kind device gets its own image converter when content factories exist, otherwise null.
    std::shared_ptr<IImageMagickProvider> converter =
        fContentFactories ? fContentFactories->CreateImageConverter() : nullptr;
    adapter =
        AKind.CreateAdapter(TIdGenerator::NewId(), fTelemetryPackBuilder, std::move(converter), ADevice);
    // Thrown so the catch below files the native device as refused, still the kind's to free.
    if (!adapter)
      throw std::runtime_error("The device kind made no adapter for " + AKind.GetNativeId(*ADevice));
    TLyDeviceLoaderFactories factories;
    if (fContentFactories) {
      // Chosen at compile time: iOS devices get the iOS loader factories with the tag extractor,
      // disk-mode iPods the iPod ones.
      if constexpr (std::is_same_v<TNativeDevice, TlibimobiledeviceDevice>)
        factories = fContentFactories->CreateiOSLoaderFactories(*adapter, *ADevice, fDebugLog, fExtractor);
      else
        factories = fContentFactories->CreateiPodLoaderFactories(*adapter, *ADevice, fDebugLog);
    }
    AttachDatabases(*adapter, std::move(factories));
    ListDevice(adapter, ADevice, ATexts, true);
  } catch (const std::exception& E) {
    LogException(E);
    // The adapter owns the native device now; both stay until the device leaves.
    if (adapter)
      fUnlistedNativeDevices[ADevice] = std::shared_ptr<TLyDevice>(std::move(adapter));
    else
      fRefusedKindDevices.push_back(ADevice);
  }
}

template <typename TNativeDevice>
void TLyDeviceManager::KindDeviceRemoved(ILyDeviceKindManager<TNativeDevice>& AKind, TNativeDevice* ADevice,
                                         const TKindTexts& ATexts) {
  if (!ADevice) return;
  try {
    auto listLock = LockDeviceList();
    // Tried in order: listed, unlisted, refused. Example: a duplicate refused on arrival is in
    // neither of the first two, so it is taken off fRefusedKindDevices and handed back to its kind
    // to free; a device in none of the three is left alone.
    if (UnlistDevice(ADevice, ATexts) || ForgetUnlistedNativeDevice(ADevice)) return;
    auto refused = std::find(fRefusedKindDevices.begin(), fRefusedKindDevices.end(), ADevice);
    if (refused == fRefusedKindDevices.end()) return;
    fRefusedKindDevices.erase(refused);
    AKind.DisposeNativeDevice(ADevice);
  } catch (const std::exception& E) {
    LogException(E);
  }
}
