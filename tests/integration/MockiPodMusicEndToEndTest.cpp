// A simulated device's music from end to end: the simulated-device list names a folder of tagged
// audio files made by the ffmpeg tool; the device manager announces the device, its music
// database loads in the background (scan, XML database, model) and the device leaves again when
// its folder is taken off the drives, to be freed by the collector once released.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/DeviceManagerBuilder.h"
#include "app/MediaControllerBuilder.h"
#include "device/LyDeviceManager.h"
#include "media/MediaFileDataExtractor.h"
#include "model/LyMusicDatabase.h"
#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "platform/SpecialFolders.h"
#include "platform/TempFiles.h"
#include "support/SilentServices.h"
#include "support/TestDoubles.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char kGuid[] = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";

// Drives for the test: a list of folders; taking a folder off the list unplugs it.
class TListedFolderDrives : public IRemovableDiskDriveSource {
 public:
  void Plug(const std::string& AFolder) {
    std::lock_guard lock(fSync);
    fFolders.push_back(ExcludeTrailingSlash(AFolder));
  }
  void Unplug(const std::string& AFolder) {
    std::lock_guard lock(fSync);
    std::erase(fFolders, ExcludeTrailingSlash(AFolder));
  }
  std::vector<std::string> GetDrives() override {
    std::lock_guard lock(fSync);
    return fFolders;
  }
  std::string ExtractFileDrive(const std::string& APath) override {
    std::lock_guard lock(fSync);
    for (const std::string& folder : fFolders)
      if (PathIsAtOrBelow(APath, folder)) return folder;
    return {};
  }

 private:
  std::mutex fSync;
  std::vector<std::string> fFolders;
};

struct TTaggedFile {
  std::string RelativePath;
  std::vector<std::string> FfmpegArgs;  // before the output file
};

void RunFfmpeg(std::vector<std::string> AArgs, const std::string& AOutput) {
  std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), AArgs.begin(), AArgs.end());
  argv.push_back(AOutput);
  auto child = platform::Processes::Spawn("ffmpeg", argv);
  ASSERT_TRUE(child.Wait(std::chrono::minutes(2)));
  ASSERT_EQ(child.ExitCode(), 0) << "ffmpeg failed making " << AOutput;
}

std::vector<std::string> Tone(const std::string& ASeconds, const std::string& ACodec,
                              const std::string& ABitRate, std::vector<std::string> ATags) {
  std::vector<std::string> args{"-f",   "lavfi", "-i",   "sine=frequency=440:duration=" + ASeconds,
                                "-c:a", ACodec,  "-b:a", ABitRate};
  for (const std::string& tag : ATags) {
    args.push_back("-metadata");
    args.push_back(tag);
  }
  return args;
}

// The tagged files, made once beside the test program and kept for later runs. The set is made
// in a folder of its own and renamed into place, so nobody sees half of it.
std::string TaggedFolder() {
  static const std::string folder = [] {
    const std::string path = platform::Folders::GetProgramFolder() + "mock-music-fixtures-2";
    if (fs::exists(path)) return path;
    const std::string part = path + ".part-" + std::to_string(::getpid());
    fs::remove_all(part);
    const std::vector<TTaggedFile> files = {
        {"Album A/01 First.mp3",
         Tone("2", "libmp3lame", "128k",
              {"title=First", "artist=Artist One", "album=Album A", "genre=Rock", "track=1", "date=2020"})},
        {"Album A/02 Second.mp3",
         Tone("1", "libmp3lame", "96k",
              {"title=Second", "artist=Artist One", "album=Album A", "genre=rock", "track=2", "date=2020"})},
        {"Album B/Third.m4a",
         Tone("3", "aac", "64k",
              {"title=Third", "artist=Artist Two", "album=Album B", "genre=Jazz", "track=5"})},
        {"loose/untagged.mp3", Tone("1", "libmp3lame", "64k", {})},
    };
    for (const TTaggedFile& file : files) {
      fs::create_directories(fs::path(part + "/" + file.RelativePath).parent_path());
      RunFfmpeg(file.FfmpegArgs, part + "/" + file.RelativePath);
    }
    // Not playable: the scan leaves it out.
    std::ofstream(part + "/notes.txt") << "liner notes\n";
    // A set ffmpeg could not make is not kept (the test has failed already).
    if (::testing::Test::HasFatalFailure()) {
      fs::remove_all(part);
      return path;
    }
    // Another test process may have finished the same set first.
    std::error_code error;
    fs::rename(part, path, error);
    if (error) fs::remove_all(part);
    return path;
  }();
  return folder;
}

struct TExpectedTrack {
  std::string Title, Artist, Album, Genre;
  int32_t DurationMs;
  int32_t BitRate;
  int32_t TrackNumber;
};

class TMockiPodMusicEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fBase = platform::Temp::CreateTempFolder("mockmusic");
    // A copy of the cached files: the device's music database is written beside them.
    fDeviceFolder = fBase + "Test Pod";
    fs::copy(TaggedFolder(), fDeviceFolder, fs::copy_options::recursive);
    fConfigPath = fBase + "profile/ZTL/Lyrabox/WinFSMockiPods.xml";
    fs::create_directories(fs::path(fConfigPath).parent_path());
    std::ofstream(fConfigPath) << "<?xml version=\"1.0\"?>\n<WinFSMockiPods>\n  <WinFSMockiPod id=\"" << kGuid
                               << "\" name=\"Test Pod\">\n    <MusicDatabase path=\"" << fDeviceFolder
                               << "/MusicDatabase.xml\" contentRootPath=\"" << fDeviceFolder
                               << "\"/>\n  </WinFSMockiPod>\n</WinFSMockiPods>\n";
    fLog = std::make_shared<TRecordingDebugLog>();
    fDrives = std::make_shared<TListedFolderDrives>();
  }
  void TearDown() override {
    if (fManager) fManager->Stop();
    fManager.reset();
    std::error_code error;
    fs::remove_all(fBase, error);
  }

  // Starts the device manager over the drives and waits for the device's connected event.
  TLyDevice* ConnectDevice() {
    std::shared_ptr<IMediaController> controller = BuildMediaController(fMessageBoxes);
    std::shared_ptr<IMediaFileTagExtractor> extractor = BuildMediaFileTagExtractor();
    TLyDeviceKindManagerMakers kinds;
    kinds.MockiPodDrives = fDrives;
    fManager = std::make_unique<TLyDeviceManager>(fLog, extractor, nullptr, controller, true, fConfigPath,
                                                  std::make_shared<TLyDeviceContentFactories>(),
                                                  std::move(kinds), 200ms);
    fManager->SubscribeToDeviceConnect([this](void*, TLyDevice* ADevice) { fConnected.push_back(ADevice); });
    fManager->SubscribeToDeviceDisconnect(
        [this](void*, TLyDevice* ADevice) { fDisconnected.push_back(ADevice); });
    fDrives->Plug(fDeviceFolder);
    fManager->Start();
    if (!platform::MainThread::WaitUntil([&] { return !fConnected.empty(); }, 10s)) return nullptr;
    EXPECT_EQ(fConnected.size(), 1u);
    return fConnected[0];
  }

  // Loads in the background; the end comes on the main thread.
  void LoadMusic(TLyMusicDatabase& AMusic) {
    bool completed = false;
    std::vector<std::string> failures;
    AMusic.LoadAsync(
        std::make_shared<TRecordingProgress>(), [&](void*) { completed = true; },
        [&](void*, const std::exception& E) { failures.push_back(E.what()); });
    ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return completed; }, 60s));
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(AMusic.GetStatus(), dsLoaded);
  }

  std::string fBase, fDeviceFolder, fConfigPath;
  TSilentMessageBoxes fMessageBoxes;
  std::vector<TLyDevice*> fConnected, fDisconnected;
  std::shared_ptr<TRecordingDebugLog> fLog;
  std::shared_ptr<TListedFolderDrives> fDrives;
  std::unique_ptr<TLyDeviceManager> fManager;
};

