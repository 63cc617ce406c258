// Photos.sqlite: the reader of each iOS generation over fixtures written from the test's own
// table of schema differences, the loader's companions and clean-up, and the photos and albums
// it builds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "model/LyPhotoDatabase.h"
#include "readers/ReaderTestSupport.h"
#include "readers/fixtures/PhotosSqliteBuilder.h"
#include "readers/photos/PhotoCachers.h"
#include "readers/photos/PhotosSqlite.h"
#include "sqlite/SQLite3.h"

namespace {

using fixtures::TPhotosSqliteBuilder;
using fixtures::TPhotosSqliteGeneration;

constexpr char kPhotosSqlitePath[] = "/PhotoData/Photos.sqlite";

// The generations as the device databases have them: asset table, ZORIGINALPATH, join table
// number, asset column number, album kinds read, "All Photos", blank titles renamed.
struct TGenerationRow {
  int Major;
  int Minor;
  TPhotosSqliteGeneration Schema;
  std::set<int64_t> Kinds;
  bool AllPhotos;
  bool Untitled;
};

void PrintTo(const TGenerationRow& ARow, std::ostream* AOut) {
  *AOut << "iOS " << ARow.Major << "." << ARow.Minor;
}

const TGenerationRow kGenerations[] = {
    {5, 1, {"ZGENERICASSET", true, 6, 11}, {1000, 1550}, false, false},
    {6, 0, {"ZGENERICASSET", true, 8, 14}, {1000, 1550}, false, false},
    {7, 1, {"ZGENERICASSET", true, 11, 17}, {1000, 1550}, false, false},
    {8, 3, {"ZGENERICASSET", true, 16, 23}, {1000, 1550}, false, false},
    {8, 4, {"ZGENERICASSET", true, 17, 24}, {1000, 1550}, false, false},
    {10, 0, {"ZGENERICASSET", false, 15, 22}, {2}, true, false},
    {11, 0, {"ZGENERICASSET", false, 20, 27}, {2}, true, false},
    {12, 0, {"ZGENERICASSET", false, 23, 30}, {2}, true, false},
    {15, 0, {"ZGENERICASSET", false, 26, 34}, {2}, true, false},
    {17, 0, {"ZASSET", false, 28, 3}, {1000, 1550, 2}, true, true},
};

// A library with every case the readers tell apart: assets out of key order, a HEIC original,
// a dotted name, an asset without additional attributes, a join row without an asset, albums of
// each kind including a blank title.
TPhotosSqliteBuilder Library(const TPhotosSqliteGeneration& ASchema) {
  TPhotosSqliteBuilder b;
  b.Generation = ASchema;
  b.Assets = {
      {3, "DCIM/100APPLE", "IMG_0003.JPG", "IMG_0003.JPG"},
      {1, "DCIM/100APPLE", "IMG_0001.HEIC", "IMG_0001.HEIC"},
      {2, "DCIM/101APPLE", "IMG_0002.PNG", "My.Photo.png"},
      {4, "DCIM/100APPLE", "IMG_0004.JPG", std::nullopt},
  };
  b.Albums = {
      {10, "Holiday", 2}, {11, "Camera Roll Title", 1000}, {12, "Shared", 1550}, {13, "   ", 2},
      {14, "Smart", 3},
  };
  b.Members = {{10, 3}, {10, 1}, {10, 99}, {10, 4}, {11, 2}, {11, 1}, {12, 3}, {13, 2}, {14, 1}};
  return b;
}

// The loader with the version table of the iOS loader, keeping the name of its copy.
class TTestPhotosSqliteLoader : public TPhotosSqliteLoader {
 public:
  TTestPhotosSqliteLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ALog, int AMajor, int AMinor)
      : TPhotosSqliteLoader(ADevice, std::move(ALog)), fMajor(AMajor), fMinor(AMinor) {}

  std::string fCopy;
  bool fWalBesideCopy = false;
  const TPhotosDbSchema* fSchema = nullptr;

 protected:
  std::unique_ptr<TPhotosDb> CreatePhotosSqliteLoader(const std::string& AFilename) override {
    fCopy = AFilename;
    fWalBesideCopy = std::filesystem::exists(AFilename + "-wal");
    auto reader = CreatePhotosDbForProductVersion(fMajor, fMinor, AFilename);
    if (auto* schemaReader = dynamic_cast<TPhotosDbSchemaReader*>(reader.get()))
      fSchema = &schemaReader->Schema();
    return reader;
  }

 private:
  int fMajor;
  int fMinor;
};

