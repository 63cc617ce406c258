// The Library.itdb set read into records: items from three files, containers with their items
// and parents, the primary container, and rows that refer to what is not there.

#include <gtest/gtest.h>

#include <string>

#include "platform/TempFiles.h"
#include "readers/UnitCode_LibraryItdb.h"
#include "readers/fixtures/LibraryItdbBuilder.h"

using fixtures::TLibraryItdbBuilder;

namespace {

// Builds one Library.itdb set with two items, three containers and two primary-container rows;
// tests may change fBuilder before calling Load.
class LibraryItdbDbTest : public ::testing::Test {
 protected:
  // Also called again by hand in the failure test. Each call reassigns the builder's lists, so
  // changes do not pile up.
  void SetUp() override {
    // A new temporary folder on each call, so a repeated SetUp writes elsewhere.
    const std::string folder = platform::Temp::CreateTempFolder();
    fLibrary = folder + "Library.itdb";
    fLocations = folder + "Locations.itdb";
    fDynamic = folder + "Dynamic.itdb";

    fBuilder.LocationKinds = {{1, "MPEG audio file"}, {2, "AAC audio file"}};
    fBuilder.Genres = {{10, "Rock"}, {11, "Jazz"}};
    fixtures::TLibraryItdbFixtureItem a;
    a.Pid = 100;
    a.Title = "Song A";
    a.Artist = "Artist";
    a.Composer = "Composer";
    a.Album = "Album";
    a.Comment = "Comment";
    a.TotalTimeMs = 215000;
    a.RelativeVolume = -3;
    a.Bpm = 120;
    a.GenreId = int64_t{10};
    a.CategoryId = 4;
    a.AlbumPid = 55;
    a.TrackNumber = 7;
    a.Year = 2009;
    // As the test reads them, index 0 and 1 give IsSong and IsMovie, and index 8 (item b) gives
    // IsVoiceMemo.
    a.Flags = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    a.MediaKind = 1;
    fixtures::TLibraryItdbFixtureItem b;
    b.Pid = 101;
    b.Title = "Song B";
    b.GenreId = int64_t{99};  // not in genre_map
    b.Flags = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    fBuilder.Items = {a, b};
    // Format row for item 100 only: sample rate 44100, bit rate 256.
    fBuilder.AVFormat = {{100, 44100, 256}};
    // Container 1 is the root. Container 2 is its hidden dynamic child. Container 3 names parent
    // 77, which has no row.
    fBuilder.Containers = {
        {.Pid = 1, .Name = "Library"},
        {.Pid = 2, .ParentPid = int64_t{1}, .Name = "Child", .IsHidden = 1, .SmartIsDynamic = int64_t{1}},
        {.Pid = 3, .ParentPid = int64_t{77}, .Name = "Orphan", .SmartIsDynamic = int64_t{0}},
    };
    // Items of container 1 are listed 101 before 100, and the test expects that row order kept.
    fBuilder.ContainerItems = {{1, 101}, {1, 100}, {2, 100}};
    // The first row holds NULL and the second names container 1.
    fBuilder.PrimaryContainers = {std::monostate{}, int64_t{1}};
    fBuilder.BaseLocations = {{3, "iTunes_Control/Music"}};
    // Only item 100 has a location row; item 101 has none.
    fBuilder.Locations = {
        {.ItemPid = 100, .BaseLocationId = 3, .Location = "F01/A.mp3", .KindId = 1, .FileSize = 4096}};
    // Rows are item, play count, rating out of 100. 60 gives 3 and 99 gives 4, as the tests
    // expect.
    fBuilder.Stats = {{100, 12, 60}, {101, 1, 99}};
  }

  // Writes the builder's current state on each call, so changes made after SetUp are picked up.
  TLibraryItdb Load() {
    fBuilder.Write(fLibrary, fLocations, fDynamic);
    TLibraryItdb data;
    // The reader takes the files as library, dynamic, locations, while Write takes library,
    // locations, dynamic.
    TLibraryItdbDb db(fLibrary, fDynamic, fLocations);
    db.Load(data);
    return data;
  }

