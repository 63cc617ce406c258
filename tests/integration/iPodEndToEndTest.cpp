// Disk-mode iPods from end to end: folders laid out as mounted iPods (a description, a music
// library written by an independent implementation or the newer library set, music files), found
// as drives, checked through a scripted disk inquiry, listed by the device manager, named and
// loaded, read, ejected and freed again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/DeviceManagerBuilder.h"
#include "device/LyDeviceManager.h"
#include "device/drives/FolderDriveSource.h"
#include "device/ipod/iPodDeviceManager.h"
#include "device/ipod/iPodInquiryFake.h"
#include "device/ipod/iPodLyDevice.h"
#include "model/LyMusicDatabase.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"
#include "readers/fixtures/GpodWriter.h"
#include "readers/fixtures/LibraryItdbBuilder.h"
#include "support/TestDoubles.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each iPod's GUID is this followed by its folder's name.
const std::string kFirewireGuid = "000A27001B2C3D4E";

// Ejecting takes the folder away, as the system takes a mount away.
class TFolderRemovingEjector : public IRemovableDriveEjector {
 public:
  // Eject records the path before removing the folder, so the list can still be compared with the
  // root after the folder is gone; remove_all here is the throwing overload, so a failed delete
  // leaves Eject by exception.
  void Eject(const std::string& ADrivePath) override {
    Ejected.push_back(ADrivePath);
    fs::remove_all(ADrivePath);
  }
  // Paths passed to Eject, in call order, with one entry per call and duplicates kept.
  std::vector<std::string> Ejected;
};

// Selects what MakeiPod writes: a libgpod iTunesDB with music files, the newer library set with
// one song, or the set's folder left empty; both set kinds also get a stale iTunesDB beside the
// folder.
enum class TLibrary { iTunesDb, LibraryItdb, EmptyLibraryFolder };

// Each test gets a fresh temp base folder, a recording log, a folder-backed drive source, a
// scripted inquiry and a removing ejector; StartManager builds the device manager over these, and
// Connect adds folders to the drive source that manager watches.
class TiPodEndToEndTest : public ::testing::Test {
 protected:
  // Only the doubles are made here; the manager is built in StartManager, so a test can lay out
  // its iPod folders before any drive is watched.
  void SetUp() override {
    fBase = platform::Temp::CreateTempFolder("ipode2e");
    fLog = std::make_shared<TRecordingDebugLog>();
    fDrives = std::make_shared<TFolderDriveSource>();
    fInquiry = std::make_shared<TScriptedInquiry>();
    fEjector = std::make_shared<TFolderRemovingEjector>();
  }
  // The manager is stopped before the base folder is deleted, so its watch ends while the folders
  // still exist; the error_code overload keeps a failed delete from throwing out of TearDown.
  void TearDown() override {
    if (fManager) fManager->Stop();
    fManager.reset();
    std::error_code error;
    fs::remove_all(fBase, error);
  }

