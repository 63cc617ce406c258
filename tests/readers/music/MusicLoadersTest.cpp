// The Library.itdb and iTunesDB loaders: from the files on a (fake) device to the music
// database, with the location callback, the name entities, kinds, playlists and nesting, and the
// failures that leave by exception.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "model/SortKeys.h"
#include "platform/TempFiles.h"
#include "readers/ReaderTestSupport.h"
#include "readers/fixtures/LibraryItdbBuilder.h"
#include "readers/fixtures/iTunesDbBuilder.h"
#include "readers/music/LibraryItdbLoader.h"
#include "readers/music/NestingModel.h"
#include "readers/music/iTunesDbLoader.h"

using readertests::Names;
using readertests::Titles;

namespace {

// Device paths of the three files of the Library.itdb set and of the iTunesDB. The fixtures place
// files there and the loaders are asked for them.
constexpr char kLibrary[] = "/iTunes_Control/iTunes/iTunes Library.itlp/Library.itdb";
constexpr char kLocations[] = "/iTunes_Control/iTunes/iTunes Library.itlp/Locations.itdb";
constexpr char kDynamic[] = "/iTunes_Control/iTunes/iTunes Library.itlp/Dynamic.itdb";
constexpr char kiTunesDb[] = "/iTunes_Control/iTunes/iTunesDB";

// Location translation for the Library.itdb loader: it puts "/" in front. For example,
// "iTunes_Control/Music/F00/A.mp3" becomes "/iTunes_Control/Music/F00/A.mp3", and an empty
// location becomes "/".
std::string RootTranslate(const std::string& ALocation) { return "/" + ALocation; }

// The files the loaders leave in the private temporary folder: none of theirs.
int CopiesLeft() {
  // Names in the temp folder starting with any of the four file prefixes are counted; rfind with
  // position 0 is a starts-with test. Every test expects 0, whether the load succeeded, met a cut
  // file or threw.
  int count = 0;
  for (const std::string& name : readertests::TempFiles())
    if (name.rfind("Library", 0) == 0 || name.rfind("Dynamic", 0) == 0 || name.rfind("Locations", 0) == 0 ||
        name.rfind("iTunesDB", 0) == 0)
      ++count;
  return count;
}

// ---- Library.itdb ----------------------------------------------------------------------------

fixtures::TLibraryItdbFixtureItem Item(int64_t APid, const std::string& ATitle, const std::string& AArtist,
                                       int64_t AGenre, std::vector<int64_t> AFlags) {
  // Every field but pid, title, artist, genre and flags is fixed here, so the values checked on
  // track a trace to this function: 61000 ms, volume -7, track 2, BPM 100.
  fixtures::TLibraryItdbFixtureItem i;
  i.Pid = APid;
  i.Title = ATitle;
  i.Artist = AArtist;
  i.Album = "Album";
  i.GenreId = AGenre;
  i.Flags = std::move(AFlags);
  i.TotalTimeMs = 61000;
  i.RelativeVolume = -7;
  i.Bpm = 100;
  i.TrackNumber = 2;
  i.Composer = "Composer";
  i.Comment = "Comment";
  i.MediaKind = 1;
  return i;
}

fixtures::TLibraryItdbBuilder ItdbSet() {
  fixtures::TLibraryItdbBuilder b;
  b.LocationKinds = {{1, "MPEG audio file"}};
  b.Genres = {{10, "Rock"}};
  // Flag positions as the tests read them: the first set gives music even when the second is also
  // set, the last gives a movie, the eighth gives iTunes U, and none gives unknown. Item 2's genre
  // 99 has no genre row, and its artist differs from item 1's only by a trailing blank.
  b.Items = {Item(1, "Song and movie", "Artist", 10, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0}),
             Item(2, "Trailing blank", "Artist ", 99, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
             Item(3, "Blank artist", "   ", 10, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0}),
             Item(4, "No kind", "Unknown", 10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0})};
  // With no flag set, media kind 7 makes the track unknown and writes the "Unknown Media Type: 7"
  // log line.
  b.Items[3].MediaKind = 7;
  // The only format row, read back as track 1's bit rate of 320.
  b.AVFormat = {{1, 44100, 320}};
  // Child 51 sits under folder 53, which comes later in the list. Orphan 52 names parent 77, which
  // no container has.
  b.Containers = {{.Pid = 50, .Name = "Library"},
                  {.Pid = 51, .ParentPid = int64_t{53}, .Name = "Child", .SmartIsDynamic = int64_t{1}},
                  {.Pid = 52, .ParentPid = int64_t{77}, .Name = "Orphan"},
                  {.Pid = 53, .Name = "Folder"}};
  // Rows of container 51 are listed with item 3 before item 1, and the child playlist keeps that
  // order.
  b.ContainerItems = {{50, 1}, {50, 2}, {50, 3}, {50, 4}, {51, 3}, {51, 1}, {53, 2}};
  // The master comes from the one non-null row, 50, even though a NULL row comes first.
  b.PrimaryContainers = {std::monostate{}, int64_t{50}};
  b.BaseLocations = {{1, "iTunes_Control/Music"}};
  // Only item 1 has a location row; the other tracks get the translation of an empty location.
  b.Locations = {{.ItemPid = 1, .BaseLocationId = 1, .Location = "F00/A.mp3", .KindId = 1, .FileSize = 999}};
  // Item 1's stats row, read back as play count 3 and rating 3.
  b.Stats = {{1, 3, 60}};
  return b;
}

