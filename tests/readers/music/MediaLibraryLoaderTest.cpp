// The media library loader: from a MediaLibrary.sqlitedb on a (fake) device to the music
// database, with the placeholders, the track rules, playlists, folders and the master playlist,
// the write-ahead log, failures and the temporary copies.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/TempFiles.h"
#include "readers/ReaderTestSupport.h"
#include "readers/fixtures/MediaLibraryBuilder.h"
#include "readers/music/MediaLibraryLoader.h"

using fixtures::TMediaLibraryBuilder;
using fixtures::TMediaLibraryFixtureItem;
using fixtures::TMediaLibraryGeneration;
using readertests::Names;
using readertests::Titles;

namespace {

// The path on the fake device where the loader looks for the database.
constexpr char kDbPath[] = "/iTunes_Control/iTunes/MediaLibrary.sqlitedb";

// Records the path of the copy the loader reads and picks the reader by fMajor instead of by the
// device.
class TTestMediaLibraryLoader : public TMediaLibraryLoader {
 public:
  TTestMediaLibraryLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ALog, int AMajor)
      : TMediaLibraryLoader(ADevice, std::move(ALog)), fMajor(AMajor) {}

 protected:
  std::unique_ptr<TMediaLibraryBase> CreateMediaLibraryLoader(const std::string& AFilename) override {
    fCopy = AFilename;
    // The minor version is fixed at 0.
    return CreateMediaLibraryForProductVersion(fMajor, 0, AFilename);
  }
  std::string BuildAndTranslateLocation(const std::string& ABasePath, const std::string& ALocation) override {
    // Joins with slashes and translates nothing, so a source is "/" + base path + "/" + location.
    return "/" + ABasePath + "/" + ALocation;
  }

 public:
  int fMajor;
  std::string fCopy;
};

// Each item has album 21, base location 7 and a location of its title plus ".mp3"; genre defaults
// to 1.
TMediaLibraryFixtureItem Item(int64_t APid, const std::string& ATitle, int64_t AArtist, int64_t AGenre = 1) {
  TMediaLibraryFixtureItem i;
  i.Pid = APid;
  i.Title = ATitle;
  i.ArtistPid = AArtist;
  i.AlbumPid = 21;
  i.GenreId = AGenre;
  i.BaseLocationId = 7;
  i.Location = ATitle + ".mp3";
  return i;
}

// Five items and five containers; Lost is dropped for its base location 8, leaving four tracks.
TMediaLibraryBuilder Library() {
  TMediaLibraryBuilder b;
  b.Generation = TMediaLibraryGeneration::iOS10;
  b.Genres = {{1, "Rock"}};
  b.Artists = {{11, "Zappa"}, {12, "Abba"}, {13, "Madness"}};
  b.Albums = {{21, "Album"}};
  b.BaseLocations = {{7, "iTunes_Control/Music/F07"}};
  TMediaLibraryFixtureItem a = Item(1, "Alpha", 11);
  // 100 of 100 gives rating 5, and Bravo's 99 gives 4.
  a.UserRating = int64_t{100};
  // A fractional duration; the track keeps 1999, the whole milliseconds.
  a.TotalTimeMs = 1999.9;
  a.TrackNumber = int64_t{3};
  a.TrackCount = int64_t{10};
  a.DiscNumber = int64_t{1};
  a.DiscCount = int64_t{2};
  a.PlayCountUser = 4;
  a.SkipCountUser = 5;
  a.Bpm = int64_t{90};
  a.BitRate = (int64_t{1} << 32) + 320;  // only the low 32 bits count
  a.FileSize = 123456;
  a.Comment = "note";
  TMediaLibraryFixtureItem b2 = Item(2, "Bravo", 12, 99);  // genre not in the table
  b2.UserRating = int64_t{99};
  // The test expects this kind to load as a voice memo.
  b2.MediaKind = 1048577;
  TMediaLibraryFixtureItem c = Item(3, "Charlie", 99);  // artist not in the table
  c.MediaKind = 3;                                      // no kind of ours
  TMediaLibraryFixtureItem lost = Item(4, "Lost", 12);
  lost.BaseLocationId = 8;  // no such base location: dropped
  TMediaLibraryFixtureItem d = Item(5, "Delta", 13);
  // The test expects this kind to load as a movie.
  d.MediaKind = 2;
  b.Items = {a, b2, c, lost, d};
  // The Library container lists every item and is made primary below.
  b.Containers = {
      {.Pid = 100, .Name = "Library", .Items = {1, 2, 3, 4, 5}},
      {.Pid = 101, .Name = "Mix", .IsGenius = 1, .Items = {5, 4, 999, 1}},  // 4 and 999 are no tracks
      {.Pid = 102, .Name = "Folder", .IsFolder = 1, .Items = {3}},          // never read: it has children
      {.Pid = 103, .Name = "Child one", .ParentPid = 102, .Items = {2, 3}},
      {.Pid = 104, .Name = "Child two", .ParentPid = 102, .Items = {1}},
  };
  b.PrimaryContainers = {100};
  return b;
}