TEST_F(TMockiPodMusicEndToEndTest, ASimulatedDevicesMusicLoadsFromItsTaggedFiles) {
  TLyDevice* device = ConnectDevice();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->GetNativeId(), kGuid);
  EXPECT_EQ(device->GetName(), "Test Pod");
  TLyMusicDatabase& music = *device->GetMusicDatabase();
  ASSERT_NO_FATAL_FAILURE(LoadMusic(music));
  EXPECT_TRUE(fs::exists(fDeviceFolder + "/MusicDatabase.xml"));

  const std::vector<TExpectedTrack> expected = {
      {"First", "Artist One", "Album A", "Rock", 2000, 128, 1},
      {"Second", "Artist One", "Album A", "Rock", 1000, 96, 2},
      {"Third", "Artist Two", "Album B", "Jazz", 3000, 64, 5},
      {"Untitled", "Unknown", "Unknown", "Unknown", 1000, 64, 0},
  };
  std::map<std::string, TLyTrack*> byTitle;
  for (TLyTrack* track : *music.Tracks()) byTitle[track->Name()] = track;
  for (const TExpectedTrack& want : expected) {
    SCOPED_TRACE(want.Title);
    ASSERT_EQ(byTitle.count(want.Title), 1u);
    const TLyTrack& track = *byTitle[want.Title];
    EXPECT_EQ(track.Artist()->Name(), want.Artist);
    EXPECT_EQ(track.Album()->Name(), want.Album);
    EXPECT_EQ(track.Genre()->Name(), want.Genre);
    EXPECT_NEAR(track.DurationInMs(), want.DurationMs, 100);
    // MP3 is encoded at a constant rate; AAC only aims at its rate.
    EXPECT_NEAR(track.BitRate(), want.BitRate, want.BitRate / 5);
    EXPECT_EQ(track.DiscTrackNumber(), want.TrackNumber);
    EXPECT_EQ(track.Kind(), tkMusic);
    EXPECT_TRUE(fs::exists(track.SourceFilename())) << track.SourceFilename();
  }
  // Grouped: one entity per name, shared by the tracks that carry it (genres differing only in
  // case share one); missing tags go to the placeholders every music load starts with.
  EXPECT_EQ(byTitle["First"]->Album(), byTitle["Second"]->Album());
  EXPECT_EQ(byTitle["First"]->Artist(), byTitle["Second"]->Artist());
  EXPECT_EQ(byTitle["First"]->Genre(), byTitle["Second"]->Genre());
  EXPECT_NE(byTitle["First"]->Album(), byTitle["Third"]->Album());
  EXPECT_EQ(byTitle["Untitled"]->Album()->Id(), -1);
  EXPECT_EQ(byTitle["Untitled"]->Artist()->Id(), -1);
  EXPECT_EQ(byTitle["Untitled"]->Genre()->Id(), -1);
  auto names = [](const auto& AList) {
    std::vector<std::string> result;
    for (const auto* entity : AList) result.push_back(entity->Name());
    std::sort(result.begin(), result.end());
    return result;
  };
  EXPECT_EQ(names(*music.Albums()), (std::vector<std::string>{"Album A", "Album B", "Unknown"}));
  EXPECT_EQ(names(*music.Artists()), (std::vector<std::string>{"Artist One", "Artist Two", "Unknown"}));
  EXPECT_EQ(names(*music.Genres()), (std::vector<std::string>{"Jazz", "Rock", "Unknown"}));
  ASSERT_TRUE(music.Playlists()->Master());
  EXPECT_EQ(music.Playlists()->Master()->Name(), "Test Pod");
  EXPECT_EQ(music.Playlists()->Master()->Items()->GetCount(), music.Tracks()->GetCount());

  // A view holds the device; unplugging disconnects it, and the collector frees it only once
  // the view has let go.
  device->RetainDevice();
  fDrives->Unplug(fDeviceFolder);
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return !fDisconnected.empty(); }, 10s));
  EXPECT_EQ(fDisconnected, std::vector<TLyDevice*>{device});
  EXPECT_EQ(fManager->GetDeviceList().GetCount(), 0);
  // Several passes of the collector go by; the held device stays.
  const uint64_t passes = fManager->CollectorPasses();
  ASSERT_TRUE(
      platform::MainThread::WaitUntil([&] { return fManager->CollectorPasses() >= passes + 3; }, 10s));
  EXPECT_EQ(fManager->RemovedDeviceCount(), 1);
  device->ReleaseDevice();
  EXPECT_TRUE(platform::MainThread::WaitUntil([&] { return fManager->RemovedDeviceCount() == 0; }, 10s));
}

TEST_F(TMockiPodMusicEndToEndTest, DamagedAudioFilesAreSkippedWithALogLineAndTheRestLoad) {
  // Not sound at all, and sound cut short after its first bytes.
  std::ofstream(fDeviceFolder + "/loose/corrupt.mp3") << "This is a text file, not sound.\n";
  {
    std::ifstream whole(fDeviceFolder + "/Album A/01 First.mp3", std::ios::binary);
    std::string bytes(700, '\0');
    whole.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(fDeviceFolder + "/loose/truncated.mp3", std::ios::binary) << bytes;
  }
  TLyDevice* device = ConnectDevice();
  ASSERT_TRUE(device);
  TLyMusicDatabase& music = *device->GetMusicDatabase();
  ASSERT_NO_FATAL_FAILURE(LoadMusic(music));

  std::vector<std::string> titles;
  for (const TLyTrack* track : *music.Tracks()) titles.push_back(track->Name());
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"First", "Second", "Third", "Untitled"}));
  const std::vector<std::string> lines = fLog->Lines();
  for (const char* damaged : {"corrupt.mp3", "truncated.mp3"}) {
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& ALine) {
                              return ALine.find(damaged) != std::string::npos &&
                                     ALine.rfind("Processing file: ", 0) != 0;
                            }))
        << "no log line about skipping " << damaged;
  }
}

}  // namespace