class LibraryItdbLoaderTest : public ::testing::Test {
 protected:
  // The files are built in a fresh folder, handed to the fake device at the set's paths, and the
  // folder is deleted. Only files a loader makes can then count in CopiesLeft.
  void Put(const fixtures::TLibraryItdbBuilder& ABuilder) {
    const std::string folder = platform::Temp::CreateTempFolder();
    ABuilder.Write(folder + "Library.itdb", folder + "Locations.itdb", folder + "Dynamic.itdb");
    fDevice.Put(folder + "Library.itdb", kLibrary);
    fDevice.Put(folder + "Locations.itdb", kLocations);
    fDevice.Put(folder + "Dynamic.itdb", kDynamic);
    std::filesystem::remove_all(folder);
  }
  void Load() {
    // Progress and translation are both passed; the failure test shows that a null translation is
    // refused.
    TLibraryItdbLoader loader(fDevice.Device.get(), fDevice.Log);
    loader.Load(kLibrary, kLocations, kDynamic, std::make_shared<TRecordingProgress>(), RootTranslate);
  }
  readertests::TMusicDevice fDevice;
};

TEST_F(LibraryItdbLoaderTest, BuildsTracksFromTheSet) {
  Put(ItdbSet());
  Load();
  TLyMusicDatabase& music = fDevice.Music();
  // No mount path is left set once the load returns.
  EXPECT_EQ(fDevice.Device->MountedPath(), "");
  // Two artists that differ by a trailing blank stay two; a blank name gets the placeholder.
  EXPECT_EQ(Names(*music.Artists()), (std::vector<std::string>{"Unknown", "Artist", "Artist "}));
  // The "Unknown" placeholder comes first in both genres and artists, ahead of every name from the
  // file.
  EXPECT_EQ(Names(*music.Genres()), (std::vector<std::string>{"Unknown", "Rock"}));
  EXPECT_NE(music.Genres()->GetItems(0)->Id(), -1);  // a fresh identifier
  ASSERT_EQ(music.Tracks()->GetCount(), 4);
  const TLyTrack& a = *music.Tracks()->GetItems(0);
  EXPECT_EQ(a.Kind(), tkMusic);  // song and movie: the song flag comes first
  EXPECT_EQ(a.SourceFilename(), "/iTunes_Control/Music/F00/A.mp3");
  EXPECT_EQ(a.NativeId(), 1);
  EXPECT_EQ(a.NativeDatabaseId(), 1);
  EXPECT_EQ(a.Rating(), 3);
  EXPECT_EQ(a.PlayCount(), 3);
  EXPECT_EQ(a.BitRate(), 320);
  EXPECT_EQ(a.FileSize(), 999);
  EXPECT_EQ(a.DurationInMs(), 61000);
  EXPECT_EQ(a.VolumeOffset(), -7);
  EXPECT_EQ(a.DiscTrackNumber(), 2);
  EXPECT_EQ(a.DiscTrackTotal(), 0);
  EXPECT_EQ(a.AlbumDiscNumber(), 1);
  EXPECT_EQ(a.AlbumDiscTotal(), 1);
  EXPECT_EQ(a.Composer(), "Composer");
  EXPECT_EQ(a.Genre()->Name(), "Rock");
  const TLyTrack& b = *music.Tracks()->GetItems(1);
  EXPECT_EQ(b.Genre(), music.Genres()->GetItems(0));  // genre 99 is not in genre_map
  EXPECT_EQ(b.Artist()->Name(), "Artist ");
  EXPECT_EQ(b.Kind(), tkMovie);        // home video
  EXPECT_EQ(b.SourceFilename(), "/");  // no location row: the translation of an empty location
  const TLyTrack& c = *music.Tracks()->GetItems(2);
  EXPECT_EQ(c.Artist(), music.Artists()->GetItems(0));
  EXPECT_EQ(c.Kind(), tkiTunesU);
  EXPECT_EQ(music.Tracks()->GetItems(3)->Kind(), tkUnknown);
  EXPECT_EQ(music.Tracks()->GetItems(3)->Artist(), music.Artists()->GetItems(0));  // named "Unknown"
  // The log line names the kind and the track's genre, artist, album and title.
  const auto lines = fDevice.Log->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Unknown Media Type: 7 (0x7) - Genre:Rock; Artist:Unknown; Album:Album; Title:No kind"),
            lines.end());
  EXPECT_EQ(CopiesLeft(), 0);
}

