// iOS discovery against the scripted library: added, removed and inaccessible devices, the
// listener's registrations, the library's debug level, and waits that must not hang the main
// thread.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeiMobileDeviceApi.h"
#include "device/LibraryCopy.h"
#include "device/LyDeviceManager.h"
#include "device/ios/libimobiledeviceManager.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"
#include "support/TestDoubles.h"
#include "support/TestPhones.h"

namespace {

using namespace std::chrono_literals;

class LibimobiledeviceManagerTest : public ::testing::Test {
 protected:
  // Registers the test's thread as the main thread before every test, so work the manager hands to
  // the main thread has a thread to run on.
  void SetUp() override { platform::MainThread::SetMainThread(); }

  // The manager over the fake library; the fake stays the test's to script.
  std::unique_ptr<TlibimobiledeviceManager> MakeManager(bool ASynchronize = false, bool AOwns = true) {
    // The manager takes ownership of the fake, so fApi is a borrowed pointer that stays valid only
    // while the returned manager lives; tests that reset the manager copy what they need from the
    // fake first.
    auto api = std::make_unique<TFakeiMobileDeviceApi>();
    fApi = api.get();
    // Empty device services, no further helper, and a wait that ignores its duration and returns
    // at once, so nothing the manager waits for takes real time.
    auto manager = std::make_unique<TlibimobiledeviceManager>(
        ASynchronize, AOwns, fLog, TlibimobiledeviceDeviceServices{}, std::move(api), nullptr,
        [](std::chrono::milliseconds) {});
    // Each callback appends one line to fEvents, so tests compare the whole ordered sequence of
    // notifications, and a missing or extra notification fails the comparison.
    manager->SetOnDeviceAdded(
        [this](TlibimobiledeviceDevice* ADevice) { fEvents.push_back("added " + ADevice->GetDeviceUdid()); });
    manager->SetOnDeviceRemoved([this](TlibimobiledeviceDevice* ADevice) {
      fEvents.push_back("removed " + ADevice->GetDeviceUdid());
    });
    manager->SetOnInaccessibleDeviceDetected([this](void*) { fEvents.push_back("inaccessible"); });
    return manager;
  }

  // Plays the library's event thread.
  void RaiseEvent(idevice_event_type AType, const std::string& AUdid) {
    // A failed ASSERT here only leaves this helper, not the test; it fires when Listen has not yet
    // subscribed and the fake holds no callback.
    ASSERT_NE(fApi->EventCallback, nullptr);
    idevice_event_t event{};
    event.event = AType;
    // The udid points into AUdid's buffer, which outlives the synchronous callback below but no
    // longer.
    event.udid = AUdid.c_str();
    event.conn_type = CONNECTION_USBMUXD;
    // The callback runs on the calling thread with the user data the manager passed when
    // subscribing, just as the library's own thread would call it.
    fApi->EventCallback(&event, fApi->EventUserData);
  }

  // Counts exact, whole-line matches only; a line with extra text after it is not counted, which
  // is why the absence check further down matches by prefix instead.
  int LogCount(const std::string& ALine) {
    const auto lines = fLog->Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), ALine));
  }

  TFakeiMobileDeviceApi* fApi = nullptr;
  // Shared with every manager built afterwards, so the test reads what the manager logs; a test
  // that replaces it must do so before MakeManager.
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  std::vector<std::string> fEvents;
};

