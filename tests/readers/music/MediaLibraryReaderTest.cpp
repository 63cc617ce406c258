// The media library schema readers, one per generation, on files the builder writes with that
// generation's tables: names, items, containers and their items, the primary container, and a
// database whose rows are only in its write-ahead log.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <typeinfo>

#include "platform/DateTimeUtils.h"
#include "platform/TempFiles.h"
#include "readers/fixtures/MediaLibraryBuilder.h"
#include "readers/music/MediaLibraryLoader.h"
#include "sqlite/SQLite3.h"

using fixtures::TMediaLibraryBuilder;
using fixtures::TMediaLibraryGeneration;

namespace {

// A product version that picks the generation's reader.
std::pair<int, int> VersionOf(TMediaLibraryGeneration AGeneration) {
  switch (AGeneration) {
    case TMediaLibraryGeneration::iOS5:
      return {5, 1};
    case TMediaLibraryGeneration::iOS6:
      return {6, 0};
    case TMediaLibraryGeneration::iOS7:
      return {7, 0};
    case TMediaLibraryGeneration::iOS7_1:
      return {7, 1};
    case TMediaLibraryGeneration::iOS8:
      return {8, 3};
    case TMediaLibraryGeneration::iOS8_4:
      return {8, 4};
    case TMediaLibraryGeneration::iOS9:
      return {9, 3};
    case TMediaLibraryGeneration::iOS10:
      return {10, 0};
  }
  return {0, 0};
}

class MediaLibraryReaderTest : public ::testing::TestWithParam<TMediaLibraryGeneration> {};

TEST_P(MediaLibraryReaderTest, ReadsItsGeneration) {
  const TMediaLibraryGeneration generation = GetParam();
  const std::string file = platform::Temp::CreateTempFile(".sqlitedb");
  fixtures::SampleMediaLibrary(generation).Write(file);
  const auto [major, minor] = VersionOf(generation);
  // Creating a reader does not open the file; the choice test below creates readers on a path that
  // does not exist. A schema mismatch therefore shows up only at the first Load call.
  std::unique_ptr<TMediaLibraryBase> reader = CreateMediaLibraryForProductVersion(major, minor, file);

  // One dictionary takes the ids of every name table together. The key spaces overlap across
  // tables, which is what the duplicate load at the end of this block runs into.
  TMediaLibraryDictionary names;
  reader->LoadGenres(names);
  ASSERT_EQ(names.Count(), 2u);
  EXPECT_EQ(*names.Find(2), "Jazz");
  // Cleared so the two genres do not show up in the combined list checked next.
  names.Clear();
  reader->LoadArtists(names);
  reader->LoadAlbums(names);
  reader->LoadComposers(names);
  reader->LoadBaseLocations(names);
  reader->LoadLocationKinds(names);
  // Items() gives entries in the order they were added, not by key: 3840 comes before 1 because
  // location kinds were loaded last.
  EXPECT_EQ(names.Items(), (std::vector<std::pair<int64_t, std::string>>{{11, "Artist"},
                                                                         {21, "Album"},
                                                                         {31, "Composer"},
                                                                         {3840, "iTunes_Control/Music/F00"},
                                                                         {1, "MPEG audio file"}}));
  // The clash is with location kind 1, not with a genre. A dictionary refuses a key it already
  // holds rather than overwrite it.
  EXPECT_THROW(reader->LoadGenres(names), EMediaLibraryError);  // 1 is there already

  TMediaLibraryItems items;
  reader->LoadItems(items);
  ASSERT_EQ(items.size(), 2u);
  const TMediaLibraryItem& a = items[0];
  EXPECT_EQ(a.Pid, 1001);
  EXPECT_EQ(a.ArtistPid, 11);
  EXPECT_EQ(a.AlbumPid, 21);
  EXPECT_EQ(a.ComposerPid, 31);
  EXPECT_EQ(a.BaseLocationId, 3840);
  EXPECT_EQ(a.GenreId, 2);
  EXPECT_EQ(a.CategoryId, 5);
  EXPECT_EQ(a.LocationKindId, 1);
  EXPECT_EQ(a.TrackNumber, 3);
  EXPECT_EQ(a.DiscNumber, 1);
  EXPECT_EQ(a.DiscCount, 2);
  EXPECT_EQ(a.TrackCount, 12);
  EXPECT_EQ(a.Title, "First");
  // The fractional part of the milliseconds is kept, so the duration is read as a double.
  EXPECT_DOUBLE_EQ(a.TotalTimeMs, 215432.7);
  EXPECT_EQ(a.Year, 2011);
  EXPECT_EQ(a.Location, "ABCD.mp3");
  // 5000000000 does not fit in 32 bits, so the size has to come through as 64-bit.
  EXPECT_EQ(a.FileSize, 5000000000LL);
  EXPECT_TRUE(a.IsAudibleAudioBook);
  // From the iOS8_4 generation on, the reader leaves DateCreated at 0.
  const bool hasCreated = generation < TMediaLibraryGeneration::iOS8_4;
  // Dates are days counted from kAppleEpoch: the stored value becomes kAppleEpoch + 1, one day
  // after it.
  EXPECT_DOUBLE_EQ(a.DateCreated, hasCreated ? platform::DateTime::kAppleEpoch + 1 : 0);
  // A negative offset converts too: minus one second is -1/86400 of a day.
  EXPECT_DOUBLE_EQ(a.DateModified, platform::DateTime::kAppleEpoch - 1 / 86400.0);
  EXPECT_EQ(a.MediaKind, 8);
  EXPECT_EQ(a.Bpm, 128);
  EXPECT_EQ(a.Comment, "Comment");
  EXPECT_EQ(a.Description, "Description");
  EXPECT_EQ(a.DescriptionLong, "Long description");
  EXPECT_EQ(a.Copyright, "(c) nobody");
  EXPECT_EQ(a.UserRating, 80);
  EXPECT_EQ(a.PlayCountUser, 9);
  // Only generations before iOS7 fill the play and skip dates; later readers leave both at 0.
  const bool fillsPlayed = generation < TMediaLibraryGeneration::iOS7;
  // 3600 seconds is 1/24 day after the epoch, and the skip date's 7200 seconds is 1/12 day.
  EXPECT_DOUBLE_EQ(a.DatePlayed, fillsPlayed ? platform::DateTime::kAppleEpoch + 3600 / 86400.0 : 0);
  EXPECT_DOUBLE_EQ(a.DateSkipped, fillsPlayed ? platform::DateTime::kAppleEpoch + 7200 / 86400.0 : 0);
  EXPECT_EQ(a.SkipCountUser, 2);
  EXPECT_TRUE(a.Hidden);
  EXPECT_EQ(a.AudioFormat, 301);
  EXPECT_EQ(a.BitRate, 256);
  EXPECT_DOUBLE_EQ(a.SampleRate, 44100);
  // The second item reads as 0 in its number fields. Its DateModified is exactly kAppleEpoch, a
  // zero offset and not 0.
  const TMediaLibraryItem& n = items[1];
  EXPECT_EQ(n.TrackNumber, 0);
  EXPECT_EQ(n.Year, 0);
  EXPECT_EQ(n.UserRating, 0);
  EXPECT_DOUBLE_EQ(n.DateModified, platform::DateTime::kAppleEpoch);

  std::vector<TMediaLibraryContainer> containers;
  reader->LoadContainers(containers);
  // Index 1 is a limited smart container under 502; index 2 is a hidden folder.
  ASSERT_EQ(containers.size(), 3u);
  EXPECT_EQ(containers[1].Name, "Smart");
  EXPECT_EQ(containers[1].ParentPid, 502);
  EXPECT_TRUE(containers[1].IsDynamic);
  EXPECT_TRUE(containers[1].IsLimited);
  EXPECT_FALSE(containers[1].IsGenius);
  EXPECT_TRUE(containers[2].Hidden);
  EXPECT_TRUE(containers[2].IsFolder);
  // 500 is the container whose list below holds both items.
  EXPECT_EQ(reader->LoadPrimaryContainerId(), 500);
  // Each list at its place, whatever the order asked; one named twice, twice; none for a
  // container without rows or that is not there.
  const auto lists = reader->LoadContainerItems({502, 501, 500, 999, 501});
  using L = std::vector<int64_t>;
  // The result has one list per requested pid, in request order. 502 and the absent 999 give empty
  // lists, 501 asked twice gives {1001} twice, and 500 lists 1002 before 1001, so lists follow
  // position and not item pid.
  EXPECT_EQ(lists, (std::vector<L>{L{}, L{1001}, L{1002, 1001}, L{}, L{1001}}));
  // An empty request gives an empty result rather than an error.
  EXPECT_TRUE(reader->LoadContainerItems({}).empty());
}

// The name generator labels each instance with its generation's name.
INSTANTIATE_TEST_SUITE_P(AllGenerations, MediaLibraryReaderTest,
                         ::testing::Values(TMediaLibraryGeneration::iOS5, TMediaLibraryGeneration::iOS6,
                                           TMediaLibraryGeneration::iOS7, TMediaLibraryGeneration::iOS7_1,
                                           TMediaLibraryGeneration::iOS8, TMediaLibraryGeneration::iOS8_4,
                                           TMediaLibraryGeneration::iOS9, TMediaLibraryGeneration::iOS10),
                         [](const auto& AInfo) {
                           return std::string(fixtures::GenerationName(AInfo.param));
                         });

// Every container's list comes from one statement, and each is what a statement of its own reads
// (rows of the container in the table's order, ordered by position), with the index on
// (container, position) and without it: 200 containers whose rows are interleaved and out of
// order, and with the index some rows of equal position, which keep the index's order.
TEST(MediaLibraryContainerItemsTest, OneStatementReadsWhatAStatementPerContainerReads) {
  // Each pass writes a fresh file, so the index drop in one pass does not affect the other.
  for (const bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "with the index" : "without the index");
    const std::string file = platform::Temp::CreateTempFile(".sqlitedb");
    fixtures::SampleMediaLibrary(TMediaLibraryGeneration::iOS10).Write(file);
    {
      TSQLiteDatabase db;
      db.Connect(file, false);
      TSQLiteQuery query(&db);
      // The recursive CTE yields i = 0..3999, 4000 rows. Since 37 and 200 share no factor, each
      // run of 200 i values hits every container 600..799 once, so each container gets 20 rows
      // spread through the table. For example, i = 1 gives container 637, item 2001, position 7919
      // % 4001 = 3918. With the index, every seventh row (i = 0, 7, ...) instead gets position 5,
      // making ties.
      query.ExecSQL(
          std::string("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 3999) "
                      "INSERT INTO container_item (container_pid, item_pid, position) "
                      "SELECT 600 + (i * 37) % 200, 2000 + i, ") +
          (indexed ? "CASE WHEN i % 7 = 0 THEN 5 ELSE (i * 7919) % 4001 END FROM n;"
                   : "(i * 7919) % 4001 FROM n;"));
      // Without the index, the positions (i * 7919) % 4001 for i < 4000 are all distinct, because
      // 4001 is prime and 7919 is not its multiple. So ORDER BY position alone fixes every list.
      if (!indexed) query.ExecSQL("DROP INDEX container_item_container_position;");
      // The writing connection is closed before the reader opens the same file.
      db.Disconnect();
    }
    auto reader = CreateMediaLibraryForProductVersion(10, 0, file);
    // Two sample containers, one that is not there, then 200 containers asked from 799 down to
    // 600.
    std::vector<int64_t> pids{501, 500, 999};
    for (int64_t pid = 799; pid >= 600; --pid) pids.push_back(pid);
    // The counter difference shows the whole batch of 203 pids costs one statement.
    const uint64_t before = reader->StatementsRun();
    const std::vector<std::vector<int64_t>> lists = reader->LoadContainerItems(pids);
    EXPECT_EQ(reader->StatementsRun() - before, 1u);
    ASSERT_EQ(lists.size(), pids.size());
    // The reference query runs on the reader's own connection, one container at a time.
    auto one = reader->CreateQuery();
    one->SetSQL("SELECT item_pid FROM container_item WHERE container_pid = :pid ORDER BY position;");
    for (std::size_t i = 0; i < pids.size(); ++i) {
      one->SetParam("pid", pids[i]);
      one->Open();
      std::vector<int64_t> expected;
      // The field reference is taken once and reads each row after Next; an empty result skips the
      // loop and leaves an empty expected list.
      if (!one->IsEmpty())
        for (auto& item = one->FieldByName("item_pid"); !one->Eof(); one->Next())
          expected.push_back(item.AsInt64());
      EXPECT_EQ(lists[i], expected) << "container " << pids[i];
    }
    // lists[3] is container 799, which gets 20 rows by the arithmetic of the insert.
    EXPECT_EQ(lists[3].size(), 20u);
    // The reader is released first so that it no longer holds the file when the file is removed.
    reader.reset();
    std::remove(file.c_str());
  }
}