TEST_F(LibraryItdbLoaderTest, PlaylistsMasterAndNesting) {
  Put(ItdbSet());
  Load();
  TLyPlaylistList& playlists = *fDevice.Music().Playlists();
  // The child went into its folder; the orphan's parent is not there, so it stays.
  EXPECT_EQ(Names(playlists), (std::vector<std::string>{"Library", "Orphan", "Folder"}));
  ASSERT_NE(playlists.Master(), nullptr);
  EXPECT_EQ(playlists.Master()->Name(), "Library");  // the first db_info row is NULL
  EXPECT_EQ(Titles(*playlists.Master()),
            (std::vector<std::string>{"Song and movie", "Trailing blank", "Blank artist", "No kind"}));
  // Index 2 is Folder, because Child was taken off the top level, leaving three.
  TLyPlaylist* folder = playlists.GetItems(2);
  ASSERT_EQ(folder->SubPlaylists()->GetCount(), 1);
  TLyPlaylist* child = folder->SubPlaylists()->GetItems(0);
  EXPECT_EQ(child->Parent(), folder);
  EXPECT_TRUE(child->IsSmart());
  EXPECT_EQ(Titles(*child), (std::vector<std::string>{"Blank artist", "Song and movie"}));
  // No merging of sub-playlist entries on this path: the folder keeps its own.
  EXPECT_EQ(Titles(*folder), std::vector<std::string>{"Trailing blank"});
}

TEST_F(LibraryItdbLoaderTest, NoPrimaryContainerMeansNoMaster) {
  fixtures::TLibraryItdbBuilder b = ItdbSet();
  // Only the NULL row is left: there is no master, yet all three top-level playlists remain,
  // Library among them as an ordinary playlist.
  b.PrimaryContainers = {std::monostate{}};
  Put(b);
  Load();
  EXPECT_EQ(fDevice.Music().Playlists()->Master(), nullptr);
  EXPECT_EQ(fDevice.Music().Playlists()->GetCount(), 3);
}

TEST_F(LibraryItdbLoaderTest, AMissingFileOfTheSetLoadsNothing) {
  Put(ItdbSet());
  // Losing one file of the set makes the load return without an exception and without adding
  // anything but the placeholder.
  std::filesystem::remove(fDevice.Device->LocalPathOf(kDynamic));
  Load();
  EXPECT_EQ(Names(*fDevice.Music().Genres()), std::vector<std::string>{"Unknown"});
  EXPECT_EQ(fDevice.Music().Tracks()->GetCount(), 0);
  EXPECT_EQ(fDevice.Music().Playlists()->GetCount(), 0);
}