  // A folder laid out as a mounted iPod, its description answered by the disk inquiry and kept in
  // its SysInfoExtended file too.
  std::string MakeiPod(const std::string& AName, TLibrary ALibrary,
                       const std::string& AFamily = "<integer>11</integer>") {
    // The root has no trailing slash: for "IPOD" it is fBase + "IPOD", and the device later
    // reports it back as root + "/".
    const std::string root = fBase + AName;
    // The folder name is appended to the GUID, so two iPods made in one test get distinct native
    // ids.
    const std::string description = iPodDescription(kFirewireGuid + AName, AFamily);
    WriteFile(root + "/iPod_Control/Device/SysInfoExtended", description);
    WriteFile(root + "/iPod_Control/Device/SysInfo",
              "ModelNumStr: MA446\nFirewireGuid: 0x" + kFirewireGuid + AName + "\n");
    // The inquiry's pages for this root are built from the same description that is written to
    // SysInfoExtended, so the disk inquiry and the file agree.
    fInquiry->Answer(root, TScriptedInquiry::PagesFor(description));
    // Written for every library kind, so it appears in each telemetry pack below.
    WriteFile(root + "/Photos/Photo Database", "photos");
    if (ALibrary == TLibrary::iTunesDb) {
      fixtures::TGpodDb db = fixtures::NewGpodDb();
      // The master playlist's name belongs to the database and is freed with GLib, so the old one
      // is released with g_free and the new one is allocated with g_strdup.
      g_free(itdb_playlist_mpl(db.get())->name);
      itdb_playlist_mpl(db.get())->name = g_strdup("Anna's iPod");
      for (int i = 0; i < 3; ++i) {
        Itdb_Track* track = fixtures::AddGpodTrack(db.get(), i);
        g_free(track->ipod_path);
        // Paths are colon-separated as the database stores them; track i points at F00/Ti.mp3, so
        // track 1 names T1.mp3.
        track->ipod_path = g_strdup((":iPod_Control:Music:F00:T" + std::to_string(i) + ".mp3").c_str());
      }
      // A location that would lead off the drive.
      Itdb_Track* hostile = fixtures::AddGpodTrack(db.get(), 3);
      g_free(hostile->ipod_path);
      // Three ".." steps climb from Music past iPod_Control and the root into the base folder,
      // where outside.txt is written below.
      hostile->ipod_path = g_strdup(":iPod_Control:Music:..:..:..:outside.txt");
      fs::create_directories(root + "/iPod_Control/iTunes");
      fixtures::WriteGpodDb(db.get(), root + "/iPod_Control/iTunes/iTunesDB");
      WriteFile(root + "/iPod_Control/Music/F00/T0.mp3", "zero");
      WriteFile(root + "/iPod_Control/Music/F00/t1.MP3", "one");  // stored in other case
      WriteFile(root + "/iPod_Control/Music/F00/T2.mp3", "two");
      // The escaping path names a real file, so its refusal in the first test must come from the
      // path check rather than from a missing file.
      WriteFile(fBase + "outside.txt", "not the iPod's");
    } else {
      const std::string folder = root + "/iPod_Control/iTunes/iTunes Library.itlp/";
      fs::create_directories(folder);
      // An older database beside it, which the newer set replaces.
      WriteFile(root + "/iPod_Control/iTunes/iTunesDB", "stale");
      // For EmptyLibraryFolder the set folder stays empty; the second test expects that to load as
      // an empty library without logging an exception.
      if (ALibrary == TLibrary::LibraryItdb) {
        fixtures::TLibraryItdbBuilder b;
        b.LocationKinds = {{1, "MPEG audio file"}};
        b.Genres = {{10, "Rock"}};
        fixtures::TLibraryItdbFixtureItem item;
        item.Pid = 1;
        item.Title = "Set Song";
        item.Artist = "Set Artist";
        item.Album = "Set Album";
        item.GenreId = int64_t{10};
        item.Flags = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        item.MediaKind = 1;
        b.Items = {item};
        // Container 50 holds item 1 and is the primary container, and its name is what the second
        // test expects as the device name.
        b.Containers = {{.Pid = 50, .Name = "Set iPod"}};
        b.ContainerItems = {{50, 1}};
        b.PrimaryContainers = {int64_t{50}};
        // The item's location F01/S.mp3 is joined to base location 1, giving root +
        // "/iPod_Control/Music/F01/S.mp3", the SourceFilename checked later; FileSize 3 matches
        // the three bytes of "set".
        b.BaseLocations = {{1, "iPod_Control/Music"}};
        b.Locations = {
            {.ItemPid = 1, .BaseLocationId = 1, .Location = "F01/S.mp3", .KindId = 1, .FileSize = 3}};
        b.WriteInto(folder);
        WriteFile(root + "/iPod_Control/Music/F01/S.mp3", "set");
      }
    }
    return root;
  }