TEST_F(LibimobiledeviceManagerTest, AddRemoveAndRepeatedEventsAreHandledOnce) {
  auto manager = MakeManager();
  manager->Listen();
  RaiseEvent(IDEVICE_DEVICE_ADD, kFakePhoneUdid);
  RaiseEvent(IDEVICE_DEVICE_ADD, kFakePhoneUdid);
  EXPECT_EQ(manager->DeviceList().Count(), 1);
  EXPECT_EQ(fApi->CountOf(std::string("idevice_new ") + kFakePhoneUdid), 1);  // one first connection
  RaiseEvent(IDEVICE_DEVICE_REMOVE, kFakePhoneUdid);
  RaiseEvent(IDEVICE_DEVICE_REMOVE, kFakePhoneUdid);
  EXPECT_EQ(manager->DeviceList().Count(), 0);
  // Only added and removed events reach the callbacks, so this one leaves fEvents and the log
  // unchanged.
  RaiseEvent(static_cast<idevice_event_type>(3), kFakePhoneUdid);  // a kind this program ignores

  EXPECT_EQ(fEvents, (std::vector<std::string>{std::string("added ") + kFakePhoneUdid,
                                               std::string("removed ") + kFakePhoneUdid}));
  const std::string name = "[TlibimobiledeviceManager] ";
  EXPECT_EQ(LogCount(name + "iOS device added: " + kFakePhoneUdid), 1);
  EXPECT_EQ(LogCount(name + "iOS device insertion detected: " + kFakePhoneUdid +
                     ", not added because it is already in the device list"),
            1);
  EXPECT_EQ(LogCount(name + "iOS device removed: " + kFakePhoneUdid), 1);
  EXPECT_EQ(LogCount(name + "iOS device removal detected: " + kFakePhoneUdid +
                     ", not removed because it is not in the device list"),
            1);
}

TEST_F(LibimobiledeviceManagerTest, AnInaccessibleDeviceIsReportedDroppedAndTriedAfreshNextTime) {
  auto manager = MakeManager();
  manager->Listen();
  // The fake answers the first idevice_new with -3 and the second with 0, so the first insertion
  // fails and the second succeeds.
  fApi->Script("idevice_new", {-3, 0});
  RaiseEvent(IDEVICE_DEVICE_ADD, kFakePhoneUdid);
  EXPECT_EQ(manager->DeviceList().Count(), 0);
  EXPECT_EQ(LogCount("iOS device was detected, but is not accessible"), 1);
  RaiseEvent(IDEVICE_DEVICE_REMOVE, kFakePhoneUdid);  // its first connection failed: not listed
  RaiseEvent(IDEVICE_DEVICE_ADD, kFakePhoneUdid);
  EXPECT_EQ(fEvents, (std::vector<std::string>{"inaccessible", std::string("added ") + kFakePhoneUdid}));
  EXPECT_EQ(fApi->BadFrees(), 0);
}

TEST_F(LibimobiledeviceManagerTest, AUdidThatCouldNotNameAFolderIsAnInaccessibleDevice) {
  // Each udid either holds a path separator or parent step, is empty, or holds a space or newline;
  // all are refused before the library is asked to open them, and each round uses a fresh manager
  // and cleared event list.
  for (const std::string udid : {"../../home", "0000/1111", "", "abc def", "00008030-001A\n"}) {
    SCOPED_TRACE(udid);
    fEvents.clear();
    auto manager = MakeManager();
    manager->Listen();
    RaiseEvent(IDEVICE_DEVICE_ADD, udid);
    EXPECT_EQ(fEvents, std::vector<std::string>{"inaccessible"});
    EXPECT_EQ(fApi->CountOf("idevice_new " + udid), 0);  // never opened
  }
  // Both accepted forms, a hyphenated udid and a 40-character hexadecimal one, pass the same check
  // the listener applies on insertion.
  EXPECT_TRUE(TlibimobiledeviceManager::IsAcceptableUdid("00008030-001A2B3C4D5E802E"));
  EXPECT_TRUE(TlibimobiledeviceManager::IsAcceptableUdid("0123456789abcdef0123456789abcdef01234567"));
}

TEST_F(LibimobiledeviceManagerTest, StartAndStopAreIdempotentAndEventsAfterTheListenerAreDropped) {
  auto manager = MakeManager();
  manager->Listen();
  manager->Listen();
  EXPECT_EQ(fApi->CountOf("idevice_event_subscribe"), 1);
  manager->StopListening();
  manager->StopListening();
  EXPECT_EQ(fApi->CountOf("idevice_event_unsubscribe"), 1);
  // A repeated Listen or StopListening still logs its line, though only the first reaches the
  // library.
  EXPECT_EQ(LogCount("Start listening for iOS device connections"), 2);
  EXPECT_EQ(LogCount("Stop listening for iOS device connections"), 2);

  // The callback and its user data are copied out of the fake because resetting the manager
  // destroys the fake with it.
  const idevice_event_cb_t callback = fApi->EventCallback;
  void* context = fApi->EventUserData;
  manager.reset();
  idevice_event_t event{};
  event.event = IDEVICE_DEVICE_ADD;
  event.udid = kFakePhoneUdid;
  callback(&event, context);  // a late event names a listener that is gone: nothing happens
  EXPECT_TRUE(fEvents.empty());
}