TEST_F(LibraryItdbLoaderTest, FailuresLeaveByException) {
  TLibraryItdbLoader loader(fDevice.Device.get(), fDevice.Log);
  try {
    // With both arguments null, the error names the location callback.
    loader.Load(kLibrary, kLocations, kDynamic, nullptr, nullptr);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "AOnTranslateLocation cannot be nil");
  }
  fixtures::TLibraryItdbBuilder b = ItdbSet();
  // An entry for pid 404, which no track has, makes the load throw after the tracks went in.
  // Nothing is rolled back, and the copies are still removed.
  b.ContainerItems.push_back({53, 404});  // no such track
  Put(b);
  EXPECT_THROW(Load(), ELibraryItdbError);
  EXPECT_EQ(fDevice.Music().Tracks()->GetCount(), 4);  // what was added stays
  EXPECT_EQ(CopiesLeft(), 0);
}

TEST_F(LibraryItdbLoaderTest, ACutLibraryLoadsWhatIsWholeWithOneLogLine) {
  fixtures::TLibraryItdbBuilder b = ItdbSet();
  Put(b);
  // The last page of Library.itdb (the primary container's row) is cut off.
  const std::string local = fDevice.Device->LocalPathOf(kLibrary);
  // Cutting 100 bytes loses the primary container's row: the load does not throw, keeps all four
  // tracks, has no master, and writes exactly one log line about the cut.
  std::filesystem::resize_file(local, std::filesystem::file_size(local) - 100);
  ASSERT_NO_THROW(Load());
  EXPECT_EQ(fDevice.Music().Tracks()->GetCount(), 4);
  EXPECT_EQ(fDevice.Music().Playlists()->Master(), nullptr);
  int cutLines = 0;
  for (const std::string& line : fDevice.Log->Lines())
    cutLines += line.rfind("The database file Library.itdb is truncated", 0) == 0;
  EXPECT_EQ(cutLines, 1);
  EXPECT_EQ(CopiesLeft(), 0);
}

// ---- iTunesDB --------------------------------------------------------------------------------

fixtures::TiTunesDbFixtureTrack Track(int32_t AId, const std::string& ATitle, const std::string& AArtist,
                                      int32_t AMediaType) {
  // DatabaseId is 1000 + id, so track 10 reads back as 1010. The location uses colons, as in
  // ":iPod_Control:Music:F01:Book.mp3".
  fixtures::TiTunesDbFixtureTrack t;
  t.TrackId = AId;
  t.MediaType = AMediaType;
  t.Rating = 60;
  t.DatabaseId = 1000 + AId;
  t.TrackLength = 200000;
  t.TrackNumber = 4;
  t.TotalTracks = 9;
  t.DiscNumber = 2;
  t.TotalDiscs = 3;
  t.SkipCount = 1;
  t.PlayCount = 6;
  t.Bpm = 77;
  t.BitRate = 192;
  t.VolumeAdjustment = -5;
  t.FileSize = 4321;
  t.Strings = {{1, ATitle},   {2, ":iPod_Control:Music:F01:" + ATitle + ".mp3"},
               {4, AArtist},  {3, "Album"},
               {5, "Genre"},  {12, "Composer"},
               {8, "Comment"}};
  return t;
}

class iTunesDbLoaderTest : public ::testing::Test {
 protected:
  void Put(const std::string& ABytes) { fDevice.Device->AddFile(kiTunesDb, ABytes); }
  void Load() {
    TiTunesDbLoader loader(fDevice.Device.get(), fDevice.Log);
    // Colons become slashes, and "/" is put in front when missing:
    // ":iPod_Control:Music:F01:Book.mp3" becomes "/iPod_Control/Music/F01/Book.mp3", and an empty
    // location becomes "/".
    loader.Load(kiTunesDb, std::make_shared<TRecordingProgress>(), [](const std::string& ALocation) {
      std::string path = ALocation;
      std::replace(path.begin(), path.end(), ':', '/');
      return path.empty() || path[0] != '/' ? "/" + path : path;
    });
  }
  readertests::TMusicDevice fDevice;
};

