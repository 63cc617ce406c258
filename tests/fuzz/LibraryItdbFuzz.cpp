// The Library.itdb set (library, locations and dynamic files) with hostile rows: the loader (and
// with it the reader) over fixture databases edited case by case, from the files on a device to
// the music database.

#include <fstream>
#include <iterator>

#include "FuzzHarness.h"
#include "SqliteRowEdits.h"
#include "platform/RemoveTree.h"
#include "platform/TempFiles.h"
#include "readers/music/LibraryItdb.h"
#include "readers/music/LibraryItdbLoader.h"
#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"
#include "tests/readers/fixtures/LibraryItdbBuilder.h"

namespace {
constexpr char kLibrary[] = "/iTunes_Control/iTunes/iTunes Library.itlp/Library.itdb";
constexpr char kLocations[] = "/iTunes_Control/iTunes/iTunes Library.itlp/Locations.itdb";
constexpr char kDynamic[] = "/iTunes_Control/iTunes/iTunes Library.itlp/Dynamic.itdb";

std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

int main(int argc, char** argv) {
  const std::string folder = platform::Temp::CreateTempFolder("fuzzitdb");
  const std::string library = folder + "Library.itdb", locations = folder + "Locations.itdb",
                    dynamic = folder + "Dynamic.itdb";
  fixtures::TLibraryItdbBuilder itdb;
  itdb.LocationKinds = {{1, "MPEG audio file"}};
  itdb.Genres = {{10, "Rock"}};
  fixtures::TLibraryItdbFixtureItem song;
  song.Pid = 100;
  song.Title = "Song";
  song.GenreId = int64_t{10};
  song.Flags = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  fixtures::TLibraryItdbFixtureItem memo;
  memo.Pid = 101;
  memo.Title = "Memo";
  memo.Flags = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  itdb.Items = {song, memo};
  itdb.AVFormat = {{100, 44100, 256}};
  itdb.Containers = {{.Pid = 1, .Name = "Library"}, {.Pid = 2, .ParentPid = int64_t{1}, .Name = "Child"}};
  itdb.ContainerItems = {{1, 100}, {1, 101}, {2, 100}};
  itdb.PrimaryContainers = {int64_t{1}};
  itdb.BaseLocations = {{3, "iTunes_Control/Music"}};
  itdb.Locations = {
      {.ItemPid = 100, .BaseLocationId = 3, .Location = "F01/A.mp3", .KindId = 1, .FileSize = 4096}};
  itdb.Stats = {{100, 12, 60}};
  itdb.Write(library, locations, dynamic);
  fuzz::TSqliteRowEdits edits({library, locations, dynamic});
  using E = fuzz::TSqliteRowEdits;

  // Containers 1000 and up, each the child of the one before: a chain 20,000 deep (once 8.4 s).
  const std::string chain = edits.Fill("container", 1, 20000, "pid", 1000, "parent_pid");
  // The loader nested such a chain with a walk up the parents for each link (40,000 deep once
  // 6.6 s), and took each nested playlist out of the list with a search of it (200,000 under one
  // parent once 26 s; 50,000 here, as each playlist of the model costs its own memory and time).
  const std::string longChain = edits.Fill("container", 1, 40000, "pid", 1000, "parent_pid");
  const std::string star = edits.Fill("container", 1, 50000, "pid", 1000);
  std::vector<fuzz::TSeed> seeds = {
      {"as written", ""},
      {"wrong types and NULLs", edits.Set("item", 0, "title", E::Blob("\xFF\xFE")) +
                                    edits.Set("container", 1, "parent_pid", E::Null()) +
                                    edits.Set("item_to_container", 0, "item_pid", E::Text("x"))},
      {"ids that name nothing and a parent cycle",
       edits.SetColumn("item_to_container", "container_pid", E::Edge(6)) +
           edits.Set("container", 0, "parent_pid", E::Id(2)) +
           edits.Set("location", 0, "base_location_id", E::Edge(1))},
      {"cut", E::Cut(0, 180) + E::Cut(2, 100)},
      // The costly shapes, run once each: containers whose rows were read with a statement each
      // over a table without an index (once 13 s, and more than two minutes), and the chain.
      {"5,000 containers and 50,000 container rows",
       edits.Fill("container", 1, 5000, "pid", 1000) +
           edits.Fill("item_to_container", 0, 50000, "physical_order", 10),
       false},
      {"20,000 containers and 200,000 container rows",
       edits.Fill("container", 1, 20000, "pid", 1000) +
           edits.Fill("item_to_container", 0, 200000, "physical_order", 10),
       false},
      {"a chain of 20,000 nested containers", chain, false},
      {"a chain of 40,000 nested containers", longChain, false},
      {"50,000 containers under one parent", star, false},
  };
  if (!edits.SeedsTakeEffect(seeds)) return 1;
  TFakeLyDevice device;
  const int result = fuzz::Main(argc, argv, "libraryitdb", std::move(seeds), [&](const std::string& AInput) {
    edits.Apply(AInput);
    device.AddFile(kLibrary, ReadFile(library));
    device.AddFile(kLocations, ReadFile(locations));
    device.AddFile(kDynamic, ReadFile(dynamic));
    auto log = std::make_shared<TRecordingDebugLog>();
    device.SetMusicDatabase(std::make_unique<TLyMusicDatabase>(log, nullptr, nullptr));
    TLibraryItdbLoader(&device, log)
        .Load(kLibrary, kLocations, kDynamic, nullptr,
              [](const std::string& ALocation) { return "/" + ALocation; });
    if (AInput == chain || AInput == longChain || AInput == star) {
      TLyPlaylistList& playlists = *device.GetMusicDatabase()->Playlists();
      // Each chain's first names container 999, which is not there: the others and Child are
      // linked, below Library; every container of the star and Child are Library's children.
      const int count = AInput == chain ? 20000 : AInput == longChain ? 40000 : 50001;
      if (playlists.ExtractedCount() != count) fuzz::Fail("the containers are not nested whole");
      if (AInput == star && playlists.Master()->SubPlaylists()->GetCount() != count)
        fuzz::Fail("the star's containers are not below Library");
    }
  });
  platform::Files::RemoveTree(folder);
  return result;
}
