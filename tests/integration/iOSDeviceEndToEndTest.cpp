// An iOS device from end to end through the real device library: the fake device peer plays
// usbmuxd and the device over a media folder built from the fixture builders, with a ringtone
// made by the ffmpeg tool. The device manager announces the device on the main thread, its music
// (by iOS version, ringtones in the master playlist) and applications load in the background, and
// an unplug during a held file read ends the load without a hang before the collector frees the
// device.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/DeviceManagerBuilder.h"
#include "app/MediaControllerBuilder.h"
#include "device/LyDeviceManager.h"
#include "device/ios/libimobiledeviceApplicationBundlesLoader.h"
#include "device/ios/peer/FakeDevicePeer.h"
#include "media/MediaFileDataExtractor.h"
#include "model/LyDeviceApplicationDatabase.h"
#include "model/LyMusicDatabase.h"
#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "platform/SpecialFolders.h"
#include "platform/TempFiles.h"
#include "readers/fixtures/LibraryItdbBuilder.h"
#include "readers/fixtures/MediaLibraryBuilder.h"
#include "readers/fixtures/iTunesDbBuilder.h"
#include "support/CountingBackend.h"
#include "support/DatabaseLoads.h"
#include "support/SilentServices.h"
#include "support/TestDoubles.h"
#include "support/TestPhones.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr char kMediaLibrary[] = "iTunes_Control/iTunes/MediaLibrary.sqlitedb";

// A one-second ringtone with its tags, made once beside the test program.
std::string RingtoneFile() {
  static const std::string file = [] {
    const std::string path = platform::Folders::GetProgramFolder() + "ios-ringtone-fixture.m4r";
    if (fs::exists(path)) return path;
    const std::string part = path + ".part-" + std::to_string(::getpid()) + ".m4r";
    std::vector<std::string> argv{
        "ffmpeg",      "-hide_banner", "-loglevel",   "error",     "-nostdin",
        "-y",          "-f",           "lavfi",       "-i",        "sine=frequency=880:duration=1",
        "-c:a",        "aac",          "-b:a",        "64k",       "-metadata",
        "title=Chime", "-metadata",    "album=Tones", "-metadata", "artist=Maker",
        "-f",          "ipod",         part};
    auto child = platform::Processes::Spawn("ffmpeg", argv);
    EXPECT_TRUE(child.Wait(std::chrono::minutes(2)));
    EXPECT_EQ(child.ExitCode(), 0) << "ffmpeg failed making the ringtone";
    std::error_code error;
    fs::rename(part, path, error);
    if (error) fs::remove(part, error);
    return path;
  }();
  return file;
}

class iOSDeviceEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainThread::SetMainThread();
    fBase = platform::Temp::CreateTempFolder("iosend");
    fMedia = fBase + "media/";
    fs::create_directories(fMedia + "iTunes_Control/iTunes");
    if (const char* old = std::getenv("XDG_DATA_HOME")) fOldData = old;
    setenv("XDG_DATA_HOME", (fBase + "data").c_str(), 1);
    fs::create_directories(fBase + "data");
    fs::create_directories(fMedia + "iTunes_Control/Ringtones");
    fs::copy_file(RingtoneFile(), fMedia + "iTunes_Control/Ringtones/Chime.m4r");
  }
  void TearDown() override {
    if (fManager) fManager->Stop();
    fManager.reset();
    fPeer.reset();
    fConnected.clear();
    fDisconnected.clear();
    if (fOldData.empty())
      unsetenv("XDG_DATA_HOME");
    else
      setenv("XDG_DATA_HOME", fOldData.c_str(), 1);
    std::error_code error;
    fs::remove_all(fBase, error);
  }

  void WriteMediaLibrary(fixtures::TMediaLibraryGeneration AGeneration) {
    fixtures::TMediaLibraryBuilder b = fixtures::OneSongMediaLibrary(AGeneration, "Phone song");
    b.Containers.push_back({.Pid = 101, .Name = "Favourites", .Items = {1}});
    b.Write(fMedia + kMediaLibrary);
  }

  void WriteLibraryItdb() {
    const std::string folder = fMedia + "iTunes_Control/iTunes/iTunes Library.itlp/";
    fs::create_directories(folder);
    fixtures::OneSongLibraryItdb("Phone song").WriteInto(folder);
  }

  void WriteiTunesDb() {
    fixtures::TiTunesDbBuilder b;
    fixtures::TiTunesDbFixtureTrack track;
    track.TrackId = 10;
    track.Strings = {{1, "Phone song"}, {2, ":iTunes_Control:Music:F01:X.mp3"}, {4, "Artist"}};
    b.Tracks = {track};
    b.Playlists = {{.Id = 1, .Name = "Library", .Master = true, .Items = {10}}};
    std::ofstream(fMedia + "iTunes_Control/iTunes/iTunesDB", std::ios::binary) << b.Build();
  }

  // The peer with one iPhone of that version and two applications, one hidden.
  void StartPeer(const std::string& AVersion) {
    const std::string config =
        std::string("{\"devices\": [{\"udid\": \"") + kFakePhoneUdid +
        "\", \"values\": {\"DeviceName\": \"Kitchen Phone\", \"DeviceClass\": \"iPhone\", "
        "\"ProductVersion\": \"" +
        AVersion + "\"}, \"media\": " + TFakeDevicePeer::Json(fMedia) +
        ", \"apps\": ["
        "{\"bundle_id\": \"com.example.notes\", \"info\": {\"CFBundleIdentifier\": \"com.example.notes\", "
        "\"CFBundleDisplayName\": \"Notes\", \"Container\": "
        "\"/private/var/mobile/Containers/Data/Application/N\"}},"
        "{\"bundle_id\": \"com.example.hidden\", \"info\": {\"CFBundleIdentifier\": \"com.example.hidden\", "
        "\"CFBundleDisplayName\": \"Hidden\", \"SBAppTags\": [\"hidden\"]}}]}]}";
    fPeer = std::make_unique<TFakeDevicePeer>(fBase, config);
  }

  // Starts the device manager and waits for the device's connected event.
  TLyDevice* ConnectDevice() {
    MakeManager();
    fManager->Start();
    if (!platform::MainThread::WaitUntil([&] { return !fConnected.empty(); }, 20s)) return nullptr;
    return fConnected[0];
  }

  // The device manager over the installed library, not started yet.
  void MakeManager() {
    fExtractor = BuildMediaFileTagExtractor();
    TLyDeviceKindManagerMakers kinds;
    kinds.iOS = MakeiOSDeviceManagerMaker({});
    fManager = std::make_unique<TLyDeviceManager>(
        fLog, fExtractor, nullptr, BuildMediaController(fMessageBoxes), true, fBase + "WinFSMockiPods.xml",
        std::make_shared<TLyDeviceContentFactories>(), std::move(kinds), 200ms);
    EXPECT_FALSE(fManager->ErrorLoadingiOSSupport());
    fManager->SubscribeToDeviceConnect([this](void*, TLyDevice* ADevice) {
      EXPECT_TRUE(platform::MainThread::IsMainThread());
      fConnected.push_back(ADevice);
    });
    fManager->SubscribeToDeviceDisconnect([this](void*, TLyDevice* ADevice) {
      EXPECT_TRUE(platform::MainThread::IsMainThread());
      fDisconnected.push_back(ADevice);
    });
  }

  // Loads in the background and waits for the end on the main thread.
  void Load(TLyDeviceDatabase& ADatabase) { LoadInBackground(ADatabase, 60s); }

  static std::vector<std::string> MasterTitles(TLyMusicDatabase& AMusic) {
    std::vector<std::string> titles;
    if (TLyPlaylist* master = AMusic.Playlists()->Master())
      for (TLyPlaylistItem* item : master->Items()->AllItems()) titles.push_back(item->Track()->Name());
    std::sort(titles.begin(), titles.end());
    return titles;
  }

  std::string fBase, fMedia, fOldData;
  TSilentMessageBoxes fMessageBoxes;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  std::shared_ptr<IMediaFileTagExtractor> fExtractor;
  std::unique_ptr<TFakeDevicePeer> fPeer;
  std::unique_ptr<TLyDeviceManager> fManager;
  std::vector<TLyDevice*> fConnected, fDisconnected;
};

