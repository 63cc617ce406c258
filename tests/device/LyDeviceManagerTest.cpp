// The device manager over the simulated kind: devices arriving and leaving through the
// simulated-device list, their databases, the events on the main thread, retain counts and the
// collector, and stopping while an arrival waits for the main thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/LyDeviceManager.h"
#include "device/drives/FolderDriveSource.h"
#include "model/LyChat.h"
#include "model/LyContact.h"
#include "model/LyDeviceApplicationDatabase.h"
#include "model/LyMusicDatabase.h"
#include "model/LyNote.h"
#include "model/LyPhotoDatabase.h"
#include "model/LyRecording.h"
#include "model/LyVoicemail.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"
#include "support/CountingBackend.h"
#include "support/TestDoubles.h"
#include "tests/device/simulated/MockiPodListEntry.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char kGuidA[] = "{0F8FAD5B-D9CB-469F-A165-70867728950E}";
const char kGuidB[] = "{7C9E6679-7425-40DE-944B-E07FC1F90AE7}";

// Counts the factories alive (they die with their device) and the loads they serve.
struct TLoaderCounters {
  std::atomic<int> Alive{0};
  std::atomic<int> Loads{0};
};

class TCountingLoader : public TLyDeviceLoader {
 public:
  explicit TCountingLoader(TLoaderCounters& ACounters) : fCounters(ACounters) {}
  void Load(const std::shared_ptr<ILyProgress>&) override { ++fCounters.Loads; }

 private:
  TLoaderCounters& fCounters;
};

class TCountingLoaderFactory : public TLyDeviceLoaderFactory {
 public:
  explicit TCountingLoaderFactory(TLoaderCounters& ACounters) : fCounters(ACounters) { ++fCounters.Alive; }
  ~TCountingLoaderFactory() override { --fCounters.Alive; }
  std::unique_ptr<TLyDeviceLoader> CreateLyDeviceLoader() override {
    return std::make_unique<TCountingLoader>(fCounters);
  }

 private:
  TLoaderCounters& fCounters;
};

// Records what the manager asks for each new device and hands out counting factories.
class TRecordingContentFactories : public ILyDeviceContentFactories {
 public:
  explicit TRecordingContentFactories(TLoaderCounters& ACounters) : fCounters(ACounters) {}

  std::shared_ptr<IImageMagickProvider> CreateImageConverter() override { return nullptr; }
  std::shared_ptr<IMediaFileScanner> CreateMediaFileScanner(
      TLyDevice& ADevice, std::shared_ptr<IDebugLog>, std::shared_ptr<IMediaController> AMediaController,
      std::shared_ptr<IMediaFileTagExtractor> AExtractor) override {
    ScannerDevices.push_back(&ADevice);
    ScannerServicesPassed =
        ScannerServicesPassed && AMediaController == MediaController && AExtractor == Extractor;
    return nullptr;
  }
  TLyDeviceLoaderFactories CreateMockiPodLoaderFactories(TMockiPodLyDevice& ADevice,
                                                         std::shared_ptr<IDebugLog>,
                                                         std::shared_ptr<IMediaFileScanner>) override {
    FactoryDevices.push_back(&ADevice);
    if (Failing) throw std::runtime_error("no readers today");
    TLyDeviceLoaderFactories factories;
    for (auto* field : {&factories.Music, &factories.Applications, &factories.Photos, &factories.Contacts,
                        &factories.Messages, &factories.Voicemails, &factories.Notes, &factories.Recordings})
      *field = std::make_unique<TCountingLoaderFactory>(fCounters);
    return factories;
  }
  TLyDeviceLoaderFactories CreateiOSLoaderFactories(TLyDevice&, TlibimobiledeviceDevice&,
                                                    std::shared_ptr<IDebugLog>,
                                                    std::shared_ptr<IMediaFileTagExtractor>) override {
    return {};
  }
  TLyDeviceLoaderFactories CreateiPodLoaderFactories(TLyDevice&, TiPodDevice&,
                                                     std::shared_ptr<IDebugLog>) override {
    return {};
  }

  std::shared_ptr<IMediaController> MediaController;
  std::shared_ptr<IMediaFileTagExtractor> Extractor;
  std::vector<TLyDevice*> ScannerDevices;
  std::vector<TLyDevice*> FactoryDevices;
  bool ScannerServicesPassed = true;
  bool Failing = false;

 private:
  TLoaderCounters& fCounters;
};

