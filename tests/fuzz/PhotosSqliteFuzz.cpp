// Photos.sqlite with hostile rows: the readers of an iOS 8.4 and an iOS 17 library over fixture
// databases edited case by case.

#include <fstream>
#include <iterator>

#include "FuzzHarness.h"
#include "SqliteRowEdits.h"
#include "platform/RemoveTree.h"
#include "platform/TempFiles.h"
#include "readers/photos/PhotosSqlite.h"
#include "tests/readers/fixtures/PhotosSqliteBuilder.h"

namespace {

// Both fixtures get the same rows and differ only in generation. The third asset leaves its last
// field empty, and member {10, 99} names an asset that is not among the three.
void Write(const fixtures::TPhotosSqliteGeneration& AGeneration, const std::string& AFile) {
  fixtures::TPhotosSqliteBuilder b;
  b.Generation = AGeneration;
  b.Assets = {{3, "DCIM/100APPLE", "IMG_0003.JPG", "IMG_0003.JPG"},
              {1, "DCIM/100APPLE", "IMG_0001.HEIC", "IMG_0001.HEIC"},
              {4, "DCIM/100APPLE", "IMG_0004.JPG", std::nullopt}};
  b.Albums = {{10, "Holiday", 2}, {11, "Camera Roll", 1000}, {12, "Shared", 1550}};
  b.Members = {{10, 3}, {10, 1}, {10, 99}, {11, 4}, {12, 3}};
  b.Write(AFile);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = platform::Temp::CreateTempFolder("fuzzphotos");
  const std::string older = folder + "older.sqlite", newer = folder + "newer.sqlite";
  // The first database is read below as iOS 8.4 and the second as iOS 17.0, so the order of the
  // paths matters.
  Write({"ZGENERICASSET", true, 17, 24}, older);
  Write({"ZASSET", false, 28, 3}, newer);
  // Index 0 of the edits is the older file and 1 the newer, as the Cut and Exec calls below rely
  // on.
  fuzz::TSqliteRowEdits edits({older, newer});
  using E = fuzz::TSqliteRowEdits;

  std::vector<fuzz::TSeed> seeds = {
      {"as written", ""},
      {"wrong types and NULLs", edits.Set("ZGENERICASSET", 0, "ZFILENAME", E::Null()) +
                                    edits.Set("ZGENERICASSET", 1, "ZDIRECTORY", E::Blob("\xC0\xAF..")) +
                                    edits.Set("ZASSET", 0, "ZFILENAME", E::Edge(7)) +
                                    edits.SetColumn("ZGENERICALBUM", "ZKIND", E::Real(0))},
      {"ids that name nothing", edits.SetColumn("ZADDITIONALASSETATTRIBUTES", "ZASSET", E::Edge(7)) +
                                    edits.Set("Z_28ASSETS", 0, "Z_3ASSETS", E::Edge(6)) +
                                    edits.Set("Z_17ASSETS", 0, "Z_17ALBUMS", E::Edge(1))},
      {"long names", edits.Set("ZGENERICALBUM", 0, "ZTITLE", E::LongText(255)) +
                         edits.Set("ZADDITIONALASSETATTRIBUTES", 0, "ZORIGINALPATH", E::LongText(31))},
      {"copied rows", edits.CopyRow("ZGENERICALBUM", 0) + edits.CopyRow("ZADDITIONALASSETATTRIBUTES", 0) +
                          edits.DeleteRow("ZASSET", 1)},
      {"cut", E::Cut(0, 100) + E::Cut(1, 200)},
  };
  // 5,000 albums whose 100,000 members are in a join table without its key (once a scan of the
  // table per album: 17 s). Made once by statements of its own after the seed's edit, which only
  // sets it apart.
  const std::string keyless = edits.Set("ZASSET", 0, "ZDIRECTORY", E::Text("DCIM/100APPLE"));
  seeds.push_back({"5,000 albums x 100,000 members without the key", keyless, false});
  // If any seed would leave the databases unchanged, the program ends with 1 before a single case
  // runs.
  if (!edits.SeedsTakeEffect(seeds)) return 1;
  // Made once, before the timed cases: the file is what is read, not its making.
  edits.Apply(keyless);
  // Builds the keyless table in the newer file. It adds albums 1001 to 6000 and copies the written
  // members into a table with no key. It then adds 100,000 rows pairing album 1001 + i % 5000 with
  // asset 100000 - i, which gives each new album 20 members. For example, i = 0 gives album 1001
  // and asset 100000, and i = 5000 gives album 1001 and asset 95000. The copy then takes the join
  // table's name.
  edits.Exec(1,
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
             "INSERT INTO ZGENERICALBUM (Z_PK, ZKIND, ZTITLE) SELECT 1000 + i, 2, 'Album ' || i FROM n;"
             "CREATE TABLE members (Z_28ALBUMS INTEGER, Z_3ASSETS INTEGER);"
             "INSERT INTO members SELECT Z_28ALBUMS, Z_3ASSETS FROM Z_28ASSETS;"
             "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
             "INSERT INTO members SELECT 1001 + i % 5000, 100000 - i FROM n;"
             "DROP TABLE Z_28ASSETS; ALTER TABLE members RENAME TO Z_28ASSETS;");
  // The built file's bytes are kept so that each run of that case can restore them after Apply has
  // rewritten the file.
  std::string keylessFile;
  {
    std::ifstream in(newer, std::ios::binary);
    keylessFile.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const int result = fuzz::Main(argc, argv, "photossqlite", std::move(seeds), [&](const std::string& AInput) {
    edits.Apply(AInput);
    if (AInput == keyless) {
      std::ofstream(newer, std::ios::binary | std::ios::trunc) << keylessFile;
      TPhotos data;
      CreatePhotosDbForProductVersion(17, 0, newer)->Load(data);
      // Only the added albums have ids above 1000, so their members must total exactly the 100,000
      // rows inserted.
      std::size_t members = 0;
      for (const auto& album : data.GenericAlbums())
        if (album->Id() > 1000) members += album->Items().size();
      if (members != 100000) fuzz::Fail("the albums' members are not all read");
      return;
    }
    for (const auto& [major, minor, file] : {std::tuple{8, 4, older}, std::tuple{17, 0, newer}}) {
      // Exceptions are caught and dropped, so a reader refusing a damaged file passes; only a
      // failure the harness detects counts.
      try {
        TPhotos data;
        CreatePhotosDbForProductVersion(major, minor, file)->Load(data);
      } catch (const std::exception&) {
      }
    }
  });
  // The folder holding both databases is removed only after the run ends, and the result of the
  // run is returned.
  platform::Files::RemoveTree(folder);
  return result;
}