TEST_F(iTunesDbLoaderTest, BuildsTracksPlaylistsAndNesting) {
  fixtures::TiTunesDbBuilder b;
  // As checked below, media type 8 gives an audiobook and 7 gives an unknown track with a log
  // line. Track 12's empty artist goes to the placeholder.
  b.Tracks = {Track(10, "Book", "Reader", 8), Track(11, "Odd", "Reader", 7), Track(12, "Song", "", 1)};
  // There are two masters: the later one, Id 4, becomes the list's Master, and the first stays an
  // ordinary playlist. The smart playlist's rule names playlist 3, which is nested under it and
  // leaves the top level.
  b.Playlists = {{.Id = 1, .Name = "First master", .Master = true, .Items = {10}},
                 {.Id = 2, .Name = "Smart", .SmartRules = true, .PlaylistRules = {3}},
                 {.Id = 3, .Name = "Named by a rule", .Items = {12, 10}},
                 {.Id = 4, .Name = "Master", .Master = true, .Items = {10, 11, 12}}};
  Put(b.Build());
  Load();
  TLyMusicDatabase& music = fDevice.Music();
  EXPECT_EQ(fDevice.Device->MountedPath(), "");
  EXPECT_EQ(Names(*music.Artists()), (std::vector<std::string>{"Unknown", "Reader"}));
  ASSERT_EQ(music.Tracks()->GetCount(), 3);
  const TLyTrack& book = *music.Tracks()->GetItems(0);
  EXPECT_EQ(book.Kind(), tkAudioBook);
  EXPECT_EQ(book.SourceFilename(), "/iPod_Control/Music/F01/Book.mp3");
  EXPECT_EQ(book.Rating(), 60);  // undivided
  EXPECT_EQ(book.NativeId(), 10);
  EXPECT_EQ(book.NativeDatabaseId(), 1010);
  EXPECT_EQ(book.DurationInMs(), 200000);
  EXPECT_EQ(book.DiscTrackNumber(), 4);
  EXPECT_EQ(book.DiscTrackTotal(), 9);
  EXPECT_EQ(book.AlbumDiscNumber(), 2);
  EXPECT_EQ(book.AlbumDiscTotal(), 3);
  EXPECT_EQ(book.SkipCount(), 1);
  EXPECT_EQ(book.PlayCount(), 6);
  EXPECT_EQ(book.Bpm(), 77);
  EXPECT_EQ(book.BitRate(), 192);
  EXPECT_EQ(book.VolumeOffset(), -5);
  EXPECT_EQ(book.FileSize(), 4321);
  EXPECT_EQ(book.Composer(), "Composer");
  EXPECT_EQ(book.Comment(), "Comment");
  EXPECT_EQ(music.Tracks()->GetItems(1)->Kind(), tkUnknown);
  EXPECT_EQ(music.Tracks()->GetItems(2)->Artist(), music.Artists()->GetItems(0));
  const auto lines = fDevice.Log->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Unknown Media Type: 7 (0x7) - Genre:Genre; Artist:Reader; Album:Album; Title:Odd"),
            lines.end());

  TLyPlaylistList& playlists = *music.Playlists();
  EXPECT_EQ(Names(playlists), (std::vector<std::string>{"First master", "Smart", "Master"}));
  ASSERT_NE(playlists.Master(), nullptr);
  EXPECT_EQ(playlists.Master()->Name(), "Master");  // the later master
  EXPECT_FALSE(playlists.GetItems(0)->IsMaster());
  TLyPlaylist* smart = playlists.GetItems(1);
  EXPECT_TRUE(smart->IsSmart());
  ASSERT_EQ(smart->SubPlaylists()->GetCount(), 1);
  EXPECT_EQ(Titles(*smart->SubPlaylists()->GetItems(0)), (std::vector<std::string>{"Song", "Book"}));
  EXPECT_EQ(smart->SubPlaylists()->GetItems(0)->Parent(), smart);
  EXPECT_EQ(CopiesLeft(), 0);
}

