// The iOS classes through the real device library, against the fake device peer: lockdown
// values, the media file system, an application's documents, notifications, the system log and
// services the device refuses.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/ios/LibiMobileDeviceApi.h"
#include "device/ios/libimobiledeviceConnection.h"
#include "device/ios/libimobiledeviceFileSystem.h"
#include "device/ios/libimobiledeviceInfo.h"
#include "device/plist/LibPListApi.h"
#include "foundation/LyProgress.h"
#include "platform/Abort.h"
#include "platform/TempFiles.h"
#include "support/TestDoubles.h"
#include "support/TestFiles.h"
#include "tests/device/ios/peer/FakeDevicePeer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The UDID that StartPeer gives the fake device; connections and the expected log lines are built
// from it.
constexpr const char* kUdid = "00008101-000A1B2C3D4E001E";
constexpr const char* kBundleId = "com.example.notes";

// Returns the whole file, read in binary mode, as one string.
std::string ReadFile(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Waits (a few seconds at most) for a condition that the library's threads bring about.
template <typename TCondition>
bool Eventually(TCondition ACondition) {
  // Checks the condition before the deadline, so a condition that already holds returns true at
  // once. Otherwise it polls every 10 ms and gives up with false once 10 seconds have passed.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Collects the full path of every entry the walk reports, in arrival order. It always asks for
// recursion and never cancels, so a test can compare the whole walk as one vector.
class TWalkClient : public IDirectoryEnumeratorClient {
 public:
  void DirectoryFound(const std::string&, const std::string& AFullPath) override {
    Found.push_back(AFullPath);
  }
  void FileFound(const std::string&, const std::string& AFullPath) override { Found.push_back(AFullPath); }
  bool GetRecurse() override { return true; }
  bool Cancelled() override { return false; }
  std::vector<std::string> Found;
};

class IOSPeerIntegrationTest : public ::testing::Test {
 protected:
  // Builds on disk the two trees the peer serves. The media folder holds a photo, a 100000-byte
  // database and two directory links; the application container holds one document.
  void SetUp() override {
    fFolder = platform::Temp::CreateTempFolder("ios-peer");
    fMedia = fs::path(fFolder) / "media";
    fContainer = fs::path(fFolder) / "container";
    WriteFile(fMedia / "DCIM/100APPLE/IMG_0001.JPG", "jpeg bytes");
    WriteFile(fMedia / "iTunes_Control/iTunes/MediaLibrary.sqlitedb", std::string(100000, 'm'));
    fs::create_directory_symlink("DCIM", fMedia / "Camera");  // a link to a sibling: walked into
    fs::create_directory_symlink(".", fMedia / "Loop");       // a link back up: not walked again
    WriteFile(fContainer / "Documents/notes.txt", "my notes");
    // A modification time with a fraction of a second.
    const timespec times[2] = {{1600000000, 500000000}, {1600000000, 500000000}};
    // Access and modification times are both set to 1600000000.5 seconds.
    // ListsAndReadsTheMediaFolders expects the half second to be dropped.
    utimensat(AT_FDCWD, (fMedia / "DCIM/100APPLE/IMG_0001.JPG").c_str(), times, 0);
    // Debug level 1 is what lets a connection capture the system log;
    // WithoutDebugLoggingTheSystemLogIsNotCaptured sets it back to 0 before connecting.
    fLog->SetDebugLoggingLevel(1);
  }

  // The device is described in JSON: its UDID, lockdown values, the media root, AFC device info
  // given as strings, and two applications sharing one container. The second application is set up
  // to fail with InstallationLookupFailed. ADeviceExtras is pasted inside the device object before
  // its closing brace, so it must begin with a comma.
  void StartPeer(const std::string& ADeviceExtras = "") {
    const std::string config =
        std::string("{\"devices\": [{\"udid\": ") + TFakeDevicePeer::Json(kUdid) +
        ", \"values\": {\"DeviceName\": \"Kitchen Phone\", \"ProductVersion\": \"15.4.1\", \"DeviceClass\": "
        "\"iPhone\"}" +
        ", \"media\": " + TFakeDevicePeer::Json(fMedia.string()) +
        ", \"afc_device_info\": {\"Model\": \"iPhone13,2\", \"FSTotalBytes\": \"127989493760\", "
        "\"FSFreeBytes\": \"48318382080\", \"FSBlockSize\": \"4096\"}" +
        ", \"apps\": [{\"bundle_id\": " + TFakeDevicePeer::Json(kBundleId) +
        ", \"container\": " + TFakeDevicePeer::Json(fContainer.string()) +
        "}, {\"bundle_id\": \"com.example.locked\", \"container\": " +
        TFakeDevicePeer::Json(fContainer.string()) + ", \"vend_error\": \"InstallationLookupFailed\"}]" +
        ADeviceExtras + "}]}";
    fPeer = std::make_unique<TFakeDevicePeer>(fFolder, config);
  }

  // The last argument is called with a duration to wait. It returns at once here, so the repeated
  // connection attempts in the failure tests take no real time.
  std::unique_ptr<TlibimobiledeviceConnection> MakeConnection() {
    return std::make_unique<TlibimobiledeviceConnection>(&fApi, &fPList, fLog,
                                                         [](std::chrono::milliseconds) {});  // no waiting
  }

  // Counts the recorded log lines that equal ALine in full; a line that only contains it does not
  // count.
  int LogCount(const std::string& ALine) {
    const auto lines = fLog->Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), ALine));
  }

  std::string fFolder;
  fs::path fMedia;
  fs::path fContainer;
  TLibiMobileDeviceApi fApi;
  TLibPListApi fPList;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  std::unique_ptr<TFakeDevicePeer> fPeer;
};