TEST_F(LibimobiledeviceManagerTest, TheLibrarysDebugLevelFollowsTheLoggingLevel) {
  // Logging levels 0 and 1 map to library level 0, 2 to 1 and 3 to 2; level 4 falls outside that
  // mapping and also gives 0.
  for (const auto& [level, expected] :
       std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 0}}) {
    fLog->SetDebugLoggingLevel(level);
    SCOPED_TRACE(level);
    auto manager = MakeManager();
    manager->LoadDependentLibraries();
    // Loading the dependent libraries makes exactly one call through the api, the debug level, and
    // nothing else.
    EXPECT_EQ(fApi->Calls(), std::vector<std::string>{"idevice_set_debug_level " + std::to_string(expected)});
  }
}

TEST_F(LibimobiledeviceManagerTest, AfterAnUnplugNoModeChangeReachesTheLibrary) {
  // Not owning devices means the removed device object is only reported, and the adapter built
  // from it must stay usable for calls that fail.
  auto manager = MakeManager(false, false);
  std::unique_ptr<TLyDevice> adapter;
  manager->SetOnDeviceAdded([&](TlibimobiledeviceDevice* ADevice) {
    adapter = manager->CreateAdapter(1, nullptr, nullptr, ADevice);
  });
  TlibimobiledeviceDevice* removed = nullptr;
  manager->SetOnDeviceRemoved([&](TlibimobiledeviceDevice* ADevice) { removed = ADevice; });
  manager->Listen();
  RaiseEvent(IDEVICE_DEVICE_ADD, kFakePhoneUdid);
  ASSERT_NE(adapter, nullptr);
  RaiseEvent(IDEVICE_DEVICE_REMOVE, kFakePhoneUdid);
  ASSERT_NE(removed, nullptr);
  // Only calls made after the unplug are checked: the mount attempts and the adapter's destruction
  // must all stay out of the library.
  fApi->ClearCalls();
  EXPECT_THROW(adapter->MountPath("com.example.app"), ElibimobiledeviceConnectionError);
  EXPECT_THROW(adapter->MountPath(""), ElibimobiledeviceConnectionError);
  adapter.reset();
  // The streamed call is evaluated only when the expectation fails, that is, when the list is not
  // empty.
  EXPECT_TRUE(fApi->Calls().empty()) << fApi->Calls().front();
}

// The library's event thread waits while the main thread handles its event; unsubscribing on the
// main thread waits for that thread. Neither may hang.
TEST_F(LibimobiledeviceManagerTest, StopListeningWhileAnEventWaitsForTheMainThreadReturns) {
  // With synchronization on, the event thread's handler waits for the main thread, while
  // StopListening on the main thread waits for the event thread via unsubscribe.
  auto manager = MakeManager(true);
  manager->Listen();
  std::atomic<bool> delivered{false};
  std::thread libraryThread([&] {
    RaiseEvent(IDEVICE_DEVICE_REMOVE, kFakePhoneUdid);  // handled on the main thread; no library call
    delivered = true;
  });
  // As the library does: unsubscribing joins its event thread.
  fApi->OnEventUnsubscribe = [&] { libraryThread.join(); };
  // Returning at all shows the main thread handled the pending event while waiting for the join;
  // the removal line logged once shows that event was actually processed, not dropped.
  manager->StopListening();
  EXPECT_TRUE(delivered.load());
  EXPECT_EQ(LogCount(std::string("[TlibimobiledeviceManager] iOS device removal detected: ") +
                     kFakePhoneUdid + ", not removed because it is not in the device list"),
            1);
}