TEST_F(iOSDeviceEndToEndTest, MusicLoadsByVersionWithTheRingtonesInTheMasterPlaylist) {
  struct TCase {
    std::string Version;
    std::string Location;
  };
  for (const TCase& c : std::vector<TCase>{{"2.2", "/iTunes_Control/Music/F01/X.mp3"},
                                           {"4.3", "/iTunes_Control/Music/F00/B.mp3"},
                                           {"5.0", "/iTunes_Control/Music/F07/A.mp3"},
                                           {"15.4", "/iTunes_Control/Music/F07/A.mp3"}}) {
    SCOPED_TRACE(c.Version);
    TearDown();
    SetUp();
    if (c.Version == "2.2") WriteiTunesDb();
    if (c.Version == "4.3") WriteLibraryItdb();
    if (c.Version == "5.0") WriteMediaLibrary(fixtures::TMediaLibraryGeneration::iOS5);
    if (c.Version == "15.4") WriteMediaLibrary(fixtures::TMediaLibraryGeneration::iOS10);
    StartPeer(c.Version);
    TLyDevice* device = ConnectDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetName(), "Kitchen Phone");
    EXPECT_EQ(device->GetModel(), dmiPhone);
    EXPECT_EQ(device->GetNativeId(), kFakePhoneUdid);

    TLyMusicDatabase& music = *device->GetMusicDatabase();
    ASSERT_NO_FATAL_FAILURE(Load(music));
    TLyTrack* song = nullptr;
    TLyTrack* tone = nullptr;
    for (TLyTrack* track : *music.Tracks()) {
      if (track->Name() == "Phone song") song = track;
      if (track->Kind() == tkRingtone) tone = track;
    }
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->SourceFilename(), c.Location);
    ASSERT_NE(tone, nullptr);
    EXPECT_EQ(tone->Name(), "Chime");
    EXPECT_EQ(tone->Album()->Name(), "Tones");
    EXPECT_EQ(tone->SourceFilename(), "/iTunes_Control/Ringtones/Chime.m4r");
    EXPECT_EQ(MasterTitles(music), (std::vector<std::string>{"Chime", "Phone song"}));
  }
}

TEST_F(iOSDeviceEndToEndTest, ApplicationsListAndAnUnplugDuringAHeldReadEndsTheLoad) {
  WriteMediaLibrary(fixtures::TMediaLibraryGeneration::iOS10);
  StartPeer("15.4");
  TLyDevice* device = ConnectDevice();
  ASSERT_NE(device, nullptr);

  TLyDeviceApplicationDatabase& applications = *device->GetApplicationDatabase();
  ASSERT_NO_FATAL_FAILURE(Load(applications));
  std::vector<std::string> listed;
  for (TLyDeviceApplication* app : *applications.Applications())
    listed.push_back(app->DisplayName() + "|" + app->MountPoint() + "|" + app->BackupContainer());
  EXPECT_EQ(listed, std::vector<std::string>{"Notes|com.example.notes|/Containers/Data/Application/N"});
  EXPECT_TRUE(fs::exists(TlibimobiledeviceApplicationBundlesLoader::CacheFilename(kFakePhoneUdid)));

  // The music load stops in the middle of reading the database; the device is pulled meanwhile.
  // The test holds the device as a view would: once the load has ended nothing else does, and the
  // collector (on its own thread) may free it at any moment after that.
  device->RetainDevice();
  EXPECT_NE(
      fPeer->Command(std::string("{\"cmd\": \"hold\", \"path\": \"/") + kMediaLibrary + "\"}").find("true"),
      std::string::npos);
  TLyMusicDatabase& music = *device->GetMusicDatabase();
  bool completed = false;
  music.LoadAsync(
      std::make_shared<TRecordingProgress>(), [&](void*) { completed = true; },
      [&](void*, const std::exception&) { completed = true; });
  EXPECT_NE(fPeer->Command("{\"cmd\": \"wait_held\", \"timeout\": 20}").find("\"held\": 1"),
            std::string::npos);
  fPeer->Command("{\"cmd\": \"detach\"}");
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return !fDisconnected.empty(); }, 20s));
  EXPECT_EQ(fDisconnected, std::vector<TLyDevice*>{device});
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return completed; }, 60s));
  EXPECT_EQ(music.GetStatus(), dsLoaded);  // the failure was logged, the database counts as loaded
  EXPECT_EQ(fManager->RemovedDeviceCount(), 1);

  // Nobody holds the device now: the collector frees it.
  device->ReleaseDevice();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fManager->RemovedDeviceCount() == 0; }, 20s));
}

// The library's event thread waits for the main thread with the attach event while the main
// thread stops listening: the stop unsubscribes (which waits for that thread) without hanging.
TEST_F(iOSDeviceEndToEndTest, StopListeningWhileAnEventWaitsForTheMainThreadReturns) {
  StartPeer("15.4");
  MakeManager();
  TCountingBackend backend;
  platform::MainThread::SetBackend(&backend);
  struct TRestore {
    ~TRestore() { platform::MainThread::SetBackend(nullptr); }
  } restore;
  fManager->Start();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return !fConnected.empty(); }, 20s));
  // The device leaves; its event waits for the main thread, which is not pumped now.
  const std::size_t before = backend.Posted();
  fPeer->Command(std::string("{\"cmd\": \"detach\", \"udid\": \"") + kFakePhoneUdid + "\"}");
  ASSERT_TRUE(backend.WaitForPosted(before + 1, 20s)) << "the event did not reach the main thread";
  const auto started = std::chrono::steady_clock::now();
  fManager->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  const auto lines = fLog->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Stop listening for iOS device connections"), lines.end());
}

}  // namespace