  void StartManager() {
    TLyDeviceKindManagerMakers kinds;
    // MockiPodDrives gets its own empty source, while the iPod maker below builds the manager over
    // fDrives, the source the tests add folders to.
    kinds.MockiPodDrives = std::make_shared<TFolderDriveSource>();
    TiPodPlatform platform{fInquiry, fEjector, nullptr};
    // The platform is captured by value, so the maker can still use it after StartManager returns.
    kinds.iPod = [this, platform](
                     bool ASynchronizeEvents,
                     std::shared_ptr<IDebugLog> ADebugLog) -> std::unique_ptr<IiPodDeviceManager> {
      return std::make_unique<TiPodDeviceManager>(ASynchronizeEvents, false, std::move(ADebugLog), platform,
                                                  fDrives);
    };
    fManager = std::make_unique<TLyDeviceManager>(fLog, nullptr, nullptr, nullptr, true, fBase + "none.xml",
                                                  std::make_shared<TLyDeviceContentFactories>(),
                                                  std::move(kinds), 200ms);
    // The handlers only record raw pointers; the devices stay owned by the manager, and the tests
    // compare these pointers by identity.
    fManager->SubscribeToDeviceConnect([this](void*, TLyDevice* ADevice) { fConnected.push_back(ADevice); });
    fManager->SubscribeToDeviceDisconnect(
        [this](void*, TLyDevice* ADevice) { fDisconnected.push_back(ADevice); });
    fManager->SubscribeToiPodInitialScanComplete([this](void*) { ++fInitialScans; });
    fManager->Start();
    // A fatal assertion here only returns from StartManager, which is why each test wraps the call
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fInitialScans > 0; }, 10s));
  }

  // Plugs the folder in and waits for its device.
  TLyDevice* Connect(const std::string& ARoot) {
    // The count is taken before the folder is added, so the device returned is the one connected
    // afterwards; after 10 seconds without one, nullptr is returned.
    const std::size_t before = fConnected.size();
    fDrives->AddFolder(ARoot);
    if (!platform::MainThread::WaitUntil([&] { return fConnected.size() > before; }, 10s)) return nullptr;
    return fConnected.back();
  }

  // Only whole-line matches count, so callers pass the full message, path included.
  bool Logged(const std::string& AText) {
    const std::vector<std::string> lines = fLog->Lines();
    return std::find(lines.begin(), lines.end(), AText) != lines.end();
  }

  // Names are appended to it directly, for example fBase + "IPOD" and fBase + "outside.txt".
  std::string fBase;
  std::shared_ptr<TRecordingDebugLog> fLog;
  std::shared_ptr<TFolderDriveSource> fDrives;
  std::shared_ptr<TScriptedInquiry> fInquiry;
  std::shared_ptr<TFolderRemovingEjector> fEjector;
  std::unique_ptr<TLyDeviceManager> fManager;
  std::vector<TLyDevice*> fConnected, fDisconnected;
  // Counts initial-scan events; the first test expects exactly one after StartManager.
  int fInitialScans = 0;
};

}  // namespace

// One iTunesDB iPod through its whole life: detection, identity from its description, an
// asynchronous load, reading files by path, ejecting while retained, and disposal once released.
TEST_F(TiPodEndToEndTest, AniPodIsFoundNamedLoadedReadEjectedAndFreed) {
  const std::string root = MakeiPod("IPOD", TLibrary::iTunesDb);
  ASSERT_NO_FATAL_FAILURE(StartManager());
  EXPECT_EQ(fInitialScans, 1);
  TLyDevice* device = Connect(root);
  ASSERT_TRUE(device);
  EXPECT_TRUE(Logged("Checking for iPod at path " + root));
  EXPECT_TRUE(Logged("[TiPodDeviceManager] iPod added at: " + root));
  EXPECT_EQ(fManager->GetDeviceList().GetCount(), 1);
  // As MakeiPod built it: the fixed GUID followed by the folder name.
  EXPECT_EQ(device->GetNativeId(), kFirewireGuid + std::string("IPOD"));
  EXPECT_EQ(device->GetModel(), dmiPodClassic);
  EXPECT_EQ(device->GetRootPath(), root + "/");
  EXPECT_TRUE(device->SupportsEject());
  EXPECT_FALSE(device->SupportsBackup());
  std::map<std::string, std::string> info;
  device->GetDeviceInfo(info);
  EXPECT_EQ(info["SerialNumber"], "8K0000AAA");
  // Plugging in read neither the library nor the disk on the main thread: the identity and the
  // values come from the description the drive watch read, the name from the drive (this folder
  // has no label) until the library is loaded on a worker.
  EXPECT_EQ(device->GetName(), "iPod");
  TLyMusicDatabase& music = *device->GetMusicDatabase();
  EXPECT_EQ(music.GetStatus(), dsNotLoaded);
  EXPECT_EQ(fInquiry->MainThreadOpens(), 0);
  EXPECT_GT(fInquiry->Inquiries(), 0);

  bool completed = false;
  std::vector<std::string> failures;
  // Success sets completed and failure only records the message; a failed load would therefore end
  // the wait below by timeout, with the message left in failures.
  music.LoadAsync(
      std::make_shared<TRecordingProgress>(), [&](void*) { completed = true; },
      [&](void*, const std::exception& E) { failures.push_back(E.what()); });
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return completed; }, 30s));
  EXPECT_TRUE(failures.empty());
  // Four tracks: the three with files plus the one whose path leads off the drive, which stays in
  // the library even though reading its file is refused.
  ASSERT_EQ(music.Tracks()->GetCount(), 4);
  ASSERT_TRUE(music.Playlists()->Master());
  EXPECT_EQ(music.Playlists()->Master()->Name(), "Anna's iPod");
  EXPECT_EQ(device->GetName(), "Anna's iPod");

  // Each track's file through the device, whatever the case of its folders and name on the
  // drive; the one stored to lead off the drive is refused and the rest stay.
  std::map<std::string, std::string> contents;
  int refused = 0;
  for (const TLyTrack* track : *music.Tracks()) {
    try {
      std::unique_ptr<TStream> stream = device->CreateReadOnlyFileStream(track->SourceFilename());
      contents[track->SourceFilename()] = ReadAll(*stream);
    } catch (const ELyUnsafeDevicePath&) {
      ++refused;
      EXPECT_NE(track->SourceFilename().find(".."), std::string::npos);
    }
  }
  EXPECT_EQ(refused, 1);
  // The keys use the library's spelling T1.mp3 although the file on disk is t1.MP3, so the lookup
  // ignores case while the name stays as stored.
  EXPECT_EQ(contents, (std::map<std::string, std::string>{{root + "/iPod_Control/Music/F00/T0.mp3", "zero"},
                                                          {root + "/iPod_Control/Music/F00/T1.mp3", "one"},
                                                          {root + "/iPod_Control/Music/F00/T2.mp3", "two"}}));
  // The root + "/" prefix is dropped, leaving the drive-relative path.
  EXPECT_EQ(device->ConvertPathToRelativeHostPath(root + "/iPod_Control/Music/F00/T1.mp3", ""),
            "iPod_Control/Music/F00/T1.mp3");
  const std::string copy = fBase + "copy/T1.mp3";
  // The copy goes into a copy folder under fBase that the test never creates itself.
  device->DownloadFile(root + "/iPod_Control/Music/F00/T1.mp3", copy);
  std::ifstream copied(copy);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "one");

  // A view holds the device while it is ejected and leaves.
  device->RetainDevice();
  device->Eject();
  // The ejector gets the root without the trailing slash that GetRootPath adds.
  EXPECT_EQ(fEjector->Ejected, std::vector<std::string>{root});
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return !fDisconnected.empty(); }, 10s));
  EXPECT_EQ(fDisconnected, std::vector<TLyDevice*>{device});
  EXPECT_TRUE(Logged("[TiPodDeviceManager] iPod removed at: " + root));
  EXPECT_EQ(fManager->GetDeviceList().GetCount(), 0);
  EXPECT_EQ(fManager->RemovedDeviceCount(), 1);
  device->ReleaseDevice();
  fManager->DisposeOfUnreferencedDevices();
  EXPECT_EQ(fManager->RemovedDeviceCount(), 0);
}