// A subscription the library refuses is said once, with the library's code, and tried again
// until it is taken: a device plugged in then appears without a restart.
TEST_F(LibimobiledeviceManagerTest, ARefusedSubscriptionIsLoggedOnceAndRetriedUntilDevicesAppear) {
  auto manager = MakeManager();
  // Three refusals with error -2, then success: four subscribe calls in all, yet the failure is
  // logged only once.
  fApi->Script("idevice_event_subscribe", {-2, -2, -2, 0});
  // The watch reports the daemon present on every look and runs every 2 ms, so the refused
  // subscription is retried while the test waits up to 5 s.
  manager->Listener().SetDaemonWatch(
      [](std::string& AAddress) {
        AAddress = "test";
        return true;
      },
      2ms);
  manager->Listen();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return manager->Listener().Subscribed(); }, 5s));
  RaiseEvent(IDEVICE_DEVICE_ADD, kFakePhoneUdid);
  EXPECT_EQ(fEvents, std::vector<std::string>{std::string("added ") + kFakePhoneUdid});
  manager->StopListening();
  EXPECT_EQ(fApi->CountOf("idevice_event_subscribe"), 4);
  EXPECT_EQ(
      LogCount(
          "Cannot subscribe to iOS device events: idevice_event_subscribe failed with error -2 (unknown error); trying again"),
      1);
  EXPECT_EQ(LogCount("Subscribed to iOS device events"), 1);
}

// The daemon's socket is watched while listening: one line while nothing listens, one when the
// daemon comes; nothing when it was there from the start.
TEST_F(LibimobiledeviceManagerTest, TheDaemonsAbsenceAndArrivalAreEachLoggedOnce) {
  for (const bool thereAtStart : {false, true}) {
    SCOPED_TRACE(thereAtStart);
    // A fresh log per round keeps the counts below from adding up across both cases.
    fLog = std::make_shared<TRecordingDebugLog>();
    auto manager = MakeManager();
    std::atomic<int> looks{0};
    manager->Listener().SetDaemonWatch(
        [&](std::string& AAddress) {
          AAddress = "/run/test-usbmuxd";
          // With the daemon absent at start, looks 1 to 3 see nothing and look 4 onwards sees the
          // daemon, giving one absence line and then one arrival line.
          return ++looks > 3 || thereAtStart;
        },
        2ms);
    manager->Listen();
    const std::string arrived = "The usbmuxd daemon now listens on /run/test-usbmuxd";
    if (!thereAtStart) {
      ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return LogCount(arrived) > 0; }, 5s));
    }
    // More looks change nothing: a look starts only once the one before has been logged.
    const int seen = looks;
    // Waits for more than three further looks after the last logged change, so any extra log line
    // they might cause would be counted.
    ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return looks > seen + 3; }, 5s));
    manager->StopListening();
    const auto lines = fLog->Lines();
    const auto absent = std::count_if(lines.begin(), lines.end(), [](const std::string& ALine) {
      // A prefix match, since the absence line may carry more text after the socket path.
      return ALine.rfind("No iOS device can be seen: nothing listens on the usbmuxd socket /run/test-usbmuxd",
                         0) == 0;
    });
    EXPECT_EQ(absent, thereAtStart ? 0 : 1);
    EXPECT_EQ(LogCount(arrived), thereAtStart ? 0 : 1);
  }
}

