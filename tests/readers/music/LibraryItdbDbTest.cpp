// The Library.itdb set read into records: items from three files, containers with their items
// and parents, the primary container, and rows that refer to what is not there.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/TempFiles.h"
#include "readers/fixtures/LibraryItdbBuilder.h"
#include "readers/music/LibraryItdb.h"

using fixtures::TLibraryItdbBuilder;

namespace {

// Every test starts from the same three-file set; a test changes fBuilder before Load, which
// writes the files and reads them back.
class LibraryItdbDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = platform::Temp::CreateTempFolder();
    fLibrary = folder + "Library.itdb";
    fLocations = folder + "Locations.itdb";
    fDynamic = folder + "Dynamic.itdb";

    // Kind 1 and genre 10 are what item a and its location row refer to.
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
    // A negative relative volume checks that signed values come back unchanged.
    a.RelativeVolume = -3;
    a.Bpm = 120;
    a.GenreId = int64_t{10};
    a.CategoryId = 4;
    a.AlbumPid = 55;
    a.TrackNumber = 7;
    a.Year = 2009;
    // The test expects these first two slots to make IsSong and IsMovie true.
    a.Flags = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    a.MediaKind = 1;
    fixtures::TLibraryItdbFixtureItem b;
    b.Pid = 101;
    b.Title = "Song B";
    b.GenreId = int64_t{99};  // not in genre_map
    // Only the ninth slot is set, and the test expects IsVoiceMemo for b.
    b.Flags = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    fBuilder.Items = {a, b};
    // Sample rate and bit rate for item 100 only; b has no avformat row.
    fBuilder.AVFormat = {{100, 44100, 256}};
    // Container 1 has no parent, 2 is a hidden dynamic child of 1, and 3 names parent 77, which is
    // no container.
    fBuilder.Containers = {
        {.Pid = 1, .Name = "Library"},
        {.Pid = 2, .ParentPid = int64_t{1}, .Name = "Child", .IsHidden = 1, .SmartIsDynamic = int64_t{1}},
        {.Pid = 3, .ParentPid = int64_t{77}, .Name = "Orphan", .SmartIsDynamic = int64_t{0}},
    };
    // Rows are not in pid order: container 1 lists 101 before 100.
    fBuilder.ContainerItems = {{1, 101}, {1, 100}, {2, 100}};
    // The NULL row comes first, so the reader must pass over it and take the second row.
    fBuilder.PrimaryContainers = {std::monostate{}, int64_t{1}};
    fBuilder.BaseLocations = {{3, "iTunes_Control/Music"}};
    // Only item 100 has a location, under base location 3.
    fBuilder.Locations = {
        {.ItemPid = 100, .BaseLocationId = 3, .Location = "F01/A.mp3", .KindId = 1, .FileSize = 4096}};
    // Play count then a rating out of 100: 60 gives 3 and 99 gives 4.
    fBuilder.Stats = {{100, 12, 60}, {101, 1, 99}};
  }

  // Writes fBuilder's current contents on each call, so a test's changes take effect; the reader
  // takes Dynamic.itdb before Locations.itdb.
  TLibraryItdb Load() {
    fBuilder.Write(fLibrary, fLocations, fDynamic);
    TLibraryItdb data;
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
  // The base path and the location are joined with one slash.
  EXPECT_EQ(a.Location, "iTunes_Control/Music/F01/A.mp3");
  EXPECT_EQ(a.LocationKind.Name, "MPEG audio file");
  EXPECT_EQ(a.FileSize, 4096);
  // Play count and rating come from the stats rows in Dynamic.itdb.
  EXPECT_EQ(a.PlayCount, 12);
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
  // Items keep the order of the container rows, 101 before 100, not pid order.
  EXPECT_EQ(c[0]->fItems, (std::vector<int64_t>{101, 100}));
  EXPECT_EQ(c[1]->fItems, (std::vector<int64_t>{100}));
  EXPECT_TRUE(c[2]->fItems.empty());
  // A NULL parent reads as 0.
  EXPECT_EQ(c[0]->fParentId, 0);
  EXPECT_EQ(c[1]->fParentId, 1);
  EXPECT_TRUE(c[1]->fIsHidden);
  EXPECT_TRUE(c[1]->fIsSmart);
  EXPECT_FALSE(c[0]->fIsSmart);  // NULL
  // Parent and child are linked both ways: fParent here and fSubContainers on the next line.
  EXPECT_EQ(c[1]->fParent, c[0].get());
  EXPECT_EQ(c[0]->fSubContainers, std::vector<TLibraryItdbContainer*>{c[1].get()});
  EXPECT_EQ(c[2]->fParent, nullptr);  // its parent is not there
  // The first db_info row holds NULL, the second names the primary container.
  EXPECT_EQ(data.PrimaryContainer(), c[0].get());
}