// An iOS kind whose libraries are missing; counts the tries to load them.
class TMissingLibrariesiOSManager : public IiOSDeviceManager {
 public:
  explicit TMissingLibrariesiOSManager(int* ALoads = nullptr) : fLoads(ALoads) {}
  void LoadDependentLibraries() override {
    if (fLoads) ++*fLoads;
    throw std::runtime_error("libimobiledevice-1.0.so.6: not found");
  }
  void Listen() override { ADD_FAILURE() << "an iOS manager that failed to load is not started"; }
  void StopListening() override { ADD_FAILURE() << "an iOS manager that failed to load is not stopped"; }
  void SetOnDeviceAdded(TDeviceEvent) override {}
  void SetOnDeviceRemoved(TDeviceEvent) override {}
  void SetOnInaccessibleDeviceDetected(std::function<void(void*)>) override {}
  std::string GetNativeId(TlibimobiledeviceDevice&) override { return {}; }
  std::unique_ptr<TLyDevice> CreateAdapter(int64_t, std::shared_ptr<ITelemetryPackBuilder>,
                                           std::shared_ptr<IImageMagickProvider>,
                                           TlibimobiledeviceDevice*) override {
    return nullptr;
  }
  void DisposeNativeDevice(TlibimobiledeviceDevice*) override {}

 private:
  int* fLoads;
};

struct TEventRecord {
  std::string NativeId;
  bool OnMainThread = false;
  bool Listed = false;  // the device was in the manager's list while the handler ran
  bool ValidSender = false;
};

class TLyDeviceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fBase = platform::Temp::CreateTempFolder("devicemanager");
    fConfigPath = fBase + "profile/ZTL/Lyrabox/WinFSMockiPods.xml";
    fDrives = std::make_shared<TFolderDriveSource>();
    fLog = std::make_shared<TRecordingDebugLog>();
    fFactories = std::make_shared<TRecordingContentFactories>(fCounters);
  }
  void TearDown() override {
    fManager.reset();
    EXPECT_EQ(fCounters.Alive.load(), 0) << "every device is freed with the manager";
    fs::remove_all(fBase);
  }

  void WriteList(const std::string& AEntries) {
    fs::create_directories(fs::path(fConfigPath).parent_path());
    std::ofstream(fConfigPath) << "<?xml version=\"1.0\"?>\n<WinFSMockiPods>\n"
                               << AEntries << "</WinFSMockiPods>\n";
  }

  // A device folder on a drive of its own.
  std::string MakeDeviceFolder(const std::string& AName) {
    const std::string folder = fBase + AName;
    fs::create_directories(folder + "/Music");
    fDrives->AddFolder(folder);
    return folder;
  }

  void MakeManager(std::chrono::milliseconds AInterval = 30000ms, TLyDeviceKindManagerMakers AKinds = {}) {
    AKinds.MockiPodDrives = fDrives;
    fManager = std::make_unique<TLyDeviceManager>(fLog, nullptr, nullptr, nullptr, true, fConfigPath,
                                                  fFactories, std::move(AKinds), AInterval);
    fManager->SubscribeToDeviceConnect(
        [this](void* ASender, TLyDevice* ADevice) { fConnected.push_back(Record(ASender, ADevice)); });
    fManager->SubscribeToDeviceDisconnect(
        [this](void* ASender, TLyDevice* ADevice) { fDisconnected.push_back(Record(ASender, ADevice)); });
  }

  TEventRecord Record(void* ASender, TLyDevice* ADevice) {
    TEventRecord record;
    record.NativeId = ADevice->GetNativeId();
    record.OnMainThread = platform::MainThread::IsMainThread();
    record.Listed = fManager->GetDeviceList().FindByNativeId(record.NativeId) == ADevice;
    record.ValidSender = ASender == static_cast<ILyDeviceManager*>(fManager.get()) ||
                         ASender == static_cast<void*>(fManager.get());
    return record;
  }

  bool Logged(const std::string& ALine) {
    const std::vector<std::string> lines = fLog->Lines();
    return std::find(lines.begin(), lines.end(), ALine) != lines.end();
  }
  bool LoggedStartingWith(const std::string& APrefix) {
    for (const std::string& line : fLog->Lines())
      if (line.rfind(APrefix, 0) == 0) return true;
    return false;
  }

  std::string fBase;
  std::string fConfigPath;
  std::shared_ptr<TFolderDriveSource> fDrives;
  std::shared_ptr<TRecordingDebugLog> fLog;
  TLoaderCounters fCounters;
  std::shared_ptr<TRecordingContentFactories> fFactories;
  std::unique_ptr<TLyDeviceManager> fManager;
  std::vector<TEventRecord> fConnected;
  std::vector<TEventRecord> fDisconnected;
};