TEST_F(IOSPeerIntegrationTest, ConnectsAndReadsTheDeviceValues) {
  StartPeer();
  auto connection = MakeConnection();
  connection->ConnectTo(kUdid);
  ASSERT_TRUE(connection->Accessible());
  EXPECT_NE(connection->InstallationProxyHandle(), nullptr);
  EXPECT_NE(connection->SpringboardServicesClient(), nullptr);
  // The peer has no developer image mounted.
  EXPECT_EQ(connection->ScreenshotServiceClient(), nullptr);
  EXPECT_EQ(LogCount("lockdown_start_service failed (Screenshot): -27"), 1);
  EXPECT_EQ(LogCount("Screenshot service disabled - most likely, a deveoper image has not been mounted."), 1);

  TlibimobiledeviceInfo info(&fPList, fLog, connection.get(), &fApi);
  EXPECT_EQ(info.GetDeviceName(), "Kitchen Phone");
  EXPECT_EQ(info.GetDeviceValues("deviceclass"), "iPhone");
  EXPECT_EQ(info.GetProductVersionMajor(), 15);
  EXPECT_EQ(info.GetProductVersionMinor(), 4);
  EXPECT_EQ(info.GetDeviceValues("UniqueDeviceID"), kUdid);
  // GetFirewireId is expected to return the first 16 characters of the UDID.
  EXPECT_EQ(info.GetFirewireId(), "00008101-000A1B2");

  // What the device saw: every lockdown client labelled, the services in the open's order.
  const std::string requests = fPeer->Command("{\"cmd\": \"requests\"}");
  // A label other than the connection's own would make the two counts differ.
  std::size_t labels = 0;
  for (std::size_t at = requests.find("\"Label\": "); at != std::string::npos;
       at = requests.find("\"Label\": ", at + 1))
    ++labels;
  std::size_t ours = 0;
  for (std::size_t at = requests.find("\"Label\": \"Lyrabox\""); at != std::string::npos;
       at = requests.find("\"Label\": \"Lyrabox\"", at + 1))
    ++ours;
  EXPECT_GT(labels, 0u);
  EXPECT_EQ(labels, ours);
  // find returns the first request for each service, and each must come after the previous one.
  // This shows the services were first opened in the listed order.
  std::size_t previous = 0;
  for (const char* service :
       {"com.apple.syslog_relay", "com.apple.mobile.notification_proxy", "com.apple.springboardservices",
        "com.apple.mobile.screenshotr", "com.apple.mobile.installation_proxy", "com.apple.afc"}) {
    const std::size_t at = requests.find(std::string("\"Service\": \"") + service + "\"");
    ASSERT_NE(at, std::string::npos) << service;
    EXPECT_GT(at, previous) << service;
    previous = at;
  }
}

