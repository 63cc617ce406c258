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
  std::vector<int64_t> pids;
  for (const TMediaLibraryContainer& c : containers) pids.push_back(c.Pid);
  reader->LoadContainerItems(pids);
  std::size_t count = 0;
  reader->ForEachItem([&](TMediaLibraryItem&) { ++count; });
}

constexpr char kDatabase[] = "/iTunes_Control/iTunes/MediaLibrary.sqlitedb";

class TLoader : public TMediaLibraryLoader {
 public:
  TLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ALog, int AMajor = 9)
      : TMediaLibraryLoader(ADevice, std::move(ALog)), fMajor(AMajor) {}

 protected:
  std::unique_ptr<TMediaLibraryBase> CreateMediaLibraryLoader(const std::string& AFilename) override {
    return CreateMediaLibraryForProductVersion(fMajor, 0, AFilename);
  }
  std::string BuildAndTranslateLocation(const std::string& ABase, const std::string& ALocation) override {
    return "/" + ABase + "/" + ALocation;
  }

 private:
  int fMajor;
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
  // The lists of 5,000 containers in Folder without the index on their container (once a scan of
  // the table per container: 55 s), and, in the blob generation, the table of lists without its
  // key, 45,000 lists of no container before theirs (once a scan of them per container). Made
  // once by statements of their own after the seeds' edits, which only set them apart.
  const std::string unindexedRows = edits.DropIndexes(1);
  const std::string keylessBlobs =
      edits.DropIndexes(0) + edits.Set("container", 0, "name", E::Text("keyless"));
  seeds.push_back({"5,000 containers x 200,000 rows without the index", unindexedRows, false});
  seeds.push_back({"5,000 containers x 50,000 lists without the key", keylessBlobs, false});
  if (!edits.SeedsTakeEffect(seeds)) return 1;
  // Containers 503 to 5502, copies of Smart (in Folder), with rows naming them in turn.
  constexpr char kCopies[] =
      "CREATE TEMP TABLE copy AS SELECT * FROM container WHERE container_pid = 501;"
      "UPDATE temp.copy SET container_pid = NULL;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
      "INSERT INTO container SELECT copy.* FROM n, temp.copy;";
  const std::string unindexedSql =
      std::string(kCopies) +
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199999) "
      "INSERT INTO container_item (container_pid, item_pid, position) "
      "SELECT 503 + i % 5000, 1001, 200000 - i FROM n;";
  const std::string keylessSql =
      std::string(kCopies) +
      "CREATE TABLE lists (container_pid INTEGER, item_pid_data BLOB);"
      "INSERT INTO lists SELECT * FROM container_items;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 44999) "
      "INSERT INTO lists SELECT 1000000 + i, x'E903000000000000' FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
      "INSERT INTO lists SELECT 503 + i, x'E903000000000000EA03000000000000' FROM n;"
      "DROP TABLE container_items; ALTER TABLE lists RENAME TO container_items;";
  // Made once, before the timed cases: the files are what is read, not their making.
  edits.Apply(unindexedRows);
  edits.Exec(1, unindexedSql);
  const std::string unindexedFile = ReadFile(rows);
  edits.Apply(keylessBlobs);
  edits.Exec(0, keylessSql);
  const std::string keylessFile = ReadFile(blobs);
  TFakeLyDevice device;
  const int result = fuzz::Main(argc, argv, "medialibrary", std::move(seeds), [&](const std::string& AInput) {
    edits.Apply(AInput);
    const bool lists = AInput == unindexedRows || AInput == keylessBlobs;
    const bool costly = AInput == chain || AInput == star || lists;
    // Both readers run even when the first refuses its file.
    try {
      if (!costly) Read(9, blobs);
    } catch (const std::exception&) {
    }
    if (!costly) Read(10, rows);
    const bool rows10 = AInput == unindexedRows;
    device.AddFile(kDatabase, rows10 ? unindexedFile : lists ? keylessFile : ReadFile(blobs));
    auto log = std::make_shared<TRecordingDebugLog>();
    device.SetMusicDatabase(std::make_unique<TLyMusicDatabase>(log, nullptr, nullptr));
    TLoader(&device, log, rows10 ? 10 : 9).Load(kDatabase, nullptr);  // logs, never raises
    if (lists) {
      // Folder holds its children's entries of a track there is (1001): 40 each, or 1 of a list of
      // two in the blob generation, and Smart's one.
      const TLyPlaylist* folder = nullptr;
      for (const TLyPlaylist* playlist : *device.GetMusicDatabase()->Playlists())
        if (playlist->Name() == "Folder") folder = playlist;
      if (!folder || folder->Items()->GetCount() != (rows10 ? 200001 : 5001)) {
        const auto errors = log->Exceptions();
        fuzz::Fail("the containers' entries are not all read (" +
                   std::to_string(folder ? folder->Items()->GetCount() : -1) + ")" +
                   (errors.empty() ? "" : ": " + errors[0]));
      }
    } else if (costly) {
      // The chain's first names container 999, which is not there: it and Folder stay on top.
      const int nested = device.GetMusicDatabase()->Playlists()->ExtractedCount();
      if (nested != (AInput == chain ? 20000 : 5001)) fuzz::Fail("the containers are not nested whole");
    }
  });
  platform::Files::RemoveTree(folder);
  return result;
}