class MediaLibraryLoaderTest : public ::testing::Test {
 protected:
  void Load(const TMediaLibraryBuilder& ABuilder, int AMajor = 10) {
    // The builder writes a local temp file, which is copied onto the device at kDbPath and then
    // deleted, so only the device's file remains.
    const std::string file = platform::Temp::CreateTempFile(".sqlitedb");
    ABuilder.Write(file);
    fDevice.Put(file, kDbPath);
    std::remove(file.c_str());
    Run(AMajor);
  }
  void Run(int AMajor = 10) {
    // A new loader per run; fCopy keeps the path it read so a test can check the copy is gone.
    TTestMediaLibraryLoader loader(fDevice.Device.get(), fDevice.Log, AMajor);
    loader.Load(kDbPath, std::make_shared<TRecordingProgress>());
    fCopy = loader.fCopy;
  }
  // No copy of the database, nor a companion, is left behind.
  void ExpectNoCopiesLeft() {
    // An empty fCopy would mean no reader was made, and the loop below would then prove nothing.
    ASSERT_FALSE(fCopy.empty());
    for (const char* suffix : {"", "-wal", "-shm"})
      EXPECT_FALSE(std::filesystem::exists(fCopy + suffix)) << suffix;
  }
  TLyPlaylist* Playlist(const std::string& AName) {
    // Searches only the top-level list; playlists moved into a folder are not found here.
    for (TLyPlaylist* p : *fDevice.Music().Playlists())
      if (p->Name() == AName) return p;
    return nullptr;
  }

  readertests::TMusicDevice fDevice;
  std::string fCopy;
};

TEST_F(MediaLibraryLoaderTest, BuildsEntitiesAndTracks) {
  Load(Library());
  TLyMusicDatabase& music = fDevice.Music();
  EXPECT_TRUE(fDevice.Log->Exceptions().empty());
  EXPECT_EQ(fDevice.Device->MountedPath(), "");
  // Index 0 of genres, artists and albums is an Unknown placeholder with id -1.
  EXPECT_EQ(Names(*music.Genres()), (std::vector<std::string>{"Unknown", "Rock"}));
  EXPECT_EQ(Names(*music.Artists()), (std::vector<std::string>{"Unknown", "Zappa", "Abba", "Madness"}));
  EXPECT_EQ(music.Genres()->GetItems(0)->Id(), -1);
  EXPECT_EQ(music.Albums()->GetItems(0)->Id(), -1);
  // "Lost" has no base location and is gone.
  ASSERT_EQ(Names(*music.Tracks()), (std::vector<std::string>{"Alpha", "Bravo", "Charlie", "Delta"}));
  const TLyTrack& a = *music.Tracks()->GetItems(0);
  EXPECT_EQ(a.Id(), 1);
  EXPECT_EQ(a.SourceFilename(), "/iTunes_Control/Music/F07/Alpha.mp3");
  EXPECT_EQ(a.Rating(), 5);
  // 1999.9 ms truncates to 1999.
  EXPECT_EQ(a.DurationInMs(), 1999);
  EXPECT_EQ(a.DiscTrackNumber(), 3);
  EXPECT_EQ(a.DiscTrackTotal(), 10);
  EXPECT_EQ(a.AlbumDiscNumber(), 1);
  EXPECT_EQ(a.AlbumDiscTotal(), 2);
  EXPECT_EQ(a.PlayCount(), 4);
  EXPECT_EQ(a.SkipCount(), 5);
  EXPECT_EQ(a.Bpm(), 90);
  // (1 << 32) + 320 keeps its low 32 bits, 320.
  EXPECT_EQ(a.BitRate(), 320);
  EXPECT_EQ(a.FileSize(), 123456);
  EXPECT_EQ(a.Comment(), "note");
  EXPECT_EQ(a.Kind(), tkMusic);
  EXPECT_EQ(a.Genre()->Name(), "Rock");
  EXPECT_EQ(a.NativeId(), 0);
  const TLyTrack& b = *music.Tracks()->GetItems(1);
  // A genre id not in the table points the track at the placeholder.
  EXPECT_EQ(b.Genre()->Id(), -1);  // genre 99 is not there
  EXPECT_EQ(b.Rating(), 4);
  EXPECT_EQ(b.Kind(), tkVoiceMemo);
  const TLyTrack& c = *music.Tracks()->GetItems(2);
  EXPECT_EQ(c.Artist()->Id(), -1);
  // Kind 3 matches no track kind, so the track is tkUnknown and one line is logged for it.
  EXPECT_EQ(c.Kind(), tkUnknown);
  EXPECT_EQ(music.Tracks()->GetItems(3)->Kind(), tkMovie);
  // One line for the unknown kind, naming the track and its entities.
  const auto lines = fDevice.Log->Lines();
  ASSERT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& L) { return L.find("Unknown Media Type") == 0; }),
            1);
  // The line names the placeholder artist, since Charlie's artist 99 is not in the table.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Unknown Media Type: 3 (0x3) - Genre:Rock; Artist:Unknown; Album:Album; Title:Charlie"),
            lines.end());
  // The temporary copy and any companion were removed once the load ended.
  ExpectNoCopiesLeft();
}

