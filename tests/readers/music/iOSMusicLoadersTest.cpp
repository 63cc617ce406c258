// The iOS music and application loaders: the database read by iOS version, the location
// translations, and the ringtone scan with its shared genre, artist and album entities.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/TempFiles.h"
#include "readers/ReaderTestSupport.h"
#include "readers/fixtures/LibraryItdbBuilder.h"
#include "readers/fixtures/MediaLibraryBuilder.h"
#include "readers/fixtures/iTunesDbBuilder.h"
#include "readers/music/RingtoneLoader.h"
#include "readers/music/libimobiledeviceMusicDatabaseLoader.h"

using fixtures::TMediaLibraryBuilder;
using fixtures::TMediaLibraryGeneration;
using readertests::Names;

namespace {

// Only the version matters to the music loader.
class TVersionDevice : public IiOSBackupDevice {
 public:
  // Major version via atoi: "15.4" gives 15, "unreadable" gives 0. Every other member answers
  // empty, false or nullptr.
  explicit TVersionDevice(std::string AVersion) : fVersion(std::move(AVersion)) {}
  std::string GetDeviceUdid() override { return "00008030-001A2B3C4D5E802E"; }
  std::string GetProductVersion() override { return fVersion; }
  int32_t GetProductVersionMajor() override { return std::atoi(fVersion.c_str()); }
  bool BackupNeeded() override { return false; }
  bool TryBackupDevice(ILyProgress*) override { return false; }
  bool BackupFailed() override { return false; }
  std::string CacheCopyOfBackupFile(const std::string&) override { return {}; }
  std::string GetBackupPath() override { return {}; }
  std::shared_ptr<IAppleMobileDeviceBackupFileAccess> GetBackupFileAccess() override { return nullptr; }

 private:
  std::string fVersion;
};

// Tags by file content: a ringtone file's bytes name its tags.
class TStubTagExtractor : public IMediaFileTagExtractor {
 public:
  struct TTags {
    std::string Title, Genre, Artist, Album;
  };
  std::map<std::string, TTags> ByContent;
  int Loads = 0;

  // The lookup key is the whole file content; content not in the map gives empty tags, and fTags
  // is reset on each call so one file's tags never carry into the next. Loads counts calls, so a
  // test can show no file was examined.
  bool LoadMediaFile(const std::string& AFilename) override {
    ++Loads;
    const auto it = ByContent.find(readertests::ReadBytes(AFilename));
    fTags = it == ByContent.end() ? TTags{} : it->second;
    return true;
  }
  std::string GetTitle() override { return fTags.Title; }
  std::string GetGenre() override { return fTags.Genre; }
  std::string GetArtist() override { return fTags.Artist; }
  std::string GetAlbum() override { return fTags.Album; }
  std::string GetComposer() override { return {}; }
  std::string GetComment() override { return {}; }
  int64_t GetDurationInMs() override { return 0; }
  int64_t GetSize() override { return 0; }
  int32_t GetBitRate() override { return 0; }
  int32_t GetTrackNumber() override { return 0; }
  int32_t GetDiscNumber() override { return 0; }
  int32_t GetYear() override { return 0; }

