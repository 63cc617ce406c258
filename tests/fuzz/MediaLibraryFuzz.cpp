// MediaLibrary.sqlitedb with hostile rows: the readers of the blob-list generation (iOS 9) and of
// the row-list generation (iOS 10) over fixture databases edited case by case.

#include "FuzzHarness.h"
#include "SqliteRowEdits.h"
#include "platform/RemoveTree.h"
#include "platform/TempFiles.h"
#include "readers/music/MediaLibraryLoader.h"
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
  for (auto load : {&TMediaLibraryBase::LoadGenres, &TMediaLibraryBase::LoadArtists, &TMediaLibraryBase::LoadAlbums,
                    &TMediaLibraryBase::LoadComposers, &TMediaLibraryBase::LoadBaseLocations,
                    &TMediaLibraryBase::LoadLocationKinds}) {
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
      {"copied rows, no indexes", edits.DropIndexes(1) + edits.CopyRow("container_item", 0) +
                                      edits.CopyRow("container_item", 0)},
      {"cut", E::Cut(0, 180) + E::Cut(1, 100)},
  };
  if (!edits.SeedsTakeEffect(seeds)) return 1;
  const int result = fuzz::Main(argc, argv, "medialibrary", std::move(seeds), [&](const std::string& AInput) {
    edits.Apply(AInput);
    // Both readers run even when the first refuses its file.
    try {
      Read(9, blobs);
    } catch (const std::exception&) {
    }
    Read(10, rows);
  });
  platform::Files::RemoveTree(folder);
  return result;
}