TEST_F(IOSPeerIntegrationTest, ListsAndReadsTheMediaFolders) {
  StartPeer();
  auto connection = MakeConnection();
  connection->ConnectTo(kUdid);
  ASSERT_TRUE(connection->Accessible());
  TlibimobiledeviceFileSystem files(&fApi, connection.get());

  TWalkClient walk;
  files.EnumeratePath("/", walk);
  std::vector<std::string> found = walk.Found;
  // The expected order puts Camera, DCIM and Loop before iTunes_Control, and directories carry a
  // trailing slash. Camera, a link to DCIM, is walked into. Loop, a link to the media root itself,
  // is listed but not entered.
  EXPECT_EQ(found, (std::vector<std::string>{
                       "/Camera/",
                       "/Camera/100APPLE/",
                       "/Camera/100APPLE/IMG_0001.JPG",
                       "/DCIM/",
                       "/DCIM/100APPLE/",
                       "/DCIM/100APPLE/IMG_0001.JPG",
                       "/Loop/",
                       "/iTunes_Control/",
                       "/iTunes_Control/iTunes/",
                       "/iTunes_Control/iTunes/MediaLibrary.sqlitedb",
                   }));

  EXPECT_TRUE(files.FileExists("/DCIM/100APPLE/IMG_0001.JPG"));
  EXPECT_TRUE(files.DirectoryExists("/Camera"));
  EXPECT_FALSE(files.FileExists("/nothing.txt"));
  const TlibimobiledevicePathInfo photo = files.GetPathInfo("/DCIM/100APPLE/IMG_0001.JPG");
  // 10 is the length of "jpeg bytes". The expected time is the whole second of 1600000000.5
  // converted to local time, so the fraction is dropped.
  EXPECT_EQ(photo.Size, 10);
  EXPECT_EQ(photo.ModifiedDate,
            platform::DateTime::UtcToLocal(platform::DateTime::FromUnixSeconds(1600000000)));
  // Both values come from the AFC device info strings in the peer's configuration.
  EXPECT_EQ(files.GetTotalDiskSpace(), 127989493760);
  EXPECT_EQ(files.GetAvailableDiskSpace(), 48318382080);

  auto stream = files.CreateReadOnlyStream("/iTunes_Control/iTunes/MediaLibrary.sqlitedb");
  std::string content(100000, '\0');
  stream->ReadBuffer(content.data(), static_cast<int64_t>(content.size()));
  EXPECT_EQ(content, std::string(100000, 'm'));
  // Once all 100000 bytes have been read, a further Read returns 0 rather than throwing.
  EXPECT_EQ(stream->Read(content.data(), 10), 0);
  EXPECT_EQ(stream->GetSize(), 100000);

  // Creating a stream on a missing path does not throw; the error shows up as EStreamError when
  // the stream's size is asked for.
  auto missing = files.CreateReadOnlyStream("/nothing.txt");
  EXPECT_THROW(missing->GetSize(), EStreamError);

  // Writing, renaming and deleting reach the device's files.
  {
    // The stream is made before /Notes exists and written only after CreateDirectory, so the file
    // is expected to be opened on the device no earlier than the write. Leaving the block destroys
    // the stream before the file is read from disk.
    auto written = files.CreateReadWriteStream("/Notes/new.txt");
    files.CreateDirectory("/Notes");
    written->WriteBuffer("written", 7);
  }
  EXPECT_EQ(ReadFile(fMedia / "Notes/new.txt"), "written");
  files.RenameFile("/Notes/new.txt", "/Notes/renamed.txt");
  EXPECT_TRUE(fs::exists(fMedia / "Notes/renamed.txt"));
  files.DeleteFile("/Notes/renamed.txt");
  // The directory is removed only after its one file is gone.
  files.DeleteDirectory("/Notes");
  EXPECT_FALSE(fs::exists(fMedia / "Notes"));
}

TEST_F(IOSPeerIntegrationTest, ReadsAnApplicationsDocuments) {
  StartPeer();
  auto connection = MakeConnection();
  connection->ConnectTo(kUdid);
  TlibimobiledeviceFileSystem files(&fApi, connection.get());

  // House arrest switches the file system to the application's container, so /Documents is the
  // container's folder and the mount point is the bundle id.
  connection->ConnectViaHouseArrest(kBundleId);
  ASSERT_TRUE(connection->Accessible());
  EXPECT_EQ(connection->MountPoint(), kBundleId);
  TWalkClient walk;
  files.EnumeratePath("/Documents", walk);
  EXPECT_EQ(walk.Found, std::vector<std::string>{"/Documents/notes.txt"});
  auto stream = files.CreateReadOnlyStream("/Documents/notes.txt");
  char text[8];
  // The read is exactly eight bytes with no terminator, hence the length-counted string.
  stream->ReadBuffer(text, 8);
  EXPECT_EQ(std::string(text, 8), "my notes");
  // The stream is closed before the request snapshot, so traffic from closing it cannot show up as
  // a new request.
  stream.reset();

  const std::string before = fPeer->Command("{\"cmd\": \"requests\"}");
  connection->ConnectViaHouseArrest(kBundleId);  // already there: no new connection
  EXPECT_EQ(fPeer->Command("{\"cmd\": \"requests\"}"), before);

  // Back on AFC, the media tree is visible again and the container's document is not.
  connection->ConnectViaAfc();
  EXPECT_TRUE(files.FileExists("/DCIM/100APPLE/IMG_0001.JPG"));
  EXPECT_FALSE(files.FileExists("/Documents/notes.txt"));
}

