// iOS discovery against the scripted library: added, removed and inaccessible devices, the
// listener's registrations, the library's debug level, and waits that must not hang the main
// thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeiMobileDeviceApi.h"
#include "LibraryCopy.h"
#include "device/UnitCode_LyDeviceManager.h"
#include "device/UnitCode_libimobiledeviceManager.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"
#include "support/TestDoubles.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kUdid = "00008030-001A2B3C4D5E802E";

class LibimobiledeviceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::MainThread::SetMainThread(); }

  // The manager over the fake library; the fake stays the test's to script.
  std::unique_ptr<TlibimobiledeviceManager> MakeManager(bool ASynchronize = false, bool AOwns = true) {
    auto api = std::make_unique<TFakeiMobileDeviceApi>();
    fApi = api.get();
    auto manager = std::make_unique<TlibimobiledeviceManager>(
        ASynchronize, AOwns, fLog, TlibimobiledeviceDeviceServices{}, std::move(api), nullptr,
        [](std::chrono::milliseconds) {});
    manager->SetOnDeviceAdded([this](TlibimobiledeviceDevice* ADevice) { fEvents.push_back("added " + ADevice->GetDeviceUdid()); });
    manager->SetOnDeviceRemoved([this](TlibimobiledeviceDevice* ADevice) { fEvents.push_back("removed " + ADevice->GetDeviceUdid()); });
    manager->SetOnInaccessibleDeviceDetected([this](void*) { fEvents.push_back("inaccessible"); });
    return manager;
  }

  // Plays the library's event thread.
  void RaiseEvent(idevice_event_type AType, const std::string& AUdid) {
    // An event can be raised only after the manager has registered a callback with the fake, as
    // Listen does in these tests; otherwise the test stops here instead of calling through null.
    ASSERT_NE(fApi->EventCallback, nullptr);
    idevice_event_t event{};
    event.event = AType;
    // event.udid points into AUdid's buffer, which is valid only for the duration of the callback,
    // so a handler that keeps the UDID must copy it.
    event.udid = AUdid.c_str();
    event.conn_type = CONNECTION_USBMUXD;
    fApi->EventCallback(&event, fApi->EventUserData);
  }

  // Only whole, identical lines are counted, so a line with a different prefix or extra text
  // counts as zero.
  int LogCount(const std::string& ALine) {
    const auto lines = fLog->Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), ALine));
  }

  TFakeiMobileDeviceApi* fApi = nullptr;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  std::vector<std::string> fEvents;
};

TEST_F(LibimobiledeviceManagerTest, AddRemoveAndRepeatedEventsAreHandledOnce) {
  auto manager = MakeManager();
  manager->Listen();
  RaiseEvent(IDEVICE_DEVICE_ADD, kUdid);
  // A repeated add of a device already listed must not connect again: idevice_new is counted once,
  // and the repeat leaves only a log line.
  RaiseEvent(IDEVICE_DEVICE_ADD, kUdid);
  EXPECT_EQ(manager->DeviceList().Count(), 1);
  EXPECT_EQ(fApi->CountOf(std::string("idevice_new ") + kUdid), 1);  // one first connection
  RaiseEvent(IDEVICE_DEVICE_REMOVE, kUdid);
  RaiseEvent(IDEVICE_DEVICE_REMOVE, kUdid);
  EXPECT_EQ(manager->DeviceList().Count(), 0);
  RaiseEvent(static_cast<idevice_event_type>(3), kUdid);  // a kind this program ignores

  EXPECT_EQ(fEvents, (std::vector<std::string>{std::string("added ") + kUdid, std::string("removed ") + kUdid}));
  // The manager's own add and remove messages carry its class name in brackets, while the
  // inaccessible message checked in the next test is matched without that prefix.
  const std::string name = "[TlibimobiledeviceManager] ";
  EXPECT_EQ(LogCount(name + "iOS device added: " + kUdid), 1);
  EXPECT_EQ(LogCount(name + "iOS device insertion detected: " + kUdid +
                     ", not added because it is already in the device list"),
            1);
  EXPECT_EQ(LogCount(name + "iOS device removed: " + kUdid), 1);
  EXPECT_EQ(LogCount(name + "iOS device removal detected: " + kUdid +
                     ", not removed because it is not in the device list"),
            1);
}