TEST(MediaLibraryReaderChoiceTest, ProductVersionsPickTheirGeneration) {
  struct Case {
    int major, minor;
    const std::type_info& reader;
  };
  // Minor versions fall between thresholds: 7.2 still picks iOS7_1, and 8.10 picks iOS8_4, so
  // minors compare as numbers. Every version from 10 up, and 0.0, picks the newest reader.
  const Case cases[] = {{5, 0, typeid(TMediaLibraryiOS5)},    {6, 1, typeid(TMediaLibraryiOS6)},
                        {7, 0, typeid(TMediaLibraryiOS7)},    {7, 1, typeid(TMediaLibraryiOS7_1)},
                        {7, 2, typeid(TMediaLibraryiOS7_1)},  {8, 0, typeid(TMediaLibraryiOS8)},
                        {8, 3, typeid(TMediaLibraryiOS8)},    {8, 4, typeid(TMediaLibraryiOS8_4)},
                        {8, 10, typeid(TMediaLibraryiOS8_4)}, {9, 0, typeid(TMediaLibraryiOS9)},
                        {10, 2, typeid(TMediaLibraryiOS10)},  {11, 0, typeid(TMediaLibraryiOS10)},
                        {17, 4, typeid(TMediaLibraryiOS10)},  {0, 0, typeid(TMediaLibraryiOS10)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    auto reader = CreateMediaLibraryForProductVersion(c.major, c.minor, "/nonexistent/MediaLibrary.sqlitedb");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(typeid(*reader), c.reader);
    // The path is kept exactly as given.
    EXPECT_EQ(reader->DatabaseFilename(), "/nonexistent/MediaLibrary.sqlitedb");
  }
  // A newer reader on an older schema fails like any other SQL error.
  const std::string file = platform::Temp::CreateTempFile(".sqlitedb");
  fixtures::SampleMediaLibrary(TMediaLibraryGeneration::iOS5).Write(file);
  // The newest reader on the oldest schema fails with the SQL layer's ESqlLiteDbError, not a media
  // library error.
  TMediaLibraryiOS10 reader(file);
  TMediaLibraryItems items;
  EXPECT_THROW(reader.LoadItems(items), ESqlLiteDbError);
}

TEST(MediaLibraryWalTest, RowsOnlyInTheWriteAheadLogAreRead) {
  const std::string source = platform::Temp::CreateTempFile(".sqlitedb");
  const std::string copy = platform::Temp::CreateTempFile(".sqlitedb");
  TMediaLibraryBuilder b = fixtures::SampleMediaLibrary(TMediaLibraryGeneration::iOS10);
  // The reader gets the copy. Finding the second title shows that rows in the write-ahead log are
  // read along with the main file.
  b.Write(source, 1, copy);  // the second item only in the log
  TMediaLibraryiOS10 reader(copy);
  TMediaLibraryItems items;
  reader.LoadItems(items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].Title, "Second");
}

}  // namespace