// Each refused attempt logs one line, and with the no-op wait the ten attempts finish at once.
// Afterwards the connection stays in house-arrest mode but is not accessible. An application the
// peer does not know fails the same way, ten times, with ApplicationLookupFailed.
TEST_F(IOSPeerIntegrationTest, AnApplicationThatRefusesRaisesAfterTenAttempts) {
  StartPeer();
  auto connection = MakeConnection();
  try {
    connection->ConnectTo(kUdid);
    connection->ConnectViaHouseArrest("com.example.locked");
    FAIL() << "no exception";
  } catch (const ElibimobiledeviceConnectionError& E) {
    EXPECT_STREQ(E.what(), "Unable to connect to Application service");
  }
  EXPECT_EQ(LogCount("Unable to open connection to app \"com.example.locked\": InstallationLookupFailed"),
            10);
  EXPECT_EQ(connection->ConnectionMode(), cmHouseArrest);
  EXPECT_FALSE(connection->Accessible());

  EXPECT_THROW(connection->ConnectViaHouseArrest("com.example.unknown"), ElibimobiledeviceConnectionError);
  EXPECT_EQ(LogCount("Unable to open connection to app \"com.example.unknown\": ApplicationLookupFailed"),
            10);
}

TEST_F(IOSPeerIntegrationTest, ReceivesNotifications) {
  StartPeer();
  auto connection = MakeConnection();
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::string> received;
  // The handler is registered before ConnectTo. It records the UDID and name under the lock and
  // wakes the waiting test.
  connection->RegisterDeviceNotificationHandler([&](void*, std::string AUdid, std::string AName) {
    std::lock_guard guard(lock);
    received.push_back(AUdid + " " + AName);
    arrived.notify_all();
  });
  connection->ConnectTo(kUdid);
  ASSERT_TRUE(connection->Accessible());

  const std::string answer =
      fPeer->Command("{\"cmd\": \"notify\", \"name\": \"com.apple.language.changed\"}");
  // The peer reports how many clients it delivered the notification to; 1 means the connection had
  // observed this name.
  EXPECT_NE(answer.find("\"delivered\": 1"), std::string::npos) << answer;
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(arrived.wait_for(guard, 10s, [&] { return !received.empty(); }));
    EXPECT_EQ(received.front(), std::string(kUdid) + " com.apple.language.changed");
  }
  // Besides reaching the handler, each relayed notification is logged once with the UDID tag.
  EXPECT_EQ(LogCount(std::string("[NOTIFY: ") + kUdid + "] com.apple.language.changed"), 1);
  // Names the connection does not observe are not relayed.
  EXPECT_NE(fPeer->Command("{\"cmd\": \"notify\", \"name\": \"com.example.unobserved\", \"timeout\": 0.2}")
                .find("\"delivered\": 0"),
            std::string::npos);
}

TEST_F(IOSPeerIntegrationTest, CapturesTheSystemLog) {
  StartPeer();
  auto connection = MakeConnection();
  connection->ConnectTo(kUdid);
  ASSERT_TRUE(connection->Accessible());
  // Capturing is on because SetUp set debug level 1.
  EXPECT_TRUE(connection->SysLogCapturing());
  const std::string answer = fPeer->Command(
      "{\"cmd\": \"syslog\", \"text\": \"Jun  1 10:00:00 kernel[0] <Notice>: first\\r\\nsecond "
      "line\\nunfinished\"}");
  EXPECT_NE(answer.find("\"delivered\": 1"), std::string::npos) << answer;
  const std::string prefix = std::string("[SYSLOG: ") + kUdid + "] ";
  // The text sent has three pieces: a line ending in \r\n, a line ending in \n and an unfinished
  // tail. Lines are cut at \n only, so the first keeps its \r, and the tail without a newline is
  // never logged. The test waits for the second line, then checks the first.
  EXPECT_TRUE(Eventually([&] { return LogCount(prefix + "second line") == 1; }));
  EXPECT_EQ(LogCount(prefix + "Jun  1 10:00:00 kernel[0] <Notice>: first\r"), 1);
  EXPECT_EQ(LogCount(prefix + "unfinished"), 0);
  connection->Disconnect();  // stops the capture and frees the relay
}