TEST_F(LibimobiledeviceManagerTest, AnInaccessibleDeviceIsReportedDroppedAndTriedAfreshNextTime) {
  auto manager = MakeManager();
  manager->Listen();
  // The fake's first idevice_new answer is -3 and its next is 0, so the first add fails and the
  // later add succeeds.
  fApi->Script("idevice_new", {-3, 0});
  RaiseEvent(IDEVICE_DEVICE_ADD, kUdid);
  EXPECT_EQ(manager->DeviceList().Count(), 0);
  EXPECT_EQ(LogCount("iOS device was detected, but is not accessible"), 1);
  RaiseEvent(IDEVICE_DEVICE_REMOVE, kUdid);  // its first connection failed: not listed
  // After the failed first connection nothing is remembered, so the second add opens the device
  // afresh and lists it.
  RaiseEvent(IDEVICE_DEVICE_ADD, kUdid);
  EXPECT_EQ(fEvents, (std::vector<std::string>{"inaccessible", std::string("added ") + kUdid}));
  // The failed connection must not lead to any release that the fake counts in BadFrees.
  EXPECT_EQ(fApi->BadFrees(), 0);
}

TEST_F(LibimobiledeviceManagerTest, AUdidThatCouldNotNameAFolderIsAnInaccessibleDevice) {
  // The UDIDs are refused before any library call: path separators with "..", a slash, an empty
  // string, a space and a trailing newline. A fresh manager is made for each case, and fEvents is
  // cleared because the fixture outlives the loop.
  for (const std::string udid : {"../../home", "0000/1111", "", "abc def", "00008030-001A\n"}) {
    SCOPED_TRACE(udid);
    fEvents.clear();
    auto manager = MakeManager();
    manager->Listen();
    RaiseEvent(IDEVICE_DEVICE_ADD, udid);
    EXPECT_EQ(fEvents, std::vector<std::string>{"inaccessible"});
    EXPECT_EQ(fApi->CountOf("idevice_new " + udid), 0);  // never opened
  }
  // Two accepted forms: the dashed one of kUdid and 40 hexadecimal digits.
  EXPECT_TRUE(TlibimobiledeviceManager::IsAcceptableUdid("00008030-001A2B3C4D5E802E"));
  EXPECT_TRUE(TlibimobiledeviceManager::IsAcceptableUdid("0123456789abcdef0123456789abcdef01234567"));
}

TEST_F(LibimobiledeviceManagerTest, StartAndStopAreIdempotentAndEventsAfterTheListenerAreDropped) {
  auto manager = MakeManager();
  manager->Listen();
  // Repeated Listen and StopListening calls reach the library once each, yet every call writes its
  // log line, hence counts of 1 below and 2 in the log.
  manager->Listen();
  EXPECT_EQ(fApi->CountOf("idevice_event_subscribe"), 1);
  manager->StopListening();
  manager->StopListening();
  EXPECT_EQ(fApi->CountOf("idevice_event_unsubscribe"), 1);
  EXPECT_EQ(LogCount("Start listening for iOS device connections"), 2);
  EXPECT_EQ(LogCount("Stop listening for iOS device connections"), 2);

  // The callback and context registered with the library are kept past the manager's destruction
  // to play a library that delivers a late event; that event must reach no handler.
  const idevice_event_cb_t callback = fApi->EventCallback;
  void* context = fApi->EventUserData;
  manager.reset();
  idevice_event_t event{};
  event.event = IDEVICE_DEVICE_ADD;
  event.udid = kUdid;
  callback(&event, context);  // a late event names a listener that is gone: nothing happens
  EXPECT_TRUE(fEvents.empty());
}

TEST_F(LibimobiledeviceManagerTest, TheLibrarysDebugLevelFollowsTheLoggingLevel) {
  // Pairs of logging level and expected library debug level: 2 gives 1, 3 gives 2, and 0, 1 and 4
  // give 0.
  for (const auto& [level, expected] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 0}}) {
    fLog->SetDebugLoggingLevel(level);
    SCOPED_TRACE(level);
    auto manager = MakeManager();
    // LoadDependentLibraries must make exactly one library call, because the whole call list is
    // compared.
    manager->LoadDependentLibraries();
    EXPECT_EQ(fApi->Calls(), std::vector<std::string>{"idevice_set_debug_level " + std::to_string(expected)});
  }
}