TEST_F(MediaLibraryLoaderTest, PlaylistsFoldersAndTheMaster) {
  Load(Library());
  TLyPlaylistList& playlists = *fDevice.Music().Playlists();
  // The children left the top level for their folder.
  EXPECT_EQ(Names(playlists), (std::vector<std::string>{"Library", "Mix", "Folder"}));
  TLyPlaylist* master = playlists.Master();
  ASSERT_NE(master, nullptr);
  EXPECT_EQ(master->Name(), "Library");
  EXPECT_TRUE(master->IsMaster());
  EXPECT_FALSE(master->IsSmart());
  // Every track, by artist, numbered anew.
  EXPECT_EQ(Titles(*master), (std::vector<std::string>{"Bravo", "Delta", "Charlie", "Alpha"}));
  // By artist: Abba, Madness, Unknown for Charlie's missing artist, then Zappa; positions then run
  // 0 to 3.
  std::vector<int32_t> positions;
  for (auto* item : master->Items()->FilteredItems()) positions.push_back(item->DisplayOrderIndex());
  EXPECT_EQ(positions, (std::vector<int32_t>{0, 1, 2, 3}));

  TLyPlaylist* mix = Playlist("Mix");
  EXPECT_TRUE(mix->IsSmart());
  EXPECT_EQ(Titles(*mix), (std::vector<std::string>{"Delta", "Alpha"}));
  // Mix lists 5, 4, 999, 1: Delta takes 0, Lost and 999 use up 1 and 2, Alpha takes 3.
  std::vector<int32_t> mixPositions;
  for (auto* item : mix->Items()->FilteredItems()) mixPositions.push_back(item->DisplayOrderIndex());
  EXPECT_EQ(mixPositions, (std::vector<int32_t>{0, 3}));  // unknown pids still count

  TLyPlaylist* folder = Playlist("Folder");
  ASSERT_EQ(folder->SubPlaylists()->GetCount(), 2);
  EXPECT_FALSE(folder->IsSmart());  // a folder flag alone makes nothing smart
  EXPECT_EQ(folder->SubPlaylists()->GetItems(0)->Parent(), folder);
  // The folder shows its children's tracks: 2 and 3 from Child one, 1 from Child two.
  EXPECT_EQ(Titles(*folder), (std::vector<std::string>{"Bravo", "Charlie", "Alpha"}));
}

TEST_F(MediaLibraryLoaderTest, WithoutAPrimaryContainerASurrogateMasterHoldsEveryTrack) {
  TMediaLibraryBuilder b = Library();
  b.PrimaryContainers = {};
  Load(b);
  TLyPlaylistList& playlists = *fDevice.Music().Playlists();
  TLyPlaylist* master = playlists.Master();
  ASSERT_NE(master, nullptr);
  // The surrogate has no name and is appended after every other playlist.
  EXPECT_EQ(master->Name(), "");
  EXPECT_EQ(playlists.GetItems(playlists.GetCount() - 1), master);
  EXPECT_EQ(Titles(*master), (std::vector<std::string>{"Bravo", "Delta", "Charlie", "Alpha"}));
  // Library, no longer named primary, loads as an ordinary playlist.
  EXPECT_FALSE(Playlist("Library")->IsMaster());
  const auto lines = fDevice.Log->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Master playlist not found: PrimaryContainerId = 0 (0x0)"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Creating a surrogate master playlist"), lines.end());
}