 private:
  TTags fTags;
};

class iOSMusicLoadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // " Marimba " carries spaces the test expects gone from the title; tone-b has no genre or
    // artist, and tone-c has no tags at all, which the test expects as "Untitled" with "Unknown"
    // entities.
    fExtractor->ByContent = {{"tone-a", {" Marimba ", "Tones", "Apple", "Tones"}},
                             {"tone-b", {"Bells", "", "", "Tones"}},
                             {"tone-c", {"", "", "", ""}}};
  }

  // A tone in a subfolder with an upper-case extension is expected as well; readme.txt is expected
  // to be skipped.
  void AddRingtones() {
    fDevice.Device->AddFile("/iTunes_Control/Ringtones/a.m4r", "tone-a");
    fDevice.Device->AddFile("/iTunes_Control/Ringtones/sub/b.M4R", "tone-b");
    fDevice.Device->AddFile("/iTunes_Control/Ringtones/c.m4r", "tone-c");
    fDevice.Device->AddFile("/iTunes_Control/Ringtones/readme.txt", "not a tone");
  }

  void PutMediaLibrary(TMediaLibraryGeneration AGeneration) {
    TMediaLibraryBuilder b = fixtures::OneSongMediaLibrary(AGeneration, "Modern song");
    // Album 99 is not in the album table, so the song is expected under the "Unknown" album.
    b.Items[0].AlbumPid = 99;  // not in the table: the "Unknown" album
    const std::string file = platform::Temp::CreateTempFile(".sqlitedb");
    b.Write(file);
    // The built database is uploaded to the device and the local copy removed.
    fDevice.Put(file, TlibimobiledeviceMusicDatabaseLoader::kMediaLibraryPath);
    std::filesystem::remove(file);
  }

  void PutLibraryItdb() {
    const std::string folder = platform::Temp::CreateTempFolder();
    fixtures::OneSongLibraryItdb("Itdb song").WriteInto(folder);
    const std::string device = TlibimobiledeviceMusicDatabaseLoader::kLibraryItdbFolder;
    // All three files are uploaded under the device's Library.itdb folder.
    for (const char* name : {"Library.itdb", "Locations.itdb", "Dynamic.itdb"})
      fDevice.Put(folder + name, device + name);
    std::filesystem::remove_all(folder);
  }

  void PutiTunesDb() {
    fixtures::TiTunesDbBuilder b;
    fixtures::TiTunesDbFixtureTrack track;
    track.TrackId = 10;
    // The location is stored colon-separated and is expected back as
    // /iTunes_Control/Music/F01/X.mp3.
    track.Strings = {{1, "Old song"}, {2, "iTunes_Control:Music:F01:X.mp3"}, {4, "Artist"}};
    b.Tracks = {track};
    b.Playlists = {{.Id = 1, .Name = "Master", .Master = true, .Items = {10}}};
    const std::string file = platform::Temp::CreateTempFile(".itdb");
    { std::ofstream(file, std::ios::binary) << b.Build(); }
    fDevice.Put(file, TlibimobiledeviceMusicDatabaseLoader::kiTunesDbPath, false);
    std::filesystem::remove(file);
  }

  void Load(const std::string& AVersion) {
    TVersionDevice version(AVersion);
    // A new factory per load, so each case's version decides which database the loader reads.
    TlibimobiledeviceMusicDatabaseLoaderFactory factory(fDevice.Device.get(), &version, fDevice.Log,
                                                        fExtractor);
    factory.CreateLyDeviceLoader()->Load(std::make_shared<TRecordingProgress>());
  }

  TLyTrack* Track(const std::string& ATitle) {
    for (TLyTrack* track : *fDevice.Music().Tracks())
      if (track->Name() == ATitle) return track;
    return nullptr;
  }

  readertests::TMusicDevice fDevice;
  std::shared_ptr<TStubTagExtractor> fExtractor = std::make_shared<TStubTagExtractor>();
};

