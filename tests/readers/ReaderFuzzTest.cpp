// Damaged files for every reader: truncated and bit-flipped copies of the fixtures. Each load
// must end, loaded or with an error; none may crash, hang or run away with memory (the sanitizer
// build runs the same cases).

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/TempFiles.h"
#include "readers/ReaderTestSupport.h"
#include "readers/fixtures/GpodWriter.h"
#include "readers/fixtures/LibraryItdbBuilder.h"
#include "readers/fixtures/MediaLibraryBuilder.h"
#include "readers/fixtures/iTunesDbBuilder.h"
#include "readers/music/LibraryItdbLoader.h"
#include "readers/music/MediaLibraryLoader.h"
#include "readers/music/iTunesDb.h"
#include "readers/music/iTunesDbLoader.h"

namespace {

// The damaged copies of a file: cut at spread-out lengths, and with single bits flipped.
std::vector<std::string> Damaged(const std::string& ABytes, int ACuts, int AFlips, uint32_t ASeed) {
  // Cut copies come first, then the flipped ones.
  std::vector<std::string> copies;
  // Cuts keep i/ACuts of the file. With 97 cuts of a 9700-byte file they are 0, 100, …, 9600
  // bytes, so the full file is never among them.
  for (int i = 0; i < ACuts; ++i)
    copies.push_back(ABytes.substr(0, ABytes.size() * static_cast<std::size_t>(i) / ACuts));
  std::mt19937 random(ASeed);
  // Positions cover the whole file; ABytes must not be empty, or size() - 1 wraps around.
  std::uniform_int_distribution<std::size_t> position(0, ABytes.size() - 1);
  for (int i = 0; i < AFlips; ++i) {
    std::string copy = ABytes;
    const std::size_t at = position(random);
    // Flips one random bit of the chosen byte.
    copy[at] = static_cast<char>(copy[at] ^ (1 << (random() % 8)));
    // Every third copy gets a few more flips, in the same region.
    if (i % 3 == 0)
      for (int extra = 0; extra < 4; ++extra) {
        // Extra flips land up to 63 bytes after the first, clamped to the last byte: with 1000
        // bytes, at = 980 and an offset of 40 give 999.
        const std::size_t near = std::min(ABytes.size() - 1, at + random() % 64);
        copy[near] = static_cast<char>(copy[near] ^ (1 << (random() % 8)));
      }
    copies.push_back(std::move(copy));
  }
  return copies;
}

// Turns a colon-separated location into a slash path with a leading '/': "iPod_Control:Music"
// becomes "/iPod_Control/Music".
std::string TranslateColons(const std::string& ALocation) {
  std::string path = ALocation;
  std::replace(path.begin(), path.end(), ':', '/');
  return "/" + path;
}

// Four tracks with the same three strings, a master playlist of all four, a smart playlist with
// rules, and a plain playlist listing tracks 4 and 2.
fixtures::TiTunesDbBuilder SmallITunesDb() {
  fixtures::TiTunesDbBuilder b;
  for (int32_t id = 1; id <= 4; ++id) {
    fixtures::TiTunesDbFixtureTrack t;
    t.TrackId = id;
    t.Strings = {{1, "Track " + std::to_string(id)}, {2, ":iPod_Control:Music:F00:T.mp3"}, {4, "Artist"}};
    b.Tracks.push_back(t);
  }
  b.Playlists = {{.Id = 1, .Name = "Master", .Master = true, .Items = {1, 2, 3, 4}},
                 {.Id = 2,
                  .Name = "Smart",
                  .SmartPrefs = true,
                  .SmartRules = true,
                  .PlaylistRules = {3},
                  .OtherRules = 1},
                 {.Id = 3, .Name = "Child", .Items = {4, 2}}};
  b.OtherDataSets = {{3, 40}};
  return b;
}

TEST(ReaderFuzzTest, iTunesDbParserOnDamagedFiles) {
  // Two sources: the fixture builder's bytes and a file written through the gpod fixtures, so
  // damage hits two independent layouts.
  std::vector<std::string> sources = {SmallITunesDb().Build()};
  {
    fixtures::TGpodDb itdb = fixtures::NewGpodDb();
    for (int i = 0; i < 6; ++i) fixtures::AddGpodTrack(itdb.get(), i);
    Itdb_Playlist* list = fixtures::AddGpodPlaylist(itdb.get(), "List", false);
    // Puts the database's first track into the new playlist.
    itdb_playlist_add_track(list, static_cast<Itdb_Track*>(itdb->tracks->data), -1);
    const std::string file = platform::Temp::CreateTempFile(".itdb");
    fixtures::WriteGpodDb(itdb.get(), file);
    sources.push_back(readertests::ReadBytes(file));
    // Only the bytes are needed; the temporary file is removed at once.
    std::remove(file.c_str());
  }
  int loaded = 0, failed = 0;
  for (std::size_t s = 0; s < sources.size(); ++s) {
    // 97 cuts and 400 flips per source, with a different seed for each source.
    for (const std::string& copy : Damaged(sources[s], 97, 400, 1234 + static_cast<uint32_t>(s))) {
      TiTunesDb data;
      try {
        // The parser reads from memory, so no damaged file touches the disk.
        TiTunesDbParser parser(std::make_unique<TBinaryStreamReader>(std::make_unique<TMemoryStream>(copy)));
        parser.Load(data);
        ++loaded;
        // What loaded is consistent: every sub-playlist link points into the file's playlists.
        for (const auto& p : data.Playlists())
          for (const TiTunesDbPlaylist* sub : p->fSubPlaylists) ASSERT_EQ(data.FindPlaylist(sub->fId), sub);
      } catch (const std::exception&) {
        ++failed;
      }
    }
  }
  // Both counts must be non-zero: some damage still loads, and some is detected.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(failed, 0);
}

TEST(ReaderFuzzTest, iTunesDbLoaderOnDamagedFiles) {
  // 13 cuts and 60 flips with seed 99.
  for (const std::string& copy : Damaged(SmallITunesDb().Build(), 13, 60, 99)) {
    readertests::TMusicDevice device;
    device.Device->AddFile("/iTunes_Control/iTunes/iTunesDB", copy);
    TiTunesDbLoader loader(device.Device.get(), device.Log);
    try {
      // Any exception is accepted; the checks below run on whatever the loader left in the
      // device's music database.
      loader.Load("/iTunes_Control/iTunes/iTunesDB", nullptr, TranslateColons);
    } catch (const std::exception&) {
    }
    // Whatever came of it, the playlist tree has no cycle: every playlist reaches the top.
    for (TLyPlaylist* p : *device.Music().Playlists()) {
      int depth = 0;
      // Walks up the parents; reaching depth 100 is taken as a cycle.
      for (const TLyPlaylist* up = p; up; up = up->Parent()) ASSERT_LT(++depth, 100);
      // Gathering sub-playlist items into each playlist must also finish on a damaged tree.
      p->LoadSubPlaylistItemsIntoSelf();
    }
  }
}

TEST(ReaderFuzzTest, MediaLibraryLoaderOnDamagedFiles) {
  fixtures::TMediaLibraryBuilder b;
  b.Generation = fixtures::TMediaLibraryGeneration::iOS8_4;
  b.Genres = {{1, "Rock"}};
  b.Artists = {{2, "Artist"}};
  b.BaseLocations = {{3, "iTunes_Control/Music"}};
  for (int64_t pid = 10; pid < 20; ++pid) {
    fixtures::TMediaLibraryFixtureItem i;
    i.Pid = pid;
    i.Title = "Track " + std::to_string(pid);
    i.GenreId = 1;
    i.ArtistPid = 2;
    i.BaseLocationId = 3;
    i.Location = "F00/T.mp3";
    b.Items.push_back(i);
  }
  b.Containers = {{.Pid = 1, .Name = "Library", .Items = {10, 11, 12}},
                  {.Pid = 2, .Name = "Folder", .IsFolder = 1},
                  {.Pid = 3, .Name = "Child", .ParentPid = 2, .Items = {13, 14}}};
  b.PrimaryContainers = {1};
  const std::string file = platform::Temp::CreateTempFile(".sqlitedb");
  b.Write(file);
  const std::string bytes = readertests::ReadBytes(file);
  std::remove(file.c_str());

  // Records the local copy's name for the cleanup check and always uses the 8.4 reader rather than
  // choosing one by device version.
  class TLoader : public TMediaLibraryLoader {
   public:
    using TMediaLibraryLoader::TMediaLibraryLoader;
    std::string fCopy;

   protected:
    std::unique_ptr<TMediaLibraryBase> CreateMediaLibraryLoader(const std::string& AFilename) override {
      fCopy = AFilename;
      // 8, 4 matches the fixture's iOS8_4 generation.
      return CreateMediaLibraryForProductVersion(8, 4, AFilename);
    }
    std::string BuildAndTranslateLocation(const std::string& ABase, const std::string& ALocation) override {
      // Locations become "/" + base + "/" + location, with no further translation.
      return "/" + ABase + "/" + ALocation;
    }
  };
  int withErrors = 0;
  for (const std::string& copy : Damaged(bytes, 9, 50, 7)) {
    readertests::TMusicDevice device;
    device.Device->AddFile("/iTunes_Control/iTunes/MediaLibrary.sqlitedb", copy);
    TLoader loader(device.Device.get(), device.Log);
    loader.Load("/iTunes_Control/iTunes/MediaLibrary.sqlitedb", nullptr);  // logs, never raises
    // Errors surface only in the log, so a copy counts as failed when the log recorded an
    // exception.
    if (!device.Log->Exceptions().empty()) ++withErrors;
    // After each load, the local copy and its -wal and -shm companions must be gone.
    for (const char* suffix : {"", "-wal", "-shm"})
      ASSERT_FALSE(std::filesystem::exists(loader.fCopy + suffix));
  }
  EXPECT_GT(withErrors, 0);
}

TEST(ReaderFuzzTest, LibraryItdbLoaderOnDamagedFiles) {
  fixtures::TLibraryItdbBuilder b;
  b.LocationKinds = {{1, "MPEG audio file"}};
  b.Genres = {{1, "Rock"}};
  for (int64_t pid = 1; pid <= 6; ++pid) {
    fixtures::TLibraryItdbFixtureItem i;
    i.Pid = pid;
    i.Title = "Track " + std::to_string(pid);
    i.GenreId = int64_t{1};
    i.Flags[0] = 1;
    b.Items.push_back(i);
    b.Locations.push_back(
        {.ItemPid = pid, .BaseLocationId = 1, .Location = "F00/T.mp3", .KindId = 1, .FileSize = 1});
    b.Stats.push_back({pid, 1, 40});
  }
  b.Containers = {{.Pid = 1, .Name = "Library"}, {.Pid = 2, .ParentPid = int64_t{1}, .Name = "Child"}};
  b.ContainerItems = {{1, 1}, {1, 2}, {2, 3}};
  b.PrimaryContainers = {int64_t{1}};
  b.BaseLocations = {{1, "iTunes_Control/Music"}};
  const std::string folder = platform::Temp::CreateTempFolder();
  b.Write(folder + "Library.itdb", folder + "Locations.itdb", folder + "Dynamic.itdb");
  const std::string names[] = {"Library.itdb", "Locations.itdb", "Dynamic.itdb"};
  std::map<std::string, std::string> good;
  for (const std::string& name : names) good[name] = readertests::ReadBytes(folder + name);
  // The three files' bytes are kept in memory, so the folder is removed at once.
  std::filesystem::remove_all(folder);

  const std::string base = "/iTunes_Control/iTunes/iTunes Library.itlp/";
  int failures = 0;
  // Damages one file of the set at a time, with the other two intact.
  for (std::size_t f = 0; f < 3; ++f) {
    // 5 cuts and 20 flips per file, with a different seed for each.
    for (const std::string& copy : Damaged(good[names[f]], 5, 20, 50 + static_cast<uint32_t>(f))) {
      readertests::TMusicDevice device;
      for (const std::string& name : names)
        device.Device->AddFile(base + name, name == names[f] ? copy : good[name]);
      TLibraryItdbLoader loader(device.Device.get(), device.Log);
      try {
        // The loader takes library, locations, dynamic, unlike the reader's library, dynamic,
        // locations order.
        loader.Load(base + "Library.itdb", base + "Locations.itdb", base + "Dynamic.itdb", nullptr,
                    [](const std::string& L) { return "/" + L; });
      } catch (const std::exception&) {
        ++failures;
      }
    }
  }
  // At least one damaged file of the set must make the load raise.
  EXPECT_GT(failures, 0);
}

}  // namespace