  std::string fLibrary, fLocations, fDynamic;
  TLibraryItdbBuilder fBuilder;
};

TEST_F(LibraryItdbDbTest, ItemsGatherTheirColumnsFromAllThreeFiles) {
  TLibraryItdb data = Load();
  ASSERT_EQ(data.Items().size(), 2u);
  const TLibraryItdbItem& a = data.Items()[0];
  EXPECT_EQ(a.Id, 100);
  EXPECT_EQ(a.Title, "Song A");
  EXPECT_EQ(a.Artist, "Artist");
  EXPECT_EQ(a.Composer, "Composer");
  EXPECT_EQ(a.Album, "Album");
  EXPECT_EQ(a.Comment, "Comment");
  EXPECT_EQ(a.TotalTimeMs, 215000);
  EXPECT_EQ(a.RelativeVolume, -3);
  EXPECT_EQ(a.Bpm, 120);
  EXPECT_EQ(a.Genre.Id, 10);
  EXPECT_EQ(a.Genre.Name, "Rock");
  EXPECT_EQ(a.CategoryId, 4);
  EXPECT_EQ(a.AlbumId, 55);
  EXPECT_EQ(a.TrackNumber, 7);
  EXPECT_EQ(a.Year, 2009);
  EXPECT_TRUE(a.IsSong);
  EXPECT_TRUE(a.IsMovie);
  EXPECT_FALSE(a.IsVoiceMemo);
  EXPECT_EQ(a.MediaKind, 1);
  EXPECT_EQ(a.SampleRate, 44100);
  EXPECT_EQ(a.BitRate, 256);
  EXPECT_EQ(a.BaseLocation.Path, "iTunes_Control/Music");
  // The full location is the base path, a '/', then the item's relative location.
  EXPECT_EQ(a.Location, "iTunes_Control/Music/F01/A.mp3");
  EXPECT_EQ(a.LocationKind.Name, "MPEG audio file");
  EXPECT_EQ(a.FileSize, 4096);
  EXPECT_EQ(a.PlayCount, 12);
  // 60 of 100 gives 3 in this fixture; 99 gives 4 below, matching division by 20 with truncation.
  EXPECT_EQ(a.Rating, 3);  // 60 of 100

  const TLibraryItdbItem& b = data.Items()[1];
  EXPECT_TRUE(b.Genre.Name.empty());  // an unknown genre stays empty, never the previous item's
  EXPECT_EQ(b.Genre.Id, 0);
  EXPECT_TRUE(b.Location.empty());  // no location row
  EXPECT_TRUE(b.IsVoiceMemo);
  EXPECT_EQ(b.Rating, 4);  // 99 of 100, truncated
}

TEST_F(LibraryItdbDbTest, ContainersItemsParentsAndThePrimaryOne) {
  TLibraryItdb data = Load();
  ASSERT_EQ(data.Containers().size(), 3u);
  const auto& c = data.Containers();
  // Row order from ContainerItems is kept, not sorted.
  EXPECT_EQ(c[0]->fItems, (std::vector<int64_t>{101, 100}));
  EXPECT_EQ(c[1]->fItems, (std::vector<int64_t>{100}));
  EXPECT_TRUE(c[2]->fItems.empty());
  // A container with no parent row gets 0.
  EXPECT_EQ(c[0]->fParentId, 0);
  EXPECT_EQ(c[1]->fParentId, 1);
  EXPECT_TRUE(c[1]->fIsHidden);
  EXPECT_TRUE(c[1]->fIsSmart);
  EXPECT_FALSE(c[0]->fIsSmart);  // NULL
  // Parent links point at the loaded container objects, owned by Containers().
  EXPECT_EQ(c[1]->fParent, c[0].get());
  EXPECT_EQ(c[0]->fSubContainers, std::vector<TLibraryItdbContainer*>{c[1].get()});
  EXPECT_EQ(c[2]->fParent, nullptr);  // its parent is not there
  // The first db_info row holds NULL, the second names the primary container.
  EXPECT_EQ(data.PrimaryContainer(), c[0].get());
}

// 1 and 2 name each other as parents, and 3 names itself.
TEST_F(LibraryItdbDbTest, ParentCyclesAreNotLinked) {
  fBuilder.Containers = {
      {.Pid = 1, .ParentPid = int64_t{2}, .Name = "A"},
      {.Pid = 2, .ParentPid = int64_t{1}, .Name = "B"},
      {.Pid = 3, .ParentPid = int64_t{3}, .Name = "Self"},
  };
  // With no primary-container rows, PrimaryContainer() is null.
  fBuilder.PrimaryContainers = {};
  TLibraryItdb data = Load();
  const auto& c = data.Containers();
  // Container 1's link to 2 is made, but 2's link back to 1 would close the cycle and is left out,
  // as is 3's link to itself.
  EXPECT_EQ(c[0]->fParent, c[1].get());
  EXPECT_EQ(c[1]->fParent, nullptr);
  EXPECT_EQ(c[2]->fParent, nullptr);
  EXPECT_TRUE(c[2]->fSubContainers.empty());
  EXPECT_EQ(data.PrimaryContainer(), nullptr);
}

TEST_F(LibraryItdbDbTest, RowsThatReferToWhatIsNotThereRaise) {
  // Each case resets the fixture, applies one bad change and expects the load to raise.
  // SCOPED_TRACE names the case in any failure.
  auto expectFailure = [&](const char* AWhat, auto AChange) {
    SCOPED_TRACE(AWhat);
    SetUp();
    AChange(fBuilder);
    EXPECT_THROW(Load(), ELibraryItdbError);
  };
  expectFailure("avformat of an unknown item", [](TLibraryItdbBuilder& B) {
    B.AVFormat.push_back({555, 1, 1});
  });
  expectFailure("stats of an unknown item", [](TLibraryItdbBuilder& B) { B.Stats.push_back({555, 1, 1}); });
  expectFailure("unknown base location", [](TLibraryItdbBuilder& B) { B.Locations[0].BaseLocationId = 9; });
  expectFailure("unknown location kind", [](TLibraryItdbBuilder& B) { B.Locations[0].KindId = 9; });
  expectFailure("unknown primary container",
                [](TLibraryItdbBuilder& B) { B.PrimaryContainers = {int64_t{42}}; });
  // A missing file of the set fails too.
  SetUp();
  // Writes the full set, then deletes Dynamic.itdb before reading.
  fBuilder.Write(fLibrary, fLocations, fDynamic);
  std::remove(fDynamic.c_str());
  TLibraryItdb data;
  TLibraryItdbDb db(fLibrary, fDynamic, fLocations);
  // A missing file raises ESqlLiteDbError, not ELibraryItdbError.
  EXPECT_THROW(db.Load(data), ESqlLiteDbError);
}

}  // namespace