// As the other loaders do, the loader leaves the master playlist ready for its first sort on
// another thread (the main one): its entries ranked, and room for the sort waiting there. Other
// playlists are left as they are.
TEST_F(iTunesDbLoaderTest, LeavesTheMasterPlaylistReadyForItsFirstSort) {
  // Whatever room an earlier test left is taken first.
  std::thread([] { LySortScratch<TLyKeyAndRow, 1>(); }).join();
  fixtures::TiTunesDbBuilder b;
  b.Tracks = {Track(10, "Odd", "Reader", 1), Track(11, "Book", "Reader", 1), Track(12, "Song", "", 1)};
  b.Playlists = {{.Id = 1, .Name = "Master", .Master = true, .Items = {10, 11, 12}},
                 {.Id = 2, .Name = "Other", .Items = {12, 10}}};
  Put(b.Build());
  Load();
  TLyPlaylistList& playlists = *fDevice.Music().Playlists();
  ASSERT_NE(playlists.Master(), nullptr);
  TLyPlaylistItemList& master = *playlists.Master()->Items();
  EXPECT_TRUE(master.Ranked());
  // Only the master's entries are ranked.
  EXPECT_FALSE(playlists.GetItems(1)->Items()->Ranked());
  std::size_t room = 0;
  std::thread([&room] { room = LySortScratch<TLyKeyAndRow, 1>().capacity(); }).join();
  EXPECT_GE(room, 3u);
  // Ranking leaves the entries in the device's order; only the sort reorders them.
  EXPECT_EQ(Titles(*playlists.Master()), (std::vector<std::string>{"Odd", "Book", "Song"}))
      << "the device's order";
  master.SortByTitleAsc();
  EXPECT_EQ(Titles(*playlists.Master()), (std::vector<std::string>{"Book", "Odd", "Song"}));
}

TEST_F(iTunesDbLoaderTest, EntriesAndRulesNamingWhatIsNotThereAreLeftOutWithALogLine) {
  fixtures::TiTunesDbBuilder b;
  b.Tracks = {Track(10, "Book", "Reader", 8), Track(11, "Odd", "Reader", 7)};
  // Ids 77, 78 and 79 name no track, and rule 99 names no playlist. Gone keeps its place with no
  // entries, so Master and Gone each give one entry line.
  b.Playlists = {{.Id = 1, .Name = "Master", .Master = true, .Items = {10, 77, 11, 78}},
                 {.Id = 2, .Name = "Smart", .SmartRules = true, .PlaylistRules = {99}},
                 {.Id = 3, .Name = "Gone", .Items = {79}}};
  Put(b.Build());
  Load();
  TLyMusicDatabase& music = fDevice.Music();
  EXPECT_EQ(music.Tracks()->GetCount(), 2);
  ASSERT_NE(music.Playlists()->Master(), nullptr);
  EXPECT_EQ(Titles(*music.Playlists()->Master()), (std::vector<std::string>{"Book", "Odd"}));
  EXPECT_EQ(Names(*music.Playlists()), (std::vector<std::string>{"Master", "Smart", "Gone"}));
  // One line per playlist with missing entries, one per rule that names no playlist.
  int entryLines = 0, ruleLines = 0;
  for (const std::string& line : fDevice.Log->Lines()) {
    entryLines += line.find("entries of tracks that are not there") != std::string::npos;
    ruleLines += line.find("names playlist 99") != std::string::npos;
  }
  EXPECT_EQ(entryLines, 2);
  EXPECT_EQ(ruleLines, 1);
  EXPECT_EQ(CopiesLeft(), 0);
}

TEST_F(iTunesDbLoaderTest, FailuresLeaveByExceptionAndTheCopyGoes) {
  // With no file at the iTunesDB path, the load throws.
  EXPECT_THROW(Load(), std::exception);  // no file on the device
  fixtures::TiTunesDbBuilder b;
  b.Tracks = {Track(10, "Book", "Reader", 8)};
  b.Playlists = {{.Id = 1, .Name = "Master", .Master = true, .Items = {10}}};
  const std::string whole = b.Build();
  // A file cut short is no failure: what is whole loads, and one line says where it ended.
  Put(whole.substr(0, whole.size() - 3));
  ASSERT_NO_THROW(Load());
  EXPECT_EQ(fDevice.Music().Tracks()->GetCount(), 1);
  int cutLines = 0;
  for (const std::string& line : fDevice.Log->Lines())
    cutLines += line.rfind("The iTunesDB file is truncated", 0) == 0;
  EXPECT_EQ(cutLines, 1);
  EXPECT_EQ(CopiesLeft(), 0);
  // A track twice is a broken file.
  b.Tracks.push_back(Track(10, "Again", "Reader", 8));
  Put(b.Build());
  EXPECT_THROW(Load(), EiTunesDbFormatError);
  EXPECT_EQ(CopiesLeft(), 0);
  TiTunesDbLoader loader(fDevice.Device.get(), fDevice.Log);
  // A null progress and a null translation are refused with std::invalid_argument.
  EXPECT_THROW(loader.Load(kiTunesDb, nullptr, nullptr), std::invalid_argument);
}

}  // namespace