struct TPhotoDevice {
  TPhotoDevice() : Log(std::make_shared<TRecordingDebugLog>()), Device(std::make_unique<TFakeLyDevice>()) {
    Device->SetPhotoDatabase(std::make_unique<TLyPhotoDatabase>(Log, nullptr, nullptr));
  }
  TLyPhotoDatabase& Photos() const { return *Device->GetPhotoDatabase(); }
  void Put(const std::string& ALocalFile, bool ACompanions = true) const {
    Device->AddFile(kPhotosSqlitePath, readertests::ReadBytes(ALocalFile));
    if (!ACompanions) return;
    for (const char* suffix : {"-wal", "-shm"})
      if (std::filesystem::exists(ALocalFile + suffix))
        Device->AddFile(std::string(kPhotosSqlitePath) + suffix, readertests::ReadBytes(ALocalFile + suffix));
  }
  TTestPhotosSqliteLoader Load(int AMajor, int AMinor) const {
    TTestPhotosSqliteLoader loader(Device.get(), Log, AMajor, AMinor);
    loader.Load(kPhotosSqlitePath, std::make_shared<TRecordingProgress>());
    return loader;
  }

  std::shared_ptr<TRecordingDebugLog> Log;
  std::unique_ptr<TFakeLyDevice> Device;
};

void ExpectNoCopiesLeft(const std::string& ACopy) {
  ASSERT_FALSE(ACopy.empty());
  EXPECT_FALSE(std::filesystem::exists(ACopy));
  for (const char* suffix : kPhotosSqliteCompanions)
    EXPECT_FALSE(std::filesystem::exists(ACopy + suffix)) << suffix;
}

std::vector<int64_t> ItemIds(const TLyPhotoAlbum& AAlbum) {
  std::vector<int64_t> ids;
  for (const TLyPhotoAlbumItem* item : AAlbum.Items()) ids.push_back(item->Image()->Id());
  return ids;
}

std::string WriteLibrary(const TPhotosSqliteBuilder& ABuilder) {
  const std::string file = platform::Temp::CreateTempFile(".sqlite", "fixture");
  ABuilder.Write(file);
  return file;
}

class PhotosSqliteGenerationTest : public ::testing::TestWithParam<TGenerationRow> {};