// The container rows are read in one statement however many containers there are, each
// container's items in row order even where the rows of containers alternate.
TEST_F(LibraryItdbDbTest, ContainerItemsComeFromOneReadInRowOrder) {
  // 200 containers with no items, so a per-container query would show up in the statement count.
  fBuilder.Containers.clear();
  fBuilder.ContainerItems.clear();
  // GCC 12 at -O3 takes the unset value slots of the pushed row for read before they are set (a
  // false -Wmaybe-uninitialized inside std::variant); every slot is a constructed empty value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  for (int64_t pid = 1; pid <= 200; ++pid) fBuilder.Containers.push_back({.Pid = pid, .Name = "C"});
#pragma GCC diagnostic pop
  // Rows of containers 1 and 2 alternate, container 999 does not exist, and container 2 names 101
  // twice.
  fBuilder.ContainerItems = {{2, 101}, {1, 100}, {2, 100}, {1, 101}, {999, 100}, {2, 101}};
  fBuilder.PrimaryContainers = {int64_t{1}};
  fBuilder.Write(fLibrary, fLocations, fDynamic);
  TLibraryItdb data;
  TLibraryItdbDb db(fLibrary, fDynamic, fLocations);
  db.Load(data);
  ASSERT_EQ(data.Containers().size(), 200u);
  // Container 1 gets 100 then 101 from the second and fourth rows; the row for 999 is dropped
  // without an error.
  EXPECT_EQ(data.Containers()[0]->fItems, (std::vector<int64_t>{100, 101}));
  // Duplicates are kept: 101, 100, 101 in row order.
  EXPECT_EQ(data.Containers()[1]->fItems, (std::vector<int64_t>{101, 100, 101}));
  EXPECT_TRUE(data.Containers()[2]->fItems.empty());
  // At most 20 statements for 200 containers rules out one query per container.
  EXPECT_LE(db.StatementsRun(), 20u);
}

TEST_F(LibraryItdbDbTest, ParentCyclesAreNotLinked) {
  // Containers 1 and 2 name each other as parents and 3 names itself.
  fBuilder.Containers = {
      {.Pid = 1, .ParentPid = int64_t{2}, .Name = "A"},
      {.Pid = 2, .ParentPid = int64_t{1}, .Name = "B"},
      {.Pid = 3, .ParentPid = int64_t{3}, .Name = "Self"},
  };
  fBuilder.PrimaryContainers = {};
  TLibraryItdb data = Load();
  const auto& c = data.Containers();
  // The first link, 1 under 2, is made; linking 2 under 1 would close the loop, so it is skipped.
  EXPECT_EQ(c[0]->fParent, c[1].get());
  EXPECT_EQ(c[1]->fParent, nullptr);
  EXPECT_EQ(c[2]->fParent, nullptr);
  // A container that names itself gets no parent and does not list itself as a child.
  EXPECT_TRUE(c[2]->fSubContainers.empty());
  // With no db_info rows there is no primary container, and that is not an error.
  EXPECT_EQ(data.PrimaryContainer(), nullptr);
}