TEST_F(TLyDeviceManagerTest, DevicesArriveWithTheirDatabasesAndLeaveOneByOne) {
  const std::string a = MakeDeviceFolder("iPodA");
  const std::string b = MakeDeviceFolder("iPodB");
  WriteList(MockiPodListEntry(kGuidA, "Device A", a) + MockiPodListEntry(kGuidB, "Device B", b));
  MakeManager();
  // No iOS kind here: reported, and the other kinds work all the same.
  EXPECT_TRUE(fManager->ErrorLoadingiOSSupport());
  fManager->Start();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fConnected.size() == 2; }, 10s));

  TLyDeviceList& list = fManager->GetDeviceList();
  EXPECT_EQ(list.GetCount(), 2);
  for (const TEventRecord& record : fConnected) {
    EXPECT_TRUE(record.OnMainThread);
    EXPECT_TRUE(record.Listed) << "the device is listed before the connected event";
    EXPECT_TRUE(record.ValidSender);
  }
  TLyDevice* deviceA = list.FindByNativeId(kGuidA);
  TLyDevice* deviceB = list.FindByNativeId(kGuidB);
  ASSERT_TRUE(deviceA && deviceB);
  EXPECT_NE(deviceA->GetId(), deviceB->GetId());
  EXPECT_EQ(deviceA->ReferenceCount(), 1);
  EXPECT_EQ(deviceA->GetName(), "Device A");

  // Each device has its eight databases, made with the factories of its kind over its adapter
  // and a media file scanner over the same device.
  EXPECT_EQ(fCounters.Alive.load(), 16);
  EXPECT_EQ(fFactories->FactoryDevices.size(), 2u);
  EXPECT_EQ(fFactories->ScannerDevices, fFactories->FactoryDevices);
  EXPECT_TRUE(fFactories->ScannerServicesPassed);
  std::vector<TLyDeviceDatabase*> databases = {deviceA->GetMusicDatabase(), deviceA->GetApplicationDatabase(),
                                               deviceA->GetPhotoDatabase(), deviceA->GetContactDatabase(),
                                               deviceA->GetChatDatabase(),  deviceA->GetVoicemailDatabase(),
                                               deviceA->GetNoteDatabase(),  deviceA->GetRecordingDatabase()};
  for (TLyDeviceDatabase* database : databases) {
    ASSERT_NE(database, nullptr);
    database->Load(std::make_shared<TRecordingProgress>());
    EXPECT_EQ(database->GetStatus(), dsLoaded);
  }
  EXPECT_EQ(fCounters.Loads.load(), 8);

  // Simulated devices write no metadata.
  EXPECT_FALSE(LoggedStartingWith("Device Metadata for"));
  EXPECT_TRUE(
      Logged(std::string("[TLyDeviceManager] WinFS mock iPod device added to device manager: ") + kGuidA));
  EXPECT_TRUE(
      Logged(std::string("[TLyDeviceManager] WinFS mock iPod device added to device manager: ") + kGuidB));

  // Pulling A's drive disconnects A alone; A is still listed while the handlers run. The test
  // holds A while it looks at it after the unplug, so the collector cannot free it meanwhile.
  deviceA->RetainDevice();
  fs::remove_all(a);
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fDisconnected.size() == 1; }, 10s));
  EXPECT_TRUE(deviceA->Disconnected());  // what still holds it (a copy) stops asking it
  EXPECT_FALSE(deviceB->Disconnected());
  EXPECT_EQ(fDisconnected[0].NativeId, kGuidA);
  EXPECT_TRUE(fDisconnected[0].OnMainThread);
  EXPECT_TRUE(fDisconnected[0].Listed);
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.FindByNativeId(kGuidA), nullptr);
  EXPECT_EQ(list.FindByNativeId(kGuidB), deviceB);
  EXPECT_EQ(fManager->RemovedDeviceCount(), 1);
  EXPECT_EQ(deviceA->ReferenceCount(), 1) << "the manager let go; the test's own hold is left";
  deviceA->ReleaseDevice();
  EXPECT_TRUE(
      Logged(std::string("[TLyDeviceManager] WinFS Mock iPod removed from device manager: ") + kGuidA));
  fManager->Stop();
}