// ---- nesting shared by the loaders -------------------------------------------------------------

namespace {

// Playlists whose parents are picked at random (themselves, cycles, none), nested as the rule
// followed step by step decides: the same parents, children in the same order, the same
// playlists left on top in the same order. The last rounds name a playlist twice or nest one
// that is linked already.
TEST(NestPlaylists, AgreesWithTheRuleFollowedStepByStep) {
  // The generator has a fixed seed, so every run replays the same 3000 rounds. Shifting right by 8
  // drops the low bits, which cycle with short periods in a power-of-two linear congruential
  // generator.
  uint32_t seed = 4242;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    // Each round has 1 to 8 playlists.
    const int count = 1 + static_cast<int>(next() % 8);
    TLyPlaylistList playlists;
    std::vector<TLyPlaylist*> made;
    // Ids run from 1 to count, so Id() - 1 is the playlist's index in made and in the model.
    for (int i = 0; i < count; ++i) made.push_back(playlists.Add(std::make_unique<TLyPlaylist>(i + 1, "")));
    std::vector<std::pair<TLyPlaylist*, TLyPlaylist*>> parents;
    for (int i = 0; i < count; ++i) {
      // pick is in 0..count+1. A value below count names a parent, possibly the playlist itself;
      // count and count+1 mean no parent.
      const uint32_t pick = next() % (count + 2);
      parents.emplace_back(made[i], pick < static_cast<uint32_t>(count) ? made[pick] : nullptr);
    }
    // The last 100 rounds, when there are at least two playlists, add one irregular case.
    const bool irregular = round >= 2900 && count > 1;
    if (irregular) {
      // Odd rounds append a pair for a playlist that already has one, possibly naming itself as
      // parent.
      if (round % 2) {
        parents.emplace_back(made[next() % count], made[next() % count]);
      } else {
        // Even rounds link playlist 1 under playlist 2 before NestPlaylists runs, as an existing
        // link.
        made[0]->SetParent(made[1]);
        made[1]->SubPlaylists()->Add(made[0]);
      }
    }
    // The rule, step by step; a link made before comes first.
    std::vector<std::pair<int, int>> links;
    if (irregular && round % 2 == 0) links.emplace_back(0, 1);
    for (const auto& [child, up] : parents)
      if (up) links.emplace_back(static_cast<int>(child->Id() - 1), static_cast<int>(up->Id() - 1));
    // The model gives the expected parent index (negative for none) and ordered children for each
    // playlist.
    const readertests::TNestingModel model = readertests::NestByModel(count, links);
    const std::vector<int>& parent = model.Parent;
    const std::vector<std::vector<int>>& children = model.Children;
    std::vector<int64_t> top;
    // The expected top level is every playlist without a parent, in id order.
    for (int i = 0; i < count; ++i)
      if (parent[i] < 0) top.push_back(i + 1);

    NestPlaylists(playlists, parents);
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(made[i]->Parent() ? made[i]->Parent()->Id() - 1 : -1, parent[i]) << "round " << round;
      std::vector<int> subs;
      for (const TLyPlaylist* sub : *made[i]->SubPlaylists()) subs.push_back(static_cast<int>(sub->Id() - 1));
      ASSERT_EQ(subs, children[i]) << "round " << round << ", playlist " << i + 1;
    }
    std::vector<int64_t> left;
    // The playlists left in the list, in their order, must match the expected top level.
    for (const TLyPlaylist* playlist : playlists) left.push_back(playlist->Id());
    ASSERT_EQ(left, top) << "round " << round;
    // Each nested playlist counts as extracted: count minus the top level.
    ASSERT_EQ(playlists.ExtractedCount(), count - static_cast<int>(top.size())) << "round " << round;
  }
}

}  // namespace