TEST_P(PhotosSqliteGenerationTest, ReadsPhotosAndAlbumsOfItsGeneration) {
  const TGenerationRow& row = GetParam();
  TPhotoDevice device;
  // A camera roll loaded from the camera folder before: kind-1000 items join it.
  TLyPhotoAlbum* cameraRoll = device.Photos().Albums().GetCameraRollAlbum();
  const std::string file = WriteLibrary(Library(row.Schema));
  device.Put(file);
  std::remove(file.c_str());

  const TTestPhotosSqliteLoader loader = device.Load(row.Major, row.Minor);

  // Photos in ascending key order, named by their original name without the extension; an
  // asset without additional attributes is no photo.
  std::vector<int64_t> ids;
  for (const TLyPhoto* photo : device.Photos().Images()) {
    ids.push_back(photo->Id());
    EXPECT_EQ(photo->NativeDatabaseId(), photo->Id());
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(readertests::Names(device.Photos().Images()),
            (std::vector<std::string>{"IMG_0001", "My.Photo", "IMG_0003"}));

  // Albums: "All Photos" first, then the selected kinds by title; kind 1000 goes into the one
  // camera roll (which keeps its name).
  std::vector<std::string> expected{"Camera Roll"};
  if (row.AllPhotos) expected.push_back("All Photos");
  std::map<std::string, std::vector<int64_t>> items;
  if (row.AllPhotos) items["All Photos"] = {1, 2, 3};
  if (row.Kinds.count(2)) {
    expected.push_back(row.Untitled ? "Untitled" : "   ");
    items[expected.back()] = {2};
  }
  if (row.Kinds.count(2)) {
    expected.push_back("Holiday");
    items["Holiday"] = {1, 3};  // the join table's key order
  }
  if (row.Kinds.count(1550)) {
    expected.push_back("Shared");
    items["Shared"] = {3};
  }
  items["Camera Roll"] = row.Kinds.count(1000) ? std::vector<int64_t>{1, 2} : std::vector<int64_t>{};
  // Titles sort "   " < "Camera Roll Title" < "Holiday" < "Shared", which gives the order above.
  EXPECT_EQ(readertests::Names(device.Photos().Albums()), expected);
  if (row.AllPhotos) {
    EXPECT_EQ(device.Photos().Albums().GetItems(1)->Id(), -1);
  }
  for (const TLyPhotoAlbum* album : device.Photos().Albums()) {
    const auto want = items.find(album->Name());
    ASSERT_NE(want, items.end()) << album->Name();
    EXPECT_EQ(ItemIds(*album), want->second) << album->Name();
  }
  EXPECT_EQ(device.Photos().Albums().GetCameraRollAlbum(), cameraRoll);
  ExpectNoCopiesLeft(loader.fCopy);
  EXPECT_EQ(device.Device->MountedPath(), "");
}

INSTANTIATE_TEST_SUITE_P(Generations, PhotosSqliteGenerationTest, ::testing::ValuesIn(kGenerations),
                         [](const ::testing::TestParamInfo<TGenerationRow>& AInfo) {
                           return "iOS" + std::to_string(AInfo.param.Major) + "_" +
                                  std::to_string(AInfo.param.Minor);
                         });

TEST(PhotosSqliteReaderTest, VersionChoosesTheReader) {
  struct TCase {
    int Major, Minor;
    const TPhotosDbSchema* Schema;
  };
  const TCase cases[] = {
      {4, 3, nullptr},
      {5, 1, &TPhotosDbiOS5::kSchema},
      {6, 1, &TPhotosDbiOS6::kSchema},
      {7, 0, &TPhotosDbiOS7::kSchema},
      {8, 3, &TPhotosDbiOS8::kSchema},
      {8, 4, &TPhotosDbiOS8_4::kSchema},
      {9, 3, &TPhotosDbiOS9::kSchema},
      {10, 2, &TPhotosDbiOS9::kSchema},
      {11, 4, &TPhotosDbiOS11::kSchema},
      {12, 5, &TPhotosDbiOS12::kSchema},
      {14, 0, &TPhotosDbiOS13::kSchema},
      {15, 7, &TPhotosDbiOS13::kSchema},
      {16, 5, &TPhotosDbiOS16_5::kSchema},
      {17, 0, &TPhotosDbiOS16_5::kSchema},
      {18, 0, nullptr},
  };
  for (const TCase& c : cases) {
    auto reader = CreatePhotosDbForProductVersion(c.Major, c.Minor, "unused.sqlite");
    auto* schemaReader = dynamic_cast<TPhotosDbSchemaReader*>(reader.get());
    EXPECT_EQ(schemaReader ? &schemaReader->Schema() : nullptr, c.Schema) << c.Major << "." << c.Minor;
  }
}

// Every album's members come from one statement, in the order of the join table's key (album,
// asset) as a statement per album read them, and in that order still when the table has lost its
// key: 100 albums whose 3,000 members were written interleaved and out of order.
TEST(PhotosSqliteReaderTest, OneStatementReadsEveryAlbumsMembersInKeyOrder) {
  TPhotosSqliteBuilder b;
  b.Generation = {"ZASSET", false, 28, 3};
  // Member i: album 10 + (i * 37) % 100, asset 1 + (i * 7919) % 4001, written in the order of i.
  std::map<int64_t, std::vector<int64_t>> expected;
  for (int64_t i = 0; i < 3000; ++i) expected[10 + (i * 37) % 100].push_back(1 + (i * 7919) % 4001);
  for (auto& [album, assets] : expected) std::sort(assets.begin(), assets.end());
  for (const bool keyed : {true, false}) {
    SCOPED_TRACE(keyed ? "with the key" : "without the key");
    const std::string file = WriteLibrary(b);
    {
      TSQLiteDatabase db;
      db.Connect(file, false);
      TSQLiteQuery query(&db);
      query.ExecSQL(
          "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 109) "
          "INSERT INTO ZGENERICALBUM (Z_PK, ZKIND, ZTITLE) SELECT i, 2, 'A' || i FROM n;");
      if (!keyed) {
        query.ExecSQL("DROP TABLE Z_28ASSETS;");
        query.ExecSQL("CREATE TABLE Z_28ASSETS (Z_28ALBUMS INTEGER, Z_3ASSETS INTEGER);");
      }
      query.ExecSQL(
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
          "INSERT INTO Z_28ASSETS SELECT 10 + (i * 37) % 100, 1 + (i * 7919) % 4001 FROM n;");
      db.Disconnect();
    }
    auto reader = CreatePhotosDbForProductVersion(17, 0, file);
    TPhotos data;
    reader->Load(data);
    EXPECT_EQ(reader->StatementsRun(), 3u);  // assets, albums, and the members of all
    std::size_t albums = 0;
    for (const auto& album : data.GenericAlbums()) {
      if (album->Id() < 10) continue;  // "All Photos"
      ++albums;
      EXPECT_EQ(album->Items(), expected[album->Id()]) << album->Name();
    }
    EXPECT_EQ(albums, 100u);
    reader.reset();
    std::remove(file.c_str());
  }
}

TEST(PhotosSqliteLoaderTest, AVersionWithoutReaderStillFetchesAndDeletesTheFiles) {
  TPhotoDevice device;
  const std::string file = WriteLibrary(Library(kGenerations[9].Schema));
  device.Put(file);
  std::remove(file.c_str());
  const TTestPhotosSqliteLoader loader = device.Load(18, 0);
  EXPECT_EQ(loader.fSchema, nullptr);
  EXPECT_EQ(device.Photos().Images().GetCount(), 0);
  EXPECT_EQ(device.Photos().Albums().GetCount(), 0);
  ExpectNoCopiesLeft(loader.fCopy);
}

TEST(PhotosSqliteLoaderTest, ReadsRowsOnlyInTheLogAndNeverAStaleLog) {
  const TPhotosSqliteBuilder library = Library(kGenerations[6].Schema);
  const std::string source = platform::Temp::CreateTempFile(".sqlite", "fixture");
  const std::string copy = platform::Temp::CreateTempFile(".sqlite", "fixture");
  library.Write(source, 2, copy);  // assets 2 and 4 only in the log

  TPhotoDevice withLog;
  withLog.Put(copy);
  TTestPhotosSqliteLoader loader = withLog.Load(11, 0);
  EXPECT_TRUE(loader.fWalBesideCopy);
  EXPECT_EQ(withLog.Photos().Images().GetCount(), 3);
  ExpectNoCopiesLeft(loader.fCopy);

  // The device has no "-wal": none stands beside the local copy, and the log's rows are absent.
  TPhotoDevice withoutLog;
  withoutLog.Put(copy, false);
  loader = withoutLog.Load(11, 0);
  EXPECT_FALSE(loader.fWalBesideCopy);
  EXPECT_EQ(readertests::Names(withoutLog.Photos().Images()),
            (std::vector<std::string>{"IMG_0001", "IMG_0003"}));
  ExpectNoCopiesLeft(loader.fCopy);
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((copy + suffix).c_str());
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((source + suffix).c_str());
}

TEST(PhotosSqliteLoaderTest, FailuresRaiseAndLeaveNoCopies) {
  // The wrong generation's reader finds no join table.
  TPhotoDevice device;
  const std::string file = WriteLibrary(Library(kGenerations[0].Schema));
  device.Put(file);
  std::remove(file.c_str());
  TTestPhotosSqliteLoader loader(device.Device.get(), device.Log, 13, 0);
  EXPECT_THROW(loader.Load(kPhotosSqlitePath, nullptr), std::exception);
  ExpectNoCopiesLeft(loader.fCopy);

  // No database on the device at all.
  TPhotoDevice empty;
  TTestPhotosSqliteLoader missing(empty.Device.get(), empty.Log, 13, 0);
  EXPECT_THROW(missing.Load(kPhotosSqlitePath, nullptr), std::exception);
  const auto leftOver = readertests::TempFiles();
  EXPECT_TRUE(std::none_of(leftOver.begin(), leftOver.end(),
                           [](const std::string& AName) { return AName.rfind("Photos", 0) == 0; }));
}

TEST(PhotosSqliteLoaderTest, EachPhotoCachesItsAssetFromTheMediaRoot) {
  TPhotoDevice device;
  const std::string file = WriteLibrary(Library(kGenerations[8].Schema));
  device.Put(file);
  std::remove(file.c_str());
  device.Device->AddFile("/DCIM/100APPLE/IMG_0003.JPG", "jpeg bytes");
  device.Load(15, 0);
  TLyPhoto* photo = device.Photos().Images().GetItemsById(3);
  device.Device->MountPath("com.example.app");  // an application's container was current
  ASSERT_TRUE(photo->CacheImage());
  EXPECT_EQ(device.Device->MountedPath(), "");
  EXPECT_EQ(readertests::ReadBytes(photo->GetFilename()), "jpeg bytes");
  EXPECT_TRUE(photo->GetFilename().ends_with(".JPG"));
  // A missing file is the photo's caching error, not an exception.
  TLyPhoto* absent = device.Photos().Images().GetItemsById(2);
  EXPECT_FALSE(absent->CacheImage());
  EXPECT_TRUE(absent->CacheError());
  const std::string cached = photo->GetFilename();
  device.Photos().Clear();
  EXPECT_FALSE(std::filesystem::exists(cached));  // the cacher went with its photo
}

}  // namespace