TEST_F(LibraryItdbDbTest, RowsThatReferToWhatIsNotThereRaise) {
  // Each case resets the fixture through SetUp, applies one change and expects the load to raise
  // ELibraryItdbError; SCOPED_TRACE names the case that failed.
  auto expectFailure = [&](const char* AWhat, auto AChange) {
    SCOPED_TRACE(AWhat);
    SetUp();
    AChange(fBuilder);
    EXPECT_THROW(Load(), ELibraryItdbError);
  };
  expectFailure("avformat of an unknown item", [](TLibraryItdbBuilder& B) {
    // Item 555 is not among the items.
    B.AVFormat.push_back({555, 1, 1});
  });
  expectFailure("stats of an unknown item", [](TLibraryItdbBuilder& B) { B.Stats.push_back({555, 1, 1}); });
  // Base location 9 and, on the next line, kind 9 do not exist.
  expectFailure("unknown base location", [](TLibraryItdbBuilder& B) { B.Locations[0].BaseLocationId = 9; });
  expectFailure("unknown location kind", [](TLibraryItdbBuilder& B) { B.Locations[0].KindId = 9; });
  // Container 42 does not exist; this differs from a NULL primary row, which is passed over.
  expectFailure("unknown primary container",
                [](TLibraryItdbBuilder& B) { B.PrimaryContainers = {int64_t{42}}; });
  // A missing file of the set fails too.
  SetUp();
  fBuilder.Write(fLibrary, fLocations, fDynamic);
  // With Dynamic.itdb gone the error comes from the database layer as ESqlLiteDbError, not
  // ELibraryItdbError.
  std::remove(fDynamic.c_str());
  TLibraryItdb data;
  TLibraryItdbDb db(fLibrary, fDynamic, fLocations);
  EXPECT_THROW(db.Load(data), ESqlLiteDbError);
}

}  // namespace