TEST_F(LibimobiledeviceManagerTest, AfterAnUnplugNoModeChangeReachesTheLibrary) {
  auto manager = MakeManager(false, false);
  std::unique_ptr<TLyDevice> adapter;
  manager->SetOnDeviceAdded([&](TlibimobiledeviceDevice* ADevice) {
    // The adapter is created inside the added handler, so it is bound to the device while it is
    // listed and outlives its removal.
    adapter = manager->CreateAdapter(1, nullptr, nullptr, ADevice);
  });
  TlibimobiledeviceDevice* removed = nullptr;
  manager->SetOnDeviceRemoved([&](TlibimobiledeviceDevice* ADevice) { removed = ADevice; });
  manager->Listen();
  RaiseEvent(IDEVICE_DEVICE_ADD, kUdid);
  ASSERT_NE(adapter, nullptr);
  RaiseEvent(IDEVICE_DEVICE_REMOVE, kUdid);
  ASSERT_NE(removed, nullptr);
  // Dropping the calls made while subscribing and connecting leaves the final check with only the
  // calls made after the unplug.
  fApi->ClearCalls();
  // Both a bundle id and an empty one must fail with the connection error instead of reaching the
  // library.
  EXPECT_THROW(adapter->MountPath("com.example.app"), ElibimobiledeviceConnectionError);
  EXPECT_THROW(adapter->MountPath(""), ElibimobiledeviceConnectionError);
  adapter.reset();
  // The streamed front() is evaluated only when the expectation fails, which is when the list is
  // non-empty, so it never reads an empty vector.
  EXPECT_TRUE(fApi->Calls().empty()) << fApi->Calls().front();
}

// The library's event thread waits while the main thread handles its event; unsubscribing on the
// main thread waits for that thread. Neither may hang.
TEST_F(LibimobiledeviceManagerTest, StopListeningWhileAnEventWaitsForTheMainThreadReturns) {
  // The first flag is set, so events are handled on the main thread and the library thread below
  // waits for it.
  auto manager = MakeManager(true);
  manager->Listen();
  std::atomic<bool> delivered{false};
  std::thread libraryThread([&] {
    RaiseEvent(IDEVICE_DEVICE_REMOVE, kUdid);  // handled on the main thread; no library call
    delivered = true;
  });
  // As the library does: unsubscribing joins its event thread.
  fApi->OnEventUnsubscribe = [&] { libraryThread.join(); };
  manager->StopListening();
  EXPECT_TRUE(delivered.load());
  // The removal line, logged once, shows that the event was really handled and not just dropped.
  EXPECT_EQ(LogCount(std::string("[TlibimobiledeviceManager] iOS device removal detected: ") + kUdid +
                     ", not removed because it is not in the device list"),
            1);
}

// With a device library that lacks a routine the program runs without iOS devices and says why;
// the simulated devices still work.
TEST_F(LibimobiledeviceManagerTest, ALibraryLackingARoutineLeavesTheProgramWithoutiOSSupport) {
  // An empty path means no copy of the library lacking afc_truncate could be made.
  const std::string partial = CopyLibraryWithout("afc_truncate");
  ASSERT_FALSE(partial.empty()) << "could not make the library copy";
  const std::string folder = platform::Temp::CreateTempFolder("iosmissing");
  TLyDeviceKindManagerMakers kinds;
  // The factory binds the manager to that partial copy, so the missing routine surfaces while
  // TLyDeviceManager sets up iOS support.
  kinds.iOS = [partial](bool ASynchronize, std::shared_ptr<IDebugLog> ADebugLog) -> std::unique_ptr<IiOSDeviceManager> {
    return std::make_unique<TlibimobiledeviceManager>(ASynchronize, false, std::move(ADebugLog),
                                                      TlibimobiledeviceDeviceServices{},
                                                      std::make_unique<TLibiMobileDeviceApi>(partial));
  };
  TLyDeviceManager manager(fLog, nullptr, nullptr, nullptr, true, folder + "WinFSMockiPods.xml", nullptr,
                           std::move(kinds));
  // The missing routine is reported through ErrorLoadingiOSSupport and a logged exception that
  // names both the routine and the library path, while the constructor itself returns normally.
  EXPECT_TRUE(manager.ErrorLoadingiOSSupport());
  const auto exceptions = fLog->Exceptions();
  EXPECT_NE(std::find(exceptions.begin(), exceptions.end(), "afc_truncate was not found in library " + partial),
            exceptions.end());

  // The installed libraries load.
  TLyDeviceKindManagerMakers installed;
  // This factory gives the manager no API object, so the check fails if the installed libraries
  // lack any bound routine.
  installed.iOS = [](bool ASynchronize, std::shared_ptr<IDebugLog> ADebugLog) -> std::unique_ptr<IiOSDeviceManager> {
    return std::make_unique<TlibimobiledeviceManager>(ASynchronize, false, std::move(ADebugLog));
  };
  TLyDeviceManager working(fLog, nullptr, nullptr, nullptr, true, folder + "WinFSMockiPods.xml", nullptr,
                           std::move(installed));
  EXPECT_FALSE(working.ErrorLoadingiOSSupport());
}

}  // namespace