TEST_F(IOSPeerIntegrationTest, WithoutDebugLoggingTheSystemLogIsNotCaptured) {
  fLog->SetDebugLoggingLevel(0);
  StartPeer();
  auto connection = MakeConnection();
  connection->ConnectTo(kUdid);
  ASSERT_TRUE(connection->Accessible());
  // The relay is opened but never read: text the device sends stays unread, so nothing can
  // reach the log later.
  EXPECT_FALSE(connection->SysLogCapturing());
  fPeer->Command("{\"cmd\": \"syslog\", \"text\": \"not wanted\\n\"}");
  EXPECT_EQ(LogCount(std::string("[SYSLOG: ") + kUdid + "] not wanted"), 0);
}

// The device keeps a read waiting; the user cancels. The wait ends at once, the read is left to
// end on its own, and the next access goes through a fresh file client while the other services
// stay as they were. Once the device answers, the abandoned read ends and lets its client go.
TEST_F(IOSPeerIntegrationTest, ACancelledHeldReadIsAbandonedAndTheDeviceStaysUsable) {
  StartPeer();
  auto connection = MakeConnection();
  connection->ConnectTo(kUdid);
  ASSERT_TRUE(connection->Accessible());
  TlibimobiledeviceFileSystem files(&fApi, connection.get());
  // Handles are taken before the hold, to compare with those after the cancel.
  const instproxy_client_t installations = connection->InstallationProxyHandle();
  const afc_client_t first = connection->AfcClient();

  const std::string held = "/iTunes_Control/iTunes/MediaLibrary.sqlitedb";
  // The peer is told to keep any read of this file waiting until it is released.
  EXPECT_NE(fPeer->Command("{\"cmd\": \"hold\", \"path\": " + TFakeDevicePeer::Json(held) + "}").find("true"),
            std::string::npos);
  std::atomic<bool> cancel{false};
  std::atomic<bool> ended{false};
  std::chrono::steady_clock::time_point cancelledAt;
  bool aborted = false;
  std::thread reader([&] {
    // The cancel scope makes the read throw EAbort once cancel is set, even though the device
    // never answers.
    TLyCancelScope scope([&] { return cancel.load(); });
    auto stream = files.CreateReadOnlyStream(held);
    std::string content(1000, '\0');
    try {
      stream->Read(content.data(), 1000);
    } catch (const EAbort&) {
      aborted = true;
    }
    ended = true;
  });
  // wait_held confirms that the read has reached the device and is being held, so the cancel below
  // hits a read in progress.
  EXPECT_NE(fPeer->Command("{\"cmd\": \"wait_held\", \"timeout\": 20}").find("\"held\": 1"),
            std::string::npos);
  EXPECT_FALSE(ended.load());
  cancelledAt = std::chrono::steady_clock::now();
  cancel = true;
  reader.join();
  // The reader finishes within 2 seconds of the cancel even though the device still holds its
  // read, and that read is counted as abandoned.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 2s);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(TlibimobiledeviceStream::AbandonedReadsRunning(), 1);

  // The next access opens a fresh file client; the device is still held on the old one.
  EXPECT_TRUE(files.FileExists("/DCIM/100APPLE/IMG_0001.JPG"));
  EXPECT_NE(connection->AfcClient(), first);
  EXPECT_EQ(connection->InstallationProxyHandle(), installations);
  EXPECT_TRUE(connection->Accessible());
  auto photo = files.CreateReadOnlyStream("/DCIM/100APPLE/IMG_0001.JPG");
  std::string bytes(10, '\0');
  EXPECT_EQ(photo->Read(bytes.data(), 10), 10);
  EXPECT_EQ(bytes, "jpeg bytes");

  // Released, the abandoned read ends; a new read of the same file is whole.
  fPeer->Command("{\"cmd\": \"release\"}");
  // Waits until the released read has finished and the abandoned count is back to 0. It then reads
  // all 100000 bytes through the fresh client.
  EXPECT_TRUE(Eventually([] { return TlibimobiledeviceStream::AbandonedReadsRunning() == 0; }));
  auto again = files.CreateReadOnlyStream(held);
  std::string content(100000, '\0');
  EXPECT_EQ(again->Read(content.data(), 100000), 100000);
  EXPECT_EQ(content, std::string(100000, 'm'));
}