TEST_F(TLyDeviceManagerTest, WithoutADiskModeKindTheSimulatedDevicesFirstScanEndsTheInitialScan) {
  WriteList(MockiPodListEntry(kGuidA, "Device A", MakeDeviceFolder("iPodA")));
  MakeManager();
  std::vector<std::string> events;
  fManager->SubscribeToDeviceConnect([&](void*, TLyDevice*) { events.push_back("connect"); });
  fManager->SubscribeToiPodInitialScanComplete([&](void*) {
    events.push_back(platform::MainThread::IsMainThread() ? "scan complete"
                                                          : "scan complete off the main thread");
  });
  fManager->Start();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return events.size() == 2; }, 10s));
  // Stopping joins the watchers and runs what they still had on its way to the main thread.
  fManager->Stop();
  EXPECT_EQ(events, (std::vector<std::string>{"connect", "scan complete"}));
}

TEST_F(TLyDeviceManagerTest, TheCollectorFreesARemovedDeviceOnlyOnceItIsReleased) {
  const std::string a = MakeDeviceFolder("iPodA");
  WriteList(MockiPodListEntry(kGuidA, "Device A", a));
  MakeManager(50ms);
  fManager->Start();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fConnected.size() == 1; }, 10s));
  TLyDevice* device = fManager->GetDeviceList().FindByNativeId(kGuidA);
  ASSERT_NE(device, nullptr);
  const int64_t id = device->GetId();
  device->RetainDevice();  // a view or a load still holds the device

  fs::remove_all(a);
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fDisconnected.size() == 1; }, 10s));
  EXPECT_EQ(device->ReferenceCount(), 1);
  // Several passes go by; the held device stays.
  const uint64_t passes = fManager->CollectorPasses();
  ASSERT_TRUE(
      platform::MainThread::WaitUntil([&] { return fManager->CollectorPasses() >= passes + 3; }, 10s));
  EXPECT_EQ(fManager->RemovedDeviceCount(), 1);
  EXPECT_EQ(fCounters.Alive.load(), 8);

  device->ReleaseDevice();
  // The collector takes the device off the removed list, then frees it outside its lock.
  ASSERT_TRUE(platform::MainThread::WaitUntil(
      [&] { return fManager->RemovedDeviceCount() == 0 && fCounters.Alive.load() == 0; }, 10s))
      << "the device and its databases are freed";
  EXPECT_TRUE(Logged("Disposing of device object Device A (" + std::to_string(id) + ")"));
  fManager->Stop();
}

TEST_F(TLyDeviceManagerTest, ClosingStopsTheKindsOnceAndTheManagerGoingStopsNothingMore) {
  MakeManager();
  auto stops = [&] {
    const std::vector<std::string> lines = fLog->Lines();
    return std::count(lines.begin(), lines.end(), std::string("Stop listening for mock iPod connections"));
  };
  fManager->Stop();  // never started: nothing to stop
  EXPECT_EQ(stops(), 0);
  fManager->Start();
  fManager->Stop();  // the window closing
  fManager->Stop();
  fManager.reset();  // then the program's end
  EXPECT_EQ(stops(), 1);
}

TEST_F(TLyDeviceManagerTest, TheFirstPassWaitsAWholeInterval) {
  const std::string a = MakeDeviceFolder("iPodA");
  WriteList(MockiPodListEntry(kGuidA, "Device A", a));
  MakeManager(30000ms);
  fManager->Start();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fConnected.size() == 1; }, 10s));
  fs::remove_all(a);
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fDisconnected.size() == 1; }, 10s));
  EXPECT_EQ(fManager->CollectorPasses(), 0u) << "no pass before the interval is up";
  EXPECT_EQ(fManager->RemovedDeviceCount(), 1);
  // A pass on demand frees it; the manager frees what is left when it goes.
  fManager->DisposeOfUnreferencedDevices();
  EXPECT_EQ(fManager->RemovedDeviceCount(), 0);
  EXPECT_EQ(fCounters.Alive.load(), 0);
  fManager->Stop();
}