// A file cut short keeps the rows of its whole pages: the items read are the first ones of the
// table, each as written, never a row of zeros; rows of the other files that name a lost item
// are left out; one warning per cut file.
TEST(LibraryItdbCutTest, ACutFileKeepsTheRowsOfItsWholePages) {
  // 1000 items with long titles make the item table span many pages, so a cut can fall inside it.
  TLibraryItdbBuilder b;
  b.LocationKinds = {{1, "MPEG audio file"}};
  b.Genres = {{10, "Rock"}};
  const int kItems = 1000;
  for (int i = 0; i < kItems; ++i) {
    fixtures::TLibraryItdbFixtureItem item;
    item.Pid = 1000 + i;
    // The 60 repeated letters lengthen each title, and the leading number keeps titles distinct.
    item.Title = "Song " + std::to_string(i) + " " + std::string(60, char('a' + i % 26));
    item.Artist = "Artist " + std::to_string(i % 7);
    item.GenreId = int64_t{10};
    item.TrackNumber = i;
    item.Flags = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    b.Items.push_back(item);
    b.Locations.push_back({.ItemPid = 1000 + i,
                           .BaseLocationId = 1,
                           .Location = "F00/" + std::to_string(i) + ".mp3",
                           .KindId = 1,
                           .FileSize = i});
    // Play count i and rating 20, so each item's play count can be checked against its index.
    b.Stats.push_back({1000 + i, i, 20});
    b.ContainerItems.push_back({1, 1000 + i});
  }
  b.Containers = {{.Pid = 1, .Name = "Library"}};
  b.PrimaryContainers = {int64_t{1}};
  b.BaseLocations = {{1, "iTunes_Control/Music"}};
  const std::string folder = platform::Temp::CreateTempFolder();
  const std::string library = folder + "Library.itdb", locations = folder + "Locations.itdb",
                    dynamic = folder + "Dynamic.itdb";
  b.Write(library, locations, dynamic);
  // Reads a whole file as bytes, so every case can be cut from the same original.
  const auto read = [](const std::string& AName) {
    std::ifstream in(AName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string wholeLibrary = read(library), wholeLocations = read(locations);
  const size_t size = wholeLibrary.size();
  // More than 8 pages of 4096 bytes, so the cuts below land on different pages.
  ASSERT_GT(size, 8 * 4096u) << "the item table should span many pages";

  // LibraryBytes and LocationsBytes are the lengths each file is cut to; the page-boundary case
  // rounds half the size down to a multiple of 4096, e.g. 100000 bytes gives 50000 / 4096 = 12
  // pages, so 49152 bytes.
  struct TCase {
    const char* Name;
    size_t LibraryBytes, LocationsBytes;
  };
  // In growing order: a longer file never keeps fewer items.
  const std::vector<TCase> cases = {
      {"inside the header", 50, wholeLocations.size()},
      {"inside the first page", 3000, wholeLocations.size()},
      {"on a page boundary", size / 2 / 4096 * 4096, wholeLocations.size()},
      {"inside the item table", size * 3 / 5, wholeLocations.size()},
      {"inside the last page", size - 1, wholeLocations.size()},
      {"the locations file inside its table", size, wholeLocations.size() * 3 / 5},
  };
  // The item count of the previous case; each case must keep at least as many.
  size_t previous = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      // Each case rewrites both files from the whole originals, so no cut carries into the next
      // case; Dynamic.itdb is never cut.
      std::ofstream(library, std::ios::binary | std::ios::trunc) << wholeLibrary.substr(0, c.LibraryBytes);
      std::ofstream(locations, std::ios::binary | std::ios::trunc)
          << wholeLocations.substr(0, c.LocationsBytes);
    }
    TLibraryItdb data;
    TLibraryItdbDb db(library, dynamic, locations);
    // A cut file does not make Load throw; it gives exactly one warning instead.
    ASSERT_NO_THROW(db.Load(data));
    ASSERT_EQ(1u, data.Warnings().size());
    EXPECT_NE(std::string::npos,
              data.Warnings()[0].find(c.LibraryBytes < size ? "Library.itdb is truncated"
                                                            : "Locations.itdb is truncated"))
        << data.Warnings()[0];
    const auto& items = data.Items();
    ASSERT_LE(items.size(), size_t(kItems));
    for (size_t i = 0; i < items.size(); ++i) {
      // The items read must be a prefix of those written, each matching field for field.
      EXPECT_EQ(b.Items[i].Pid, items[i].Id) << i;
      EXPECT_EQ(b.Items[i].Title, items[i].Title) << i;
      EXPECT_EQ(b.Items[i].Artist, items[i].Artist) << i;
      EXPECT_EQ("Rock", items[i].Genre.Name) << i;
      EXPECT_EQ(int64_t(i), items[i].PlayCount) << i;  // Dynamic.itdb is whole
    }
    EXPECT_GE(items.size(), previous);
    previous = items.size();
    // A cut at 50 or 3000 bytes keeps no item.
    if (c.LibraryBytes <= 3000) {
      EXPECT_EQ(0u, items.size());
    }
    // A cut three fifths of the way in keeps some items but not all.
    if (c.LibraryBytes == size * 3 / 5) {
      EXPECT_GT(items.size(), 0u);
      EXPECT_LT(items.size(), size_t(kItems));
    }
    // Only the last case keeps Library.itdb whole, so all 1000 items are read while the locations
    // file is cut.
    if (c.LibraryBytes == size) {
      ASSERT_EQ(size_t(kItems), items.size());
      // The locations read are those of the first items, the rest have none.
      size_t located = 0;
      while (located < items.size() && !items[located].Location.empty()) ++located;
      // The items with a location form an unbroken prefix; the loop on the next lines checks every
      // later item has none.
      EXPECT_GT(located, 0u);
      EXPECT_LT(located, items.size());
      for (size_t i = located; i < items.size(); ++i) EXPECT_EQ("", items[i].Location) << i;
      EXPECT_EQ("iTunes_Control/Music/F00/0.mp3", items[0].Location);
    }
  }
}