TEST_F(iOSMusicLoadersTest, TheDatabaseFollowsTheVersionAndRingtonesJoinTheMaster) {
  struct TCase {
    std::string Version;
    std::string Song, Location;
  };
  // Version 2.2 reads the iTunesDB, 4.3 the Library.itdb files, and 5.0 and up the media library;
  // "unreadable", major 0, is expected to read the media library too.
  for (const TCase& c : std::vector<TCase>{
           {"2.2", "Old song", "/iTunes_Control/Music/F01/X.mp3"},
           {"4.3", "Itdb song", "/iTunes_Control/Music/F00/B.mp3"},
           {"5.0", "Modern song", "/iTunes_Control/Music/F07/A.mp3"},
           {"15.4", "Modern song", "/iTunes_Control/Music/F07/A.mp3"},
           {"unreadable", "Modern song", "/iTunes_Control/Music/F07/A.mp3"},
       }) {
    SCOPED_TRACE(c.Version);
    // Fresh device per case, so no entities carry over.
    fDevice = readertests::TMusicDevice();
    if (c.Version == "2.2") PutiTunesDb();
    if (c.Version == "4.3") PutLibraryItdb();
    if (c.Version == "5.0") PutMediaLibrary(TMediaLibraryGeneration::iOS5);
    if (c.Version == "15.4" || c.Version == "unreadable") PutMediaLibrary(TMediaLibraryGeneration::iOS10);
    AddRingtones();
    Load(c.Version);

    TLyMusicDatabase& music = fDevice.Music();
    // The load leaves nothing mounted.
    EXPECT_EQ(fDevice.Device->MountedPath(), "");
    TLyTrack* song = Track(c.Song);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->SourceFilename(), c.Location);

    TLyTrack* marimba = Track("Marimba");
    TLyTrack* bells = Track("Bells");
    TLyTrack* untitled = Track("Untitled");
    ASSERT_TRUE(marimba && bells && untitled);
    EXPECT_EQ(marimba->Kind(), tkRingtone);
    EXPECT_EQ(marimba->SourceFilename(), "/iTunes_Control/Ringtones/a.m4r");
    EXPECT_EQ(bells->SourceFilename(), "/iTunes_Control/Ringtones/sub/b.M4R");
    EXPECT_EQ(marimba->Album(), bells->Album());  // one "Tones" album
    EXPECT_EQ(marimba->Album()->Name(), "Tones");
    EXPECT_EQ(untitled->Album()->Name(), "Unknown");
    EXPECT_EQ(bells->Genre()->Name(), "Unknown");
    EXPECT_EQ(untitled->Artist()->Name(), "Unknown");
    // The -1 id of the placeholder is checked only for the media-library versions.
    if (c.Version != "2.2" && c.Version != "4.3") {
      EXPECT_EQ(untitled->Album()->Id(), -1);
    }
    // One "Unknown" of each kind, whichever loader made it first.
    int unknownAlbums = 0;
    for (TLyAlbum* album : *music.Albums()) unknownAlbums += album->Name() == "Unknown";
    EXPECT_EQ(unknownAlbums, 1);

    TLyPlaylist* master = music.Playlists()->Master();
    ASSERT_NE(master, nullptr);
    std::vector<std::string> titles;
    for (TLyPlaylistItem* item : master->Items()->AllItems()) titles.push_back(item->Track()->Name());
    // The three ringtones are the master's last items, sorted here since the test does not fix
    // their order; the last DisplayOrderIndex equals the item count minus one.
    ASSERT_GE(titles.size(), 4u);
    std::vector<std::string> tones(titles.end() - 3, titles.end());
    std::sort(tones.begin(), tones.end());
    EXPECT_EQ(tones, (std::vector<std::string>{"Bells", "Marimba", "Untitled"}));
    EXPECT_EQ(master->Items()->AllItems().back()->DisplayOrderIndex(),
              static_cast<int32_t>(titles.size()) - 1);
  }
}

TEST_F(iOSMusicLoadersTest, RingtoneFoldersWithoutTonesLeaveTheMasterAlone) {
  TRingtoneLoader loader(fDevice.Device.get(), fDevice.Log, fExtractor);
  fDevice.Device->AddFolder("/iTunes_Control/Ringtones/empty");
  // A folder holding only an empty subfolder makes no master playlist at all.
  loader.Load("/iTunes_Control/Ringtones/", std::make_shared<TRecordingProgress>());  // no files at all
  EXPECT_EQ(fDevice.Music().Playlists()->Master(), nullptr);
  EXPECT_EQ(fDevice.Music().Playlists()->GetCount(), 0);

  fDevice.Device->AddFile("/iTunes_Control/Ringtones/readme.txt", "not a tone");
  // A folder with a non-tone file makes an empty master playlist, no tracks, and no call to the
  // extractor.
  loader.Load("/iTunes_Control/Ringtones/", std::make_shared<TRecordingProgress>());
  ASSERT_NE(fDevice.Music().Playlists()->Master(), nullptr);
  EXPECT_EQ(fDevice.Music().Playlists()->Master()->Items()->AllItems().size(), 0u);
  EXPECT_EQ(fDevice.Music().Tracks()->GetCount(), 0);
  EXPECT_EQ(fExtractor->Loads, 0);
  // No downloaded copy is left behind.
  for (const std::string& name : readertests::TempFiles())
    EXPECT_EQ(name.find(".m4r"), std::string::npos) << name;
}

TEST_F(iOSMusicLoadersTest, iTunesDbLocationsBecomeDevicePaths) {
  // A leading colon makes no difference, and an empty location becomes "/".
  for (const auto& [location, path] : std::vector<std::pair<std::string, std::string>>{
           {"iTunes_Control:Music:F01:X.mp3", "/iTunes_Control/Music/F01/X.mp3"},
           {":iTunes_Control:Music:F01:X.mp3", "/iTunes_Control/Music/F01/X.mp3"},
           {"", "/"}})
    EXPECT_EQ(TlibimobiledeviceMusicDatabaseLoader::TranslateiTunesDbLocation(location), path);
  int major = 0, minor = 0;
  ParseProductVersion("8.4.1", major, minor);
  EXPECT_EQ(major, 8);
  EXPECT_EQ(minor, 4);
  // A version without a minor part yields minor -1.
  ParseProductVersion("9", major, minor);
  EXPECT_EQ(major, 9);
  EXPECT_EQ(minor, -1);
}

}  // namespace