// The drive stays while the device's folder on it is renamed away: the device leaves as if
// unplugged, once, and comes back when the folder does.
TEST_F(TLyDeviceManagerTest, ADeviceWhoseFolderIsRenamedAwayLeavesAndComesBackWithIt) {
  const std::string drive = MakeDeviceFolder("drive");
  const std::string media = drive + "/Device A";
  fs::create_directories(media + "/Music");
  WriteList(MockiPodListEntry(kGuidA, "Device A", media));
  MakeManager(50ms);
  fManager->Start();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fConnected.size() == 1; }, 10s));

  fs::rename(media, drive + "/Device A (old)");
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fDisconnected.size() == 1; }, 10s));
  EXPECT_EQ(fDisconnected[0].NativeId, kGuidA);
  EXPECT_EQ(fManager->GetDeviceList().GetCount(), 0);
  // Later passes over the same drive raise nothing more while the folder stays away.
  const int polls = fDrives->Polls();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fDrives->Polls() >= polls + 4; }, 10s));
  EXPECT_EQ(fDisconnected.size(), 1u);
  EXPECT_EQ(fConnected.size(), 1u);

  // A file in its place is no device folder either.
  std::ofstream(media) << "not a folder";
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fDrives->Polls() >= polls + 8; }, 10s));
  EXPECT_EQ(fConnected.size(), 1u);

  fs::remove(media);
  fs::rename(drive + "/Device A (old)", media);
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fConnected.size() == 2; }, 10s));
  EXPECT_EQ(fManager->GetDeviceList().GetCount(), 1);
  EXPECT_EQ(fDisconnected.size(), 1u);
  fManager->Stop();
}

// A list read again is checked afresh: a drive whose last device's folder went away is no longer
// hidden for it, and another device listed on it arrives.
TEST_F(TLyDeviceManagerTest, ADriveWhoseDeviceFolderWentAwayTakesTheNextListsDevice) {
  const std::string drive = MakeDeviceFolder("drive");
  fs::create_directories(drive + "/A/Music");
  fs::create_directories(drive + "/B/Music");
  WriteList(MockiPodListEntry(kGuidA, "Device A", drive + "/A"));
  MakeManager(50ms);
  fManager->Start();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fConnected.size() == 1; }, 10s));
  fs::remove_all(drive + "/A");
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fDisconnected.size() == 1; }, 10s));

  fManager->Stop();
  WriteList(MockiPodListEntry(kGuidB, "Device B", drive + "/B"));
  fManager->Start();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fConnected.size() == 2; }, 10s));
  EXPECT_EQ(fConnected[1].NativeId, kGuidB);
  fManager->Stop();
}

TEST_F(TLyDeviceManagerTest, ASecondDeviceWithTheSameIdIsRefusedAndItsLeavingDisconnectsNothing) {
  const std::string first = MakeDeviceFolder("first");
  WriteList(MockiPodListEntry(kGuidA, "First", first));
  MakeManager(50ms);
  fManager->Start();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fConnected.size() == 1; }, 10s));

  // The same id on another drive, listed after the first one has arrived.
  fManager->Stop();
  const std::string copy = MakeDeviceFolder("copy");
  WriteList(MockiPodListEntry(kGuidA, "First", first) + MockiPodListEntry(kGuidA, "Copy", copy));
  fManager->Start();
  const std::string refusal = std::string("[TLyDeviceManager] WinFS mock iPod device detected: ") + kGuidA +
                              ", not added because it is already in the device list";
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return Logged(refusal); }, 10s));
  EXPECT_EQ(fConnected.size(), 1u);
  EXPECT_EQ(fManager->GetDeviceList().GetCount(), 1);
  TLyDevice* listed = fManager->GetDeviceList().FindByNativeId(kGuidA);
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->GetName(), "First");
  EXPECT_EQ(fCounters.Alive.load(), 8) << "the refused device got no databases";

  // The copy leaves: the listed device stays connected.
  fs::remove_all(copy);
  ASSERT_TRUE(platform::MainThread::WaitUntil(
      [&] { return LoggedStartingWith("[TMockiPodDeviceManager] WinFS mock device removed at: " + copy); },
      10s));
  // The removal is handled in the one main-thread call that logs it: what it raises is raised.
  EXPECT_TRUE(fDisconnected.empty());
  EXPECT_EQ(fManager->GetDeviceList().FindByNativeId(kGuidA), listed);

  // The first one leaves: now it is disconnected.
  fs::remove_all(first);
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fDisconnected.size() == 1; }, 10s));
  EXPECT_EQ(fManager->GetDeviceList().GetCount(), 0);
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fManager->RemovedDeviceCount() == 0; }, 10s));
  fManager->Stop();
}