TEST(UsbMuxDaemonAddress, FollowsTheLibrarysEnvironmentVariable) {
  const struct {
    const char* Value;
    const char* Address;
  } cases[] = {
      {nullptr, "/var/run/usbmuxd"},           {"UNIX:/tmp/peer.sock", "/tmp/peer.sock"},
      {"UNIX:", "/var/run/usbmuxd"},           {"127.0.0.1:27015", "127.0.0.1:27015"},
      {"[::1]:27015", "[::1]:27015"},          {"localhost:0", "/var/run/usbmuxd"},
      {"localhost:70000", "/var/run/usbmuxd"}, {"no port", "/var/run/usbmuxd"},
      {":27015", "/var/run/usbmuxd"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TlibimobiledeviceDeviceListener::UsbMuxDaemonAddress(c.Value).ToString(), c.Address)
        << (c.Value ? c.Value : "(unset)");
}

TEST(UsbMuxDaemonAddress, SomethingListensOnlyWhileASocketAccepts) {
  // A fresh temporary folder gives a socket path no earlier run left behind.
  const std::string path = platform::Temp::CreateTempFolder("muxd") + "usbmuxd";
  TUsbMuxDaemonAddress local;
  local.UnixPath = path;
  EXPECT_FALSE(TlibimobiledeviceDeviceListener::DaemonListens(local));  // no socket file

  const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // snprintf cuts the path to fit sun_path, so the temporary path must be short enough for bind to
  // use the same file DaemonListens checks.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_FALSE(TlibimobiledeviceDeviceListener::DaemonListens(local));  // a socket file, nobody listening
  ASSERT_EQ(::listen(server, 4), 0);
  EXPECT_TRUE(TlibimobiledeviceDeviceListener::DaemonListens(local));
  ::close(server);
  // The socket file is still on disk after close, so DaemonListens must test for a listener, not
  // for the file.
  EXPECT_FALSE(TlibimobiledeviceDeviceListener::DaemonListens(local));  // the daemon ended, its file stays
  ::unlink(path.c_str());

  const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof loopback;
  // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back; ntohs
  // turns it into host order for the address string.
  ASSERT_EQ(::bind(tcp, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback), 0);
  ASSERT_EQ(::getsockname(tcp, reinterpret_cast<sockaddr*>(&loopback), &length), 0);
  ASSERT_EQ(::listen(tcp, 4), 0);
  const TUsbMuxDaemonAddress remote = TlibimobiledeviceDeviceListener::UsbMuxDaemonAddress(
      ("127.0.0.1:" + std::to_string(ntohs(loopback.sin_port))).c_str());
  EXPECT_TRUE(TlibimobiledeviceDeviceListener::DaemonListens(remote));
  ::close(tcp);
  EXPECT_FALSE(TlibimobiledeviceDeviceListener::DaemonListens(remote));
}

// With a device library that lacks a routine the program runs without iOS devices and says why;
// the simulated devices still work.
TEST_F(LibimobiledeviceManagerTest, ALibraryLackingARoutineLeavesTheProgramWithoutiOSSupport) {
  // An empty result means the stripped copy could not be made, and the test stops rather than
  // testing the installed library.
  const std::string partial = CopyLibraryWithout("afc_truncate");
  ASSERT_FALSE(partial.empty()) << "could not make the library copy";
  const std::string folder = platform::Temp::CreateTempFolder("iosmissing");
  TLyDeviceKindManagerMakers kinds;
  kinds.iOS = [partial](bool ASynchronize,
                        std::shared_ptr<IDebugLog> ADebugLog) -> std::unique_ptr<IiOSDeviceManager> {
    // The manager loads its routines from the stripped copy, so loading fails on afc_truncate
    // while the device manager is built.
    return std::make_unique<TlibimobiledeviceManager>(ASynchronize, false, std::move(ADebugLog),
                                                      TlibimobiledeviceDeviceServices{},
                                                      std::make_unique<TLibiMobileDeviceApi>(partial));
  };
  TLyDeviceManager manager(fLog, nullptr, nullptr, nullptr, true, folder + "WinFSMockiPods.xml", nullptr,
                           std::move(kinds));
  // The failure is reported, not thrown: the device manager is built and the missing routine and
  // library path appear among the logged exceptions.
  EXPECT_TRUE(manager.ErrorLoadingiOSSupport());
  const auto exceptions = fLog->Exceptions();
  EXPECT_NE(
      std::find(exceptions.begin(), exceptions.end(), "afc_truncate was not found in library " + partial),
      exceptions.end());

  // The installed libraries load.
  TLyDeviceKindManagerMakers installed;
  installed.iOS = [](bool ASynchronize,
                     std::shared_ptr<IDebugLog> ADebugLog) -> std::unique_ptr<IiOSDeviceManager> {
    // Without an api argument the manager loads the installed library, which has every routine, so
    // the same folder and log give no loading error.
    return std::make_unique<TlibimobiledeviceManager>(ASynchronize, false, std::move(ADebugLog));
  };
  TLyDeviceManager working(fLog, nullptr, nullptr, nullptr, true, folder + "WinFSMockiPods.xml", nullptr,
                           std::move(installed));
  EXPECT_FALSE(working.ErrorLoadingiOSSupport());
}

}  // namespace