TEST_F(IOSPeerIntegrationTest, AServiceTheDeviceRefusesLeavesItInaccessible) {
  // The device refuses both AFC and screenshots. Losing AFC leaves the connection inaccessible
  // with no file client; the first test shows that a refused screenshot service alone does not.
  StartPeer(", \"refused_services\": [\"com.apple.afc\", \"com.apple.mobile.screenshotr\"]");
  auto connection = MakeConnection();
  connection->ConnectTo(kUdid);
  EXPECT_FALSE(connection->Accessible());
  EXPECT_EQ(connection->AfcClient(), nullptr);
  EXPECT_EQ(LogCount("lockdown_start_service failed (AFC): -27"), 1);

  try {
    connection->ConnectViaAfc();
    FAIL() << "no exception";
  } catch (const ElibimobiledeviceConnectionError& E) {
    EXPECT_STREQ(E.what(), "Unable to connect to AFC service");
  }
  // ConnectViaAfc makes ten more attempts, each logging the refusal: 1 from ConnectTo plus 10
  // gives 11.
  EXPECT_EQ(LogCount("lockdown_start_service failed (AFC): -27"), 11);

  auto unknown = MakeConnection();
  // The peer does not have this UDID, so idevice_new fails and is logged once, and the connection
  // stays inaccessible without throwing.
  unknown->ConnectTo("ffffffffffffffffffffffffffffffffffffffff");
  EXPECT_FALSE(unknown->Accessible());
  EXPECT_EQ(LogCount("idevice_new failed: -3"), 1);
}

TEST_F(IOSPeerIntegrationTest, AnUnpluggedDeviceIsLetGo) {
  StartPeer();
  auto connection = MakeConnection();
  connection->ConnectTo(kUdid);
  ASSERT_TRUE(connection->Accessible());
  // The peer drops the device first; then the connection is told the device is gone and is
  // destroyed.
  fPeer->Command("{\"cmd\": \"detach\"}");
  connection->DeviceRemoved();
  connection.reset();  // the library's threads of the abandoned clients may still be running
  // The peer keeps going for the next device.
  EXPECT_NE(fPeer->Command("{\"cmd\": \"attach\"}").find("\"ok\": true"), std::string::npos);
  auto again = MakeConnection();
  again->ConnectTo(kUdid);
  EXPECT_TRUE(again->Accessible());
}

// The device events that device discovery will listen to reach the library too.
TEST_F(IOSPeerIntegrationTest, DeviceEventsReachTheLibrary) {
  StartPeer();
  struct TEvents {
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::string> Seen;
  } events;
  // A lambda without captures converts to the plain function pointer the library expects, and the
  // TEvents structure reaches it as the user data pointer.
  auto callback = [](const idevice_event_t* AEvent, void* AUserData) {
    auto* target = static_cast<TEvents*>(AUserData);
    std::lock_guard guard(target->Lock);
    target->Seen.push_back(std::string(AEvent->event == IDEVICE_DEVICE_ADD ? "add " : "remove ") +
                           AEvent->udid);
    target->Changed.notify_all();
  };
  ASSERT_EQ(fApi.idevice_event_subscribe(callback, &events), IDEVICE_E_SUCCESS);
  auto seen = [&](const std::string& AEvent) {
    std::unique_lock guard(events.Lock);
    return events.Changed.wait_for(guard, 10s, [&] {
      return std::find(events.Seen.begin(), events.Seen.end(), AEvent) != events.Seen.end();
    });
  };
  // The device is already attached when the subscription starts, and an add event for it is still
  // expected.
  EXPECT_TRUE(seen(std::string("add ") + kUdid));
  fPeer->Command("{\"cmd\": \"detach\"}");
  EXPECT_TRUE(seen(std::string("remove ") + kUdid));
  // Unsubscribing before returning stops callbacks into events, which is destroyed at the end of
  // the test.
  EXPECT_EQ(fApi.idevice_event_unsubscribe(), IDEVICE_E_SUCCESS);
}

}  // namespace
