// The iOS recordings reader over Recordings.db files on a fake device's media file system.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "model/LyRecording.h"
#include "readers/ReaderTestSupport.h"
#include "readers/fixtures/RecordingsDbBuilder.h"
#include "readers/personal/RecordingsDbiOS7.h"

using fixtures::TRecordingsDbBuilder;
using fixtures::TSqlValue;

namespace {

class RecordingsDbTest : public ::testing::Test {
 protected:
  // The recording database must be attached before Load, because the loader fills the one the
  // device holds and Items reads it back from there.
  RecordingsDbTest() : fLog(std::make_shared<TRecordingDebugLog>()) {
    fDevice.SetRecordingDatabase(std::make_unique<TLyRecordingDatabase>(fLog, nullptr, nullptr));
  }

  // Writes the built database into a fresh temp folder and copies the main file, plus whichever
  // -wal and -shm companions exist, into the device under /Recordings. It then deletes that
  // folder, so the device holds the only copy of the bytes.
  void Put(const TRecordingsDbBuilder& ADb) {
    const std::string file = platform::Temp::CreateTempFolder("rec") + "Recordings.db";
    ADb.Write(file);
    for (const char* suffix : {"", "-wal", "-shm"})
      if (std::filesystem::exists(file + suffix))
        fDevice.AddFile(std::string("/Recordings/Recordings.db") + suffix,
                        readertests::ReadBytes(file + suffix));
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
  }

  // Each call builds a new loader over the same device, so a second Load fills the same recording
  // database again.
  void Load() { TlibimobiledeviceRecordingDatabaseLoader(&fDevice, fLog).Load(fProgress); }
  // Copies the pointers in the database's own order, so the tests see the order the loader stored
  // rather than a sorted one.
  std::vector<TLyRecording*> Items() {
    return {fDevice.GetRecordingDatabase()->Recordings()->begin(),
            fDevice.GetRecordingDatabase()->Recordings()->end()};
  }

  std::shared_ptr<TRecordingDebugLog> fLog;
  TFakeLyDevice fDevice;
  std::shared_ptr<TRecordingProgress> fProgress = std::make_shared<TRecordingProgress>();
};

TEST_F(RecordingsDbTest, RecordingsNewestFirstWithTheirDatesDurationsAndFiles) {
  TRecordingsDbBuilder db;
  db.Rows = {{1, 3600.0, 2.5, "Morning", "/var/mobile/Media/Recordings/20010101 010000.m4a"},
             {2, 86399.6, 3.5, "Late", "20010102.m4a"},
             {3, TSqlValue{}, 2.6, TSqlValue{}, TSqlValue{}}};
  // This row exists only in the write-ahead log, so a reader that ignored the -wal file would find
  // three recordings instead of four.
  db.WalRows = {{4, 172800.0, 0.4, "Only in the log", "/a/b/c/last.m4a"}};
  Put(db);
  // The snapshot is taken after Put has removed its own folder, so any temporary file the load
  // leaves behind shows up as a difference.
  const auto before = readertests::TempFiles();
  Load();

  const auto items = Items();
  ASSERT_EQ(items.size(), 4u);
  std::vector<int64_t> ids;
  for (const auto* r : items) ids.push_back(r->Id());
  EXPECT_EQ(ids, (std::vector<int64_t>{4, 2, 1, 3}));  // as read: newest first, not sorted afterwards
  // The expected creation date is the seconds after the Apple epoch turned into days, moved to
  // local time and cut to a whole day; 3600 gives the epoch's own day.
  auto localDay = [](double ASeconds) {
    return std::trunc(platform::DateTime::UtcToLocal(platform::DateTime::kAppleEpoch + ASeconds / 86400.0));
  };
  EXPECT_DOUBLE_EQ(items[1]->DateCreated(), localDay(86400));  // 86399.6 rounds to the next day
  EXPECT_DOUBLE_EQ(items[2]->DateCreated(), localDay(3600));
  EXPECT_DOUBLE_EQ(items[2]->DateCreated(), std::trunc(items[2]->DateCreated()));
  EXPECT_EQ(items[2]->DurationInSecs(), 2);  // halves to even
  // Under the same rule 3.5 goes up to 4, while 2.6 and 0.4 round to the nearest whole second,
  // giving 3 and 0.
  EXPECT_EQ(items[1]->DurationInSecs(), 4);
  EXPECT_EQ(items[3]->DurationInSecs(), 3);
  EXPECT_EQ(items[0]->DurationInSecs(), 0);
  // Only the base name of the stored path is kept and placed under /Recordings, whether or not the
  // stored path had folders.
  EXPECT_EQ(items[2]->Filename(), "/Recordings/20010101 010000.m4a");
  EXPECT_EQ(items[1]->Filename(), "/Recordings/20010102.m4a");
  EXPECT_EQ(items[0]->Filename(), "/Recordings/last.m4a");
  EXPECT_EQ(items[0]->Name(), "Only in the log");
  // One progress step per recording loaded.
  EXPECT_EQ(fProgress->Steps(), 4);
  // An empty mount path shows that the media file system is unmounted again after reading.
  EXPECT_EQ(fDevice.MountedPath(), "");
  // The copy and its companions are gone, stale names included.
  EXPECT_EQ(readertests::TempFiles(), before);
}

TEST_F(RecordingsDbTest, NoDatabaseNoRecordingsAndADamagedOneRaisesWithoutLeftovers) {
  // With no Recordings.db on the device, the load ends without error and adds nothing.
  Load();
  EXPECT_TRUE(Items().empty());

  // A file under the database's name whose content is not a readable database.
  fDevice.AddFile("/Recordings/Recordings.db", "SQLite format 3\0 damaged");
  const auto before = readertests::TempFiles();
  EXPECT_ANY_THROW(Load());
  EXPECT_TRUE(Items().empty());
  EXPECT_EQ(readertests::TempFiles(), before);
}

}  // namespace