TEST_F(TLyDeviceManagerTest, AnArrivalThatFailsIsLoggedAndItsLeavingDisconnectsNothing) {
  const std::string a = MakeDeviceFolder("iPodA");
  WriteList(MockiPodListEntry(kGuidA, "Device A", a));
  fFactories->Failing = true;
  MakeManager();
  fManager->Start();
  const auto failed = [&] {
    const std::vector<std::string> errors = fLog->Exceptions();
    return std::find(errors.begin(), errors.end(), "no readers today") != errors.end();
  };
  ASSERT_TRUE(platform::MainThread::WaitUntil(failed, 10s));
  EXPECT_TRUE(fConnected.empty());
  EXPECT_EQ(fManager->GetDeviceList().GetCount(), 0);

  fs::remove_all(a);
  ASSERT_TRUE(platform::MainThread::WaitUntil(
      [&] { return LoggedStartingWith("[TMockiPodDeviceManager] WinFS mock device removed at: " + a); },
      10s));
  // The removal is handled in the one main-thread call that logs it: what it raises is raised.
  EXPECT_TRUE(fDisconnected.empty());
  EXPECT_EQ(fManager->RemovedDeviceCount(), 0);
  fManager->Stop();
}

TEST_F(TLyDeviceManagerTest, StopDoesNotDeadlockWhileAnArrivalWaitsForTheMainThread) {
  const std::string a = MakeDeviceFolder("iPodA");
  WriteList(MockiPodListEntry(kGuidA, "Device A", a));
  MakeManager();
  TCountingBackend backend;
  TBackendScope scope(backend);
  fManager->Start();
  // Not pumping: the drive watcher finds the device and waits for the main thread to take it.
  ASSERT_TRUE(backend.WaitForPosted(1, 20s));
  EXPECT_TRUE(fConnected.empty());

  std::atomic<bool> stopped{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 400 && !stopped; ++i) std::this_thread::sleep_for(50ms);
    if (!stopped) {
      std::fprintf(stderr, "TLyDeviceManager::Stop deadlocked\n");
      std::abort();
    }
  });
  fManager->Stop();
  stopped = true;
  watchdog.join();
  // Whatever arrived on the way is fully listed.
  EXPECT_EQ(fManager->GetDeviceList().GetCount(), static_cast<int32_t>(fConnected.size()));
  fManager.reset();
}

TEST_F(TLyDeviceManagerTest, AnIOSKindWhoseLibrariesAreMissingIsLeftOut) {
  const std::string a = MakeDeviceFolder("iPodA");
  WriteList(MockiPodListEntry(kGuidA, "Device A", a));
  TLyDeviceKindManagerMakers kinds;
  int loads = 0;
  kinds.iOS = [&loads](bool, std::shared_ptr<IDebugLog>) {
    return std::make_unique<TMissingLibrariesiOSManager>(&loads);
  };
  MakeManager(30000ms, std::move(kinds));
  // Not loaded while the manager is made (that is before the main window shows), but when asked
  // or started, and once.
  EXPECT_EQ(loads, 0);
  EXPECT_TRUE(fManager->ErrorLoadingiOSSupport());
  EXPECT_EQ(loads, 1);
  const std::vector<std::string> errors = fLog->Exceptions();
  EXPECT_NE(std::find(errors.begin(), errors.end(), "libimobiledevice-1.0.so.6: not found"), errors.end());
  fManager->Start();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fConnected.size() == 1; }, 10s));
  EXPECT_TRUE(fManager->ErrorLoadingiOSSupport());
  EXPECT_EQ(loads, 1);
  fManager->Stop();

  // Started without being asked first: the start loads them.
  WriteList("");
  int startLoads = 0;
  TLyDeviceKindManagerMakers again;
  again.iOS = [&startLoads](bool, std::shared_ptr<IDebugLog>) {
    return std::make_unique<TMissingLibrariesiOSManager>(&startLoads);
  };
  fManager.reset();
  MakeManager(30000ms, std::move(again));
  EXPECT_EQ(startLoads, 0);
  fManager->Start();
  EXPECT_EQ(startLoads, 1);
  EXPECT_TRUE(fManager->ErrorLoadingiOSSupport());
  EXPECT_EQ(startLoads, 1);
  fManager->Stop();
}

TEST_F(TLyDeviceManagerTest, UnsubscribedHandlersHearNothing) {
  const std::string a = MakeDeviceFolder("iPodA");
  WriteList(MockiPodListEntry(kGuidA, "Device A", a));
  MakeManager();
  int heard = 0;
  TLyDeviceEventHandle handle = fManager->SubscribeToDeviceConnect([&](void*, TLyDevice*) { ++heard; });
  fManager->UnsubscribeFromDeviceConnect(handle);
  fManager->Start();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fConnected.size() == 1; }, 10s));
  EXPECT_EQ(heard, 0);
  fManager->Stop();
}

}  // namespace