// One iPod with the library set and family 132, and one whose set folder is empty with family 3.
TEST_F(TiPodEndToEndTest, TheNewerLibrarySetAndItsDiagnosticFiles) {
  const std::string withSet = MakeiPod("SET", TLibrary::LibraryItdb, "<integer>132</integer>");
  const std::string withoutSet = MakeiPod("EMPTY", TLibrary::EmptyLibraryFolder, "<integer>3</integer>");
  ASSERT_NO_FATAL_FAILURE(StartManager());
  // The count is taken after start-up, so the final check covers only what the two connects and
  // loads log.
  const std::size_t failures = fLog->Exceptions().size();  // start-up's own (no iOS support here)
  TLyDevice* device = Connect(withSet);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->GetModel(), dmiPodShuffleStick);
  TLyMusicDatabase& music = *device->GetMusicDatabase();
  // Load is synchronous, so the name and tracks can be checked right after it; the name comes from
  // the set's primary container.
  music.Load(std::make_shared<TRecordingProgress>());
  EXPECT_EQ(device->GetName(), "Set iPod");
  ASSERT_EQ(music.Tracks()->GetCount(), 1);
  const TLyTrack& track = *music.Tracks()->GetItems(0);
  EXPECT_EQ(track.Name(), "Set Song");
  EXPECT_EQ(track.SourceFilename(), withSet + "/iPod_Control/Music/F01/S.mp3");
  EXPECT_EQ(ReadAll(*device->CreateReadOnlyFileStream(track.SourceFilename())), "set");

  // The diagnostic files: the set and the photo database, not the older iTunesDB.
  const std::string folder = platform::Temp::CreateTempFolder("pack");
  std::vector<std::string> files;
  // Only the set's files and the photo database are listed, in this order; the stale iTunesDB
  // beside the set is left out.
  device->FillTelemetryPack(folder, files);
  std::vector<std::string> names;
  for (const std::string& file : files) names.push_back(fs::path(file).filename().string());
  EXPECT_EQ(names,
            (std::vector<std::string>{"Library.itdb", "Locations.itdb", "Dynamic.itdb", "Photo Database"}));
  for (const std::string& file : files) EXPECT_TRUE(fs::exists(file)) << file;

  // The library folder without its files: nothing loads, nothing fails, and without a master
  // playlist the iPod is called "iPod".
  TLyDevice* empty = Connect(withoutSet);
  ASSERT_TRUE(empty);
  empty->GetMusicDatabase()->Load(std::make_shared<TRecordingProgress>());
  EXPECT_EQ(empty->GetName(), "iPod");
  EXPECT_EQ(empty->GetModel(), dmUnknown);
  EXPECT_EQ(empty->GetMusicDatabase()->GetStatus(), dsLoaded);
  EXPECT_EQ(empty->GetMusicDatabase()->Tracks()->GetCount(), 0);
  // An unchanged count means neither connect nor the empty library's load logged an exception.
  EXPECT_EQ(fLog->Exceptions().size(), failures);
}

