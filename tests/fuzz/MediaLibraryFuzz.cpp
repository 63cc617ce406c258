// MediaLibrary.sqlitedb with hostile rows: the readers of the blob-list generation (iOS 9) and of
// the row-list generation (iOS 10) over fixture databases edited case by case, and the loader
// over the first, from the file on a device to the music database.

#include <fstream>
#include <iterator>

#include "FuzzHarness.h"
#include "SqliteRowEdits.h"
#include "model/LyMusicDatabase.h"
#include "platform/RemoveTree.h"
#include "platform/TempFiles.h"
#include "readers/music/MediaLibraryLoader.h"
#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"
#include "tests/readers/fixtures/MediaLibraryBuilder.h"

namespace {

using fixtures::TMediaLibraryGeneration;

void Write(TMediaLibraryGeneration AGeneration, const std::string& AFile) {
  fixtures::SampleMediaLibrary(AGeneration).Write(AFile);
}

void Read(int AMajor, const std::string& AFile) {
  std::unique_ptr<TMediaLibraryBase> reader = CreateMediaLibraryForProductVersion(AMajor, 0, AFile);
  TMediaLibraryDictionary names;
  // Each dictionary on its own: one that refuses a duplicate id leaves the others to be read.
  for (auto load : {&TMediaLibraryBase::LoadGenres, &TMediaLibraryBase::LoadArtists,
                    &TMediaLibraryBase::LoadAlbums, &TMediaLibraryBase::LoadComposers,
                    &TMediaLibraryBase::LoadBaseLocations, &TMediaLibraryBase::LoadLocationKinds}) {
    names.Clear();
    try {
      (reader.get()->*load)(names);
    } catch (const std::exception&) {
    }
  }
  std::vector<TMediaLibraryContainer> containers;
  reader->LoadContainers(containers);
  reader->LoadPrimaryContainerId();
  std::vector<int64_t> items;
  for (const TMediaLibraryContainer& c : containers) reader->LoadContainerItems(items, c.Pid);
  std::size_t count = 0;
  reader->ForEachItem([&](TMediaLibraryItem&) { ++count; });
}

constexpr char kDatabase[] = "/iTunes_Control/iTunes/MediaLibrary.sqlitedb";

class TLoader : public TMediaLibraryLoader {
 public:
  using TMediaLibraryLoader::TMediaLibraryLoader;

 protected:
  std::unique_ptr<TMediaLibraryBase> CreateMediaLibraryLoader(const std::string& AFilename) override {
    return CreateMediaLibraryForProductVersion(9, 0, AFilename);
  }
  std::string BuildAndTranslateLocation(const std::string& ABase, const std::string& ALocation) override {
    return "/" + ABase + "/" + ALocation;
  }
};

std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = platform::Temp::CreateTempFolder("fuzzmedialib");
  const std::string blobs = folder + "blobs.sqlitedb", rows = folder + "rows.sqlitedb";
  Write(TMediaLibraryGeneration::iOS9, blobs);
  Write(TMediaLibraryGeneration::iOS10, rows);
  fuzz::TSqliteRowEdits edits({blobs, rows});
  using E = fuzz::TSqliteRowEdits;

  std::vector<fuzz::TSeed> seeds = {
      {"as written", ""},
      {"a pid list of odd length", edits.Set("container_items", 0, "item_pid_data", E::Blob("\x01\x02\x03"))},
      {"a pid list of 1 MiB", edits.Set("container_items", 1, "item_pid_data", E::LongBlob(255))},
      {"pid lists that name nothing", edits.Patch("container_items", 0, "item_pid_data", 0, 6, false) +
                                          edits.SetColumn("container_item", "item_pid", E::Edge(7)) +
                                          edits.SetColumn("container_item", "position", E::Edge(1))},
      {"wrong types and NULLs", edits.Set("item_extra", 0, "title", E::Blob("\xFF")) +
                                    edits.SetColumn("item", "base_location_id", E::Text("x")) +
                                    edits.SetColumn("item_stats", "user_rating", E::Real(0)) +
                                    edits.Set("container", 0, "name", E::Null())},
      {"folders in a loop", edits.Set("container", 0, "parent_pid", E::Int(502)) +
                                edits.Set("container", 2, "parent_pid", E::Int(500)) +
                                edits.Set("container", 1, "parent_pid", E::Int(501))},
      {"copied rows, no indexes",
       edits.DropIndexes(1) + edits.CopyRow("container_item", 0) + edits.CopyRow("container_item", 0)},
      {"cut", E::Cut(0, 180) + E::Cut(1, 100)},
  };
  // The costly shapes, run once each and by the loader only: it nested playlists with a walk up
  // the parents for each link, and took each nested playlist out of the list with a search of it.
  // Containers 1000 and up, copies of Smart: each the child of the one before, or all in Folder
  // (whose entries the blob generation reads with a statement per container: fewer of them).
  const std::string chain = edits.Fill("container", 1, 20000, "container_pid", 1000, "parent_pid");
  const std::string star = edits.Fill("container", 1, 5000, "container_pid", 1000);
  seeds.push_back({"a chain of 20,000 nested containers", chain, false});
  seeds.push_back({"5,000 containers in one folder", star, false});
  if (!edits.SeedsTakeEffect(seeds)) return 1;
  TFakeLyDevice device;
  const int result = fuzz::Main(argc, argv, "medialibrary", std::move(seeds), [&](const std::string& AInput) {
    edits.Apply(AInput);
    const bool costly = AInput == chain || AInput == star;
    // Both readers run even when the first refuses its file.
    try {
      if (!costly) Read(9, blobs);
    } catch (const std::exception&) {
    }
    if (!costly) Read(10, rows);
    device.AddFile(kDatabase, ReadFile(blobs));
    auto log = std::make_shared<TRecordingDebugLog>();
    device.SetMusicDatabase(std::make_unique<TLyMusicDatabase>(log, nullptr, nullptr));
    TLoader(&device, log).Load(kDatabase, nullptr);  // logs, never raises
    if (costly) {
      // The chain's first names container 999, which is not there: it and Folder stay on top.
      const int nested = device.GetMusicDatabase()->Playlists()->ExtractedCount();
      if (nested != (AInput == chain ? 20000 : 5001)) fuzz::Fail("the containers are not nested whole");
    }
  });
  platform::Files::RemoveTree(folder);
  return result;
}