TEST_F(MediaLibraryLoaderTest, PlaylistParentCyclesEndTheLoadNormally) {
  TMediaLibraryBuilder b = Library();
  // 201 and 202 name each other as parents and 203 names itself.
  b.Containers = {{.Pid = 100, .Name = "Library"},
                  {.Pid = 201, .Name = "A", .ParentPid = 202, .Items = {1}},
                  {.Pid = 202, .Name = "B", .ParentPid = 201, .Items = {2}},
                  {.Pid = 203, .Name = "Self", .ParentPid = 203, .Items = {3}}};
  Load(b);
  EXPECT_TRUE(fDevice.Log->Exceptions().empty());
  // A went under B; B and Self stay at the top level, since linking them would form a loop.
  EXPECT_EQ(Names(*fDevice.Music().Playlists()), (std::vector<std::string>{"Library", "B", "Self"}));
  // With a child, B's own item 2 is not read; it shows A's Alpha instead.
  EXPECT_EQ(Titles(*Playlist("B")), std::vector<std::string>{"Alpha"});
  EXPECT_EQ(Titles(*Playlist("Self")), std::vector<std::string>{"Charlie"});
}

TEST_F(MediaLibraryLoaderTest, ReadsTheWriteAheadLogAndLeavesNoStaleCompanion) {
  // Rows that only the device's log holds are loaded.
  const std::string source = platform::Temp::CreateTempFile(".sqlitedb");
  const std::string copy = platform::Temp::CreateTempFile(".sqlitedb");
  // The copy comes with a log that holds rows its main file lacks.
  Library().Write(source, 2, copy);
  fDevice.Put(copy, kDbPath);
  Run();
  // All four tracks load only if the log was read along with the copy.
  EXPECT_EQ(fDevice.Music().Tracks()->GetCount(), 4);
  ExpectNoCopiesLeft();

  // Without a "-wal" on the device the copy is read alone, and nothing of a stale log is used.
  readertests::TMusicDevice other;
  // Passing false leaves the -wal off the device, so the main file stands alone.
  other.Put(copy, kDbPath, false);
  TTestMediaLibraryLoader loader(other.Device.get(), other.Log, 10);
  // The load runs with no progress object.
  loader.Load(kDbPath, nullptr);
  EXPECT_EQ(other.Music().Tracks()->GetCount(), 2);  // the rows before the log
  for (const char* suffix : {"", "-wal", "-shm"})
    EXPECT_FALSE(std::filesystem::exists(loader.fCopy + suffix));
}

TEST_F(MediaLibraryLoaderTest, FailuresAreLoggedAndKeepWhatWasAdded) {
  // No database on the device.
  Run();
  // The missing file ends as one logged exception, not one thrown to the test.
  EXPECT_EQ(fDevice.Log->Exceptions().size(), 1u);
  EXPECT_TRUE(fCopy.empty());  // nothing got as far as a reader

  // The newest reader on an iOS 5 schema fails at the items: the names read before stay.
  readertests::TMusicDevice other;
  TMediaLibraryBuilder b = Library();
  // An older schema, read below by the major-10 reader.
  b.Generation = TMediaLibraryGeneration::iOS5;
  const std::string file = platform::Temp::CreateTempFile(".sqlitedb");
  b.Write(file);
  other.Put(file, kDbPath);
  TTestMediaLibraryLoader loader(other.Device.get(), other.Log, 10);
  loader.Load(kDbPath, nullptr);
  EXPECT_EQ(other.Log->Exceptions().size(), 1u);
  // Genres were read before the items failed, and they stay.
  EXPECT_EQ(Names(*other.Music().Genres()), (std::vector<std::string>{"Unknown", "Rock"}));
  EXPECT_EQ(other.Music().Tracks()->GetCount(), 0);
  for (const char* suffix : {"", "-wal", "-shm"})
    EXPECT_FALSE(std::filesystem::exists(loader.fCopy + suffix));
  // The right reader reads the same file.
  readertests::TMusicDevice third;
  third.Put(file, kDbPath);
  // Major 5 picks the reader for this schema, which loads all four tracks.
  TTestMediaLibraryLoader right(third.Device.get(), third.Log, 5);
  right.Load(kDbPath, nullptr);
  EXPECT_TRUE(third.Log->Exceptions().empty());
  EXPECT_EQ(third.Music().Tracks()->GetCount(), 4);
}

}  // namespace