TEST_F(TiPodEndToEndTest, AnOlderLibrarysFilesAndOtherDrives) {
  const std::string root = MakeiPod("OLD", TLibrary::iTunesDb);
  const std::string stick = fBase + "STICK";
  WriteFile(stick + "/notes.txt", "not an iPod");
  ASSERT_NO_FATAL_FAILURE(StartManager());
  // The plain drive is added before the iPod; Connect waits only for a connect event, so the
  // drive's own check is awaited separately below.
  fDrives->AddFolder(stick);
  TLyDevice* device = Connect(root);
  ASSERT_TRUE(device);
  EXPECT_TRUE(
      platform::MainThread::WaitUntil([&] { return Logged("Checking for iPod at path " + stick); }, 10s));
  // The drive was checked but is not listed.
  EXPECT_EQ(fManager->GetDeviceList().GetCount(), 1);

  const std::string folder = platform::Temp::CreateTempFolder("pack");
  std::vector<std::string> files;
  device->FillTelemetryPack(folder, files);
  std::vector<std::string> names;
  for (const std::string& file : files) names.push_back(fs::path(file).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"iTunesDb", "Photo Database"}));
  std::vector<std::string> all;
  device->DumpFilesystemToStringList(all);
  EXPECT_NE(std::find(all.begin(), all.end(), root + "/iPod_Control/iTunes/iTunesDB"), all.end());
  // No path in the dump contains "outside", although outside.txt sits beside the root in the base
  // folder.
  EXPECT_EQ(std::find_if(all.begin(), all.end(),
                         [](const std::string& A) { return A.find("outside") != std::string::npos; }),
            all.end());

  // Listening again reports the drives present as added again: the listed iPod stays listed once.
  fManager->Stop();
  fManager->Start();
  EXPECT_TRUE(platform::MainThread::WaitUntil(
      [&] {
        return Logged("[TiPodDeviceManager] iPod insertion detected at: " + root +
                      ", not added because it is already in the device list");
      },
      10s));
  EXPECT_EQ(fManager->GetDeviceList().GetCount(), 1);
  EXPECT_EQ(fConnected.size(), 1u);
  // A drive that was never taken for an iPod leaves without a word.
  fs::remove_all(stick);
  // Two polls after deleting the drive's folder give the source time to see it go before the
  // iPod's folder is removed and the disconnect is awaited.
  const int polls = fDrives->Polls();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fDrives->Polls() >= polls + 2; }, 10s));
  fs::remove_all(root);
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return !fDisconnected.empty(); }, 10s));
  // The whole log is searched, including the lines from the iPod's own removal.
  for (const std::string& line : fLog->Lines())
    EXPECT_EQ(line.find("removal detected"), std::string::npos) << line;
}

// Each family id with its expected model; the ids in the table outside the listed families, 3, -1
// and 0, give dmUnknown.
TEST(iPodLyDevice, ModelFromFamilyId) {
  const std::pair<int, TLyDeviceModel> table[] = {{1, dmiPodClassic},
                                                  {11, dmiPodClassic},
                                                  {7, dmiPodNano},
                                                  {9, dmiPodNano},
                                                  {12, dmiPodNanoSquare},
                                                  {16, dmiPodNanoTallScreen},
                                                  {17, dmiPodNanoSquareTouch},
                                                  {18, dmiPodNanoTouch},
                                                  {128, dmiPodShuffle},
                                                  {133, dmiPodShuffle},
                                                  {132, dmiPodShuffleStick},
                                                  {3, dmUnknown},
                                                  {-1, dmUnknown},
                                                  {0, dmUnknown}};
  for (const auto& [family, model] : table)
    EXPECT_EQ(TiPodLyDevice::ModelFromFamilyId(family), model) << family;
}
