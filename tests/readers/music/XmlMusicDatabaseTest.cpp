// The simulated device's XML music database: built by one scan of the media folder, then read
// into the music model; hand-edited files are read as untrusted input.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device/simulated/MockiPodLyDevice.h"
#include "foundation/ZtlXmlDocument.h"
#include "model/IMediaFileScanner.h"
#include "model/LyDeviceApplicationDatabase.h"
#include "model/LyMusicDatabase.h"
#include "platform/Abort.h"
#include "platform/TempFiles.h"
#include "readers/MockiPodApplicationsLoader.h"
#include "readers/music/LyXmlMusicDatabaseLoader.h"
#include "readers/music/MockiPodMusicDatabaseLoader.h"
#include "support/ChildProcess.h"
#include "support/TestDoubles.h"
#include "support/ThreadProbe.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One file as the fake scan reports it; RelativePath is joined to the scanner's root with "/", and
// the other fields go unchanged into the setters of the discovered record.
struct TScannedFile {
  std::string RelativePath;
  std::string Title, Album, Artist, Genre;
  int32_t Duration = 0, BitRate = 0, Year = 0, TrackNumber = 0;
  int64_t Size = 0;
};

// Delivers records for a fixed set of files below its root, as the media scan would, or
// fails after some of them, or runs until it is cancelled.
class TFakeMediaFileScanner : public IMediaFileScanner {
 public:
  // ARoot is the prefix of every reported FullPath; AFiles is the full set delivered, in order, on
  // each Execute.
  TFakeMediaFileScanner(std::string ARoot, std::vector<TScannedFile> AFiles)
      : fRoot(std::move(ARoot)), fFiles(std::move(AFiles)) {}

  bool GetCancelled() override { return fCancelled; }
  std::string GetCurrentItemName() override { return "item"; }
  std::string GetCurrentTask() override { return "Examining file"; }
  void Cancel() override { fCancelled = true; }
  // Counts the call and records path and recurse flag before anything can fail or block, so the
  // tests can check them even after a failed or stopped scan.
  void Execute(const std::string& APath, bool ARecurse, TLyDiscoveredMediaFileInfoList& AItems) override {
    ++Executions;
    LastPath = APath;
    LastRecurse = ARecurse;
    // Running tells the stopper thread in the stopped-load test that the scan is under way; the
    // loop then spins until Cancel sets fCancelled and leaves through platform::Abort, and that
    // test expects the load to end with EAbort.
    if (RunUntilCancelled) {
      Running = true;
      while (!fCancelled) std::this_thread::sleep_for(1ms);
      platform::Abort();
    }
    // The update is closed on the failing path too, before the error is rethrown; records added
    // before the throw stay in the list, which is why the failed-scan test still sees Morning and
    // Noon.
    auto editor = AItems.BeginUpdate();
    try {
      editor->Clear();
      int index = 0;
      for (const TScannedFile& file : fFiles) {
        // FailAfter counts delivered files: with 2, files 0 and 1 are added and the throw comes at
        // index 2. The default of -1 never matches, because index starts at 0.
        if (index++ == FailAfter) throw std::runtime_error("device read error");
        auto record = std::make_unique<TLyDiscoveredMediaFileInfo>();
        TLyPathInfo info;
        info.FullPath = fRoot + "/" + file.RelativePath;
        info.Name = fs::path(info.FullPath).filename().string();
        info.Size = file.Size;
        record->SetPathInfo(info);
        record->SetTitle(file.Title);
        record->SetAlbum(file.Album);
        record->SetArtist(file.Artist);
        record->SetGenre(file.Genre);
        record->SetDuration(file.Duration);
        record->SetBitRate(file.BitRate);
        record->SetYear(file.Year);
        record->SetTrackNumber(file.TrackNumber);
        editor->Add(std::move(record));
      }
    } catch (...) {
      AItems.EndUpdate();
      throw;
    }
    AItems.EndUpdate();
  }

  // Executions and Running are atomic because other threads read them while Execute runs: the
  // stopper thread polls Running, and the lock test reads Executions while the loader thread
  // waits. The other public fields are read only after the load has returned.
  std::atomic<int> Executions{0};
  std::atomic<bool> Running{false};
  std::string LastPath;
  bool LastRecurse = false;
  int FailAfter = -1;
  bool RunUntilCancelled = false;

 private:
  std::string fRoot;
  std::vector<TScannedFile> fFiles;
  // Atomic because Cancel can come from another thread while Execute spins on it.
  std::atomic<bool> fCancelled{false};
};

// Device identifier handed to every simulated device this fixture builds.
const char kGuid[] = "{0F8FAD5B-D9CB-469F-A165-70867728950E}";

std::vector<TScannedFile> SampleFiles() {
  return {
      {"Album One/01 Morning.mp3", "Morning", "Album One", "Artist B", "Rock", 61000, 192, 2020, 1, 1464000},
      {"Album One/02 Noon.mp3", "Noon", "Album One", "Artist B", "ROCK", 62000, 192, 2020, 2, 1488000},
      {"Album Two/Evening.m4a", "Evening", "Album Two", "Artist A", "Jazz", 63000, 128, 2021, 7, 1008000},
      {"loose.mp3", "Untitled", "Unknown", "Unknown", "Unknown", 1500, 64, 0, 0, 12000},
  };
}

class TXmlMusicDatabaseTest : public ::testing::Test {
 protected:
  // The scanner is built before NewDevice because NewDevice hands fScanner to the loader factory;
  // a test that swaps in another scanner has to call NewDevice again.
  void SetUp() override {
    fFolder = platform::Temp::CreateTempFolder("xmlmusic");
    fMediaRoot = fFolder + "media";
    fs::create_directories(fMediaRoot);
    fDatabase = fMediaRoot + "/music.xml";
    fLog = std::make_shared<TRecordingDebugLog>();
    fScanner = std::make_shared<TFakeMediaFileScanner>(fMediaRoot, SampleFiles());
    NewDevice();
  }
  // The device goes before its folder is removed; the error_code form keeps a failed removal from
  // throwing. The pipe test calls this by hand after each case.
  void TearDown() override {
    fDevice.reset();
    std::error_code error;
    fs::remove_all(fFolder, error);
  }

  // A freshly connected device: empty databases, the simulated-device loaders.
  void NewDevice() {
    // Reads fDatabase, fMediaRoot and fScanner at call time, so a test changes them first and then
    // calls this. fLog and fScanner carry over between devices, so log entries and Executions add
    // up across reconnects.
    fDevice.reset();
    TMockiPodConfig config(kGuid, "Test Pod", fDatabase, fMediaRoot);
    fDevice =
        std::make_unique<TMockiPodLyDevice>(7, nullptr, std::make_unique<TMockiPodDevice>(config, fFolder));
    fDevice->SetMusicDatabase(
        std::make_unique<TLyMusicDatabase>(fLog, nullptr,
                                           std::make_unique<TMockiPodMusicDatabaseLoaderFactory>(
                                               fDevice.get(), &fDevice->NativeDevice(), fLog, fScanner)));
  }
  TLyMusicDatabase& Music() { return *fDevice->GetMusicDatabase(); }
  // Each call gets a new TRecordingProgress unless a test passes its own, as the stopped-load test
  // does to cancel it.
  void LoadMusic(std::shared_ptr<ILyProgress> AProgress = std::make_shared<TRecordingProgress>()) {
    Music().Load(AProgress);
  }
  // Reads a hand-written database through the XML loader directly.
  void ReadXml(const std::string& AXml) {
    // The temporary stream is flushed and closed at the end of this statement, so the loader reads
    // the whole text; binary mode writes the bytes as given.
    std::ofstream(fDatabase, std::ios::binary) << AXml;
    // Bypasses the factory and the scan; the loaded entities are then read through Music().
    TLyXmlMusicDatabaseLoader loader(fDevice.get(), fLog, fScanner, fMediaRoot);
    loader.Load(fDatabase, std::make_shared<TRecordingProgress>());
  }
  // Linear search returning the first track with that exact name, or nullptr.
  TLyTrack* TrackNamed(const std::string& ATitle) {
    for (TLyTrack* track : *Music().Tracks())
      if (track->Name() == ATitle) return track;
    return nullptr;
  }
  template <class TList>
  static std::vector<std::string> Names(const TList& AList) {
    std::vector<std::string> names;
    for (const auto* item : AList) names.push_back(item->Name());
    return names;
  }

  std::string fFolder, fMediaRoot, fDatabase;
  std::shared_ptr<TRecordingDebugLog> fLog;
  std::shared_ptr<TFakeMediaFileScanner> fScanner;
  std::unique_ptr<TMockiPodLyDevice> fDevice;
};

TEST_F(TXmlMusicDatabaseTest, FirstLoadScansOnceWritesTheFileAndReadsItBack) {
  // The first load finds no file, so it scans the media root recursively, writes the file and
  // reads it back.
  LoadMusic();
  ASSERT_TRUE(fs::exists(fDatabase));
  EXPECT_EQ(fScanner->Executions, 1);
  EXPECT_EQ(fScanner->LastPath, fMediaRoot);
  EXPECT_TRUE(fScanner->LastRecurse);

  // The file: sections in order, names case-folded to their first spelling, relative names.
  TZtlXmlDocument document;
  document.LoadFromFile(fDatabase);
  std::vector<std::string> sections;
  for (const TXmlNode& node : document.DocumentElement().ChildNodes())
    if (node.NodeType() == TXmlNodeType::ntElement) sections.push_back(node.NodeName());
  EXPECT_EQ(sections, (std::vector<std::string>{"Metadata", "Genres", "Artists", "Albums", "Tracks"}));
  // The base path is stored with a trailing slash, and track filenames are relative to it.
  EXPECT_EQ(document.AttributeValue("/WinFSMockiPodMusicDb/Metadata/BaseMediaPath", "value", ""),
            fMediaRoot + "/");
  std::vector<std::string> genres;
  for (const TXmlNode& node : document.SelectNodes("/WinFSMockiPodMusicDb/Genres/Genre"))
    genres.push_back(*node.Attribute("name"));
  // Genres in the order first seen in the scan; Noon's "ROCK" merged into Morning's "Rock".
  EXPECT_EQ(genres, (std::vector<std::string>{"Rock", "Jazz", "Unknown"}));
  TXmlNode evening = document.SelectSingleNode("/WinFSMockiPodMusicDb/Tracks/Track[@title='Evening']");
  ASSERT_FALSE(evening.IsNull());
  EXPECT_EQ(*evening.Attribute("filename"), "Album Two/Evening.m4a");
  EXPECT_EQ(*evening.Attribute("fileSize"), "1008000");
  EXPECT_EQ(*evening.Attribute("bitrate"), "128");
  EXPECT_EQ(*evening.Attribute("duration"), "63000");
  EXPECT_EQ(*evening.Attribute("year"), "2021");
  EXPECT_EQ(*evening.Attribute("trackNumber"), "7");

  // The model.
  ASSERT_EQ(Music().Tracks()->GetCount(), 4);
  TLyTrack* noon = TrackNamed("Noon");
  TLyTrack* morning = TrackNamed("Morning");
  ASSERT_TRUE(noon && morning);
  EXPECT_EQ(noon->Genre(), morning->Genre());
  EXPECT_EQ(noon->Genre()->Name(), "Rock");
  EXPECT_EQ(noon->Album(), morning->Album());
  EXPECT_EQ(noon->Album()->Name(), "Album One");
  EXPECT_EQ(noon->Artist()->Name(), "Artist B");
  EXPECT_EQ(noon->SourceFilename(), fMediaRoot + "/Album One/02 Noon.mp3");
  EXPECT_EQ(noon->FileSize(), 1488000);
  EXPECT_EQ(noon->DurationInMs(), 62000);
  EXPECT_EQ(noon->BitRate(), 192);
  EXPECT_EQ(noon->DiscTrackNumber(), 2);
  EXPECT_EQ(noon->Kind(), tkMusic);
  // A file without tags points at the placeholders, which are listed once.
  TLyTrack* loose = TrackNamed("Untitled");
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->Album()->Id(), -1);
  EXPECT_EQ(loose->Artist()->Id(), -1);
  EXPECT_EQ(loose->Genre()->Id(), -1);
  // The model lists the placeholder first, then the file's order.
  EXPECT_EQ(Names(*Music().Albums()), (std::vector<std::string>{"Unknown", "Album One", "Album Two"}));
  EXPECT_EQ(Names(*Music().Genres()), (std::vector<std::string>{"Unknown", "Rock", "Jazz"}));

  // The master playlist: named after the device, every track, by artist, numbered afresh.
  TLyPlaylist* master = Music().Playlists()->Master();
  ASSERT_TRUE(master);
  EXPECT_TRUE(master->IsMaster());
  EXPECT_EQ(master->Name(), "Test Pod");
  // Master items come sorted by artist name ("Artist A" before both "Artist B" and "Unknown"), and
  // DisplayOrderIndex is renumbered 0 to 3 after the sort.
  std::vector<std::string> artists;
  std::vector<int32_t> orders;
  for (const TLyPlaylistItem* item : master->Items()->FilteredItems()) {
    artists.push_back(item->Track()->Artist()->Name());
    orders.push_back(item->DisplayOrderIndex());
  }
  EXPECT_EQ(artists, (std::vector<std::string>{"Artist A", "Artist B", "Artist B", "Unknown"}));
  EXPECT_EQ(orders, (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_TRUE(fLog->Exceptions().empty());
}

TEST_F(TXmlMusicDatabaseTest, LaterLoadsReadTheFileAndDeletingItScansAgain) {
  LoadMusic();
  const int64_t firstId = TrackNamed("Evening")->Id();
  // The scanner carries over, so a count still at 1 shows the second device read the file without
  // scanning; the same id shows the ids came from the file.
  NewDevice();
  LoadMusic();
  EXPECT_EQ(fScanner->Executions, 1);
  ASSERT_TRUE(TrackNamed("Evening"));
  EXPECT_EQ(TrackNamed("Evening")->Id(), firstId);

  // Without the file the next load scans again and assigns new ids.
  fs::remove(fDatabase);
  NewDevice();
  LoadMusic();
  EXPECT_EQ(fScanner->Executions, 2);
  ASSERT_TRUE(TrackNamed("Evening"));
  EXPECT_NE(TrackNamed("Evening")->Id(), firstId);
}

TEST_F(TXmlMusicDatabaseTest, DamagedFilesAreSkippedWithALogLine) {
  std::vector<TScannedFile> files = SampleFiles();
  // No audio could be read; far shorter than its header says; a high rate with its bytes all there.
  files.push_back({"bad/corrupt.mp3", "Untitled", "Unknown", "Unknown", "Unknown", 0, 0, 0, 0, 40});
  files.push_back(
      {"bad/truncated.mp3", "Cut", "Cut Album", "Cut Artist", "Cut Genre", 60000, 128, 0, 0, 700});
  files.push_back({"ok/dense.flac", "Dense", "Album One", "Artist B", "Rock", 10000, 900, 0, 0, 1125000});
  fScanner = std::make_shared<TFakeMediaFileScanner>(fMediaRoot, files);
  NewDevice();
  LoadMusic();
  // Four sample files plus Dense; the two damaged files are left out.
  EXPECT_EQ(Music().Tracks()->GetCount(), 5);
  EXPECT_TRUE(TrackNamed("Dense"));
  EXPECT_FALSE(TrackNamed("Cut"));
  // The damaged file's tags made no entities either.
  EXPECT_EQ(Names(*Music().Albums()), (std::vector<std::string>{"Unknown", "Album One", "Album Two"}));
  const std::vector<std::string> lines = fLog->Lines();
  // Each skipped file is logged by its full path under the media root.
  for (const std::string name : {"bad/corrupt.mp3", "bad/truncated.mp3"})
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Skipping damaged media file: " + fMediaRoot + "/" + name),
        lines.end());
}

TEST_F(TXmlMusicDatabaseTest, AFailedScanStillYieldsTheFilesFoundBefore) {
  // The scan throws at the third file; the two found before are still written and read, and the
  // error is logged once.
  fScanner->FailAfter = 2;
  LoadMusic();
  EXPECT_TRUE(fs::exists(fDatabase));
  EXPECT_EQ(Names(*Music().Tracks()), (std::vector<std::string>{"Morning", "Noon"}));
  ASSERT_EQ(fLog->Exceptions().size(), 1u);
  EXPECT_EQ(fLog->Exceptions()[0], "device read error");
}

TEST_F(TXmlMusicDatabaseTest, AStoppedLoadStopsTheScanAndWritesNothing) {
  fScanner->RunUntilCancelled = true;
  auto progress = std::make_shared<TRecordingProgress>();
  // Cancels the progress only once the scan is running, so the cancel reaches the scanner mid-scan
  // rather than before it starts.
  std::thread stopper([&] {
    while (!fScanner->Running) std::this_thread::sleep_for(1ms);
    progress->SetCancelled(true);
  });
  EXPECT_THROW(Music().Load(progress), EAbort);
  stopper.join();
  // Cancelling the progress reached the scanner's Cancel.
  EXPECT_TRUE(fScanner->GetCancelled());
  EXPECT_FALSE(fs::exists(fDatabase));

  // The cancelled scanner cannot serve again: the next load logs that and builds nothing.
  NewDevice();
  LoadMusic();
  EXPECT_FALSE(fs::exists(fDatabase));
  EXPECT_EQ(Music().Tracks()->GetCount(), 0);
  // One logged exception after both loads: the one from the second load, which hits the already
  // cancelled scanner; the aborted first load logged none.
  EXPECT_EQ(fLog->Exceptions().size(), 1u);
}

TEST_F(TXmlMusicDatabaseTest, AFileThatCannotBeSavedIsLoggedAndNothingIsRead) {
  // The parent folder does not exist, so the file cannot be written.
  fDatabase = fFolder + "no such folder/music.xml";
  NewDevice();
  LoadMusic();
  EXPECT_FALSE(fs::exists(fDatabase));
  EXPECT_EQ(Music().Genres()->GetCount(), 0);
  EXPECT_EQ(Music().Tracks()->GetCount(), 0);
  EXPECT_EQ(fLog->Exceptions().size(), 1u);
  // A failed save still leaves the database in the loaded state, only empty.
  EXPECT_EQ(Music().GetStatus(), dsLoaded);
}

// What the device's folder holds at the database's name is the device's doing: a pipe nobody
// writes to or a link to an endless device file is refused when it is opened, the load ends with
// the reason logged and the thing left as it is. Each load runs in a child process, so one that
// would wait for ever is ended and fails the case, and one that would read without end runs out
// of the memory the child is given (not under the address sanitizer, whose shadow needs more).
TEST_F(TXmlMusicDatabaseTest, ADatabaseThatIsNoFileIsRefusedWithoutWaitingOrReadingWithoutEnd) {
  // Exit codes of the child: 0 only when the load refused the file as the test expects.
  enum { kRefused = 0, kNotRefused = 1 };
  struct TCase {
    const char* Name;
    std::function<void(const std::string&)> Plant;
  };
  const TCase cases[] = {
      {"a pipe", [](const std::string& AName) { ASSERT_EQ(::mkfifo(AName.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const std::string& AName) { fs::create_symlink("/dev/zero", AName); }},
  };
  for (const TCase& c : cases) {
    // Each case needs its own fresh folder, so SetUp and TearDown run by hand around it.
    SetUp();
    c.Plant(fDatabase);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__)
      // Caps the child's address space at 2 GiB (2 << 30 bytes), soft and hard limit alike, so an
      // endless read fails instead of exhausting the machine.
      const rlimit memory{size_t(2) << 30, size_t(2) << 30};
      ::setrlimit(RLIMIT_AS, &memory);
#endif
      LoadMusic();
      const std::vector<std::string> errors = fLog->Exceptions();
      // Refused means exactly one logged error with the not-a-regular-file message and no tracks
      // loaded.
      const bool refused =
          errors.size() == 1 && errors[0].find("Cannot open file \"" + fDatabase +
                                               "\". It is not a regular file.") != std::string::npos;
      ::_exit(refused && Music().Tracks()->GetCount() == 0 ? kRefused : kNotRefused);
    }
    // A child ended by a signal after the 60 s limit is not WIFEXITED, so the next assertion names
    // the case as one that did not end.
    const int status = WaitForChildOrKill(child, std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(status)) << c.Name << ": the load did not end";
    EXPECT_EQ(WEXITSTATUS(status), kRefused) << c.Name;
    // The planted pipe or link must still be there, not replaced by a database written after a
    // scan.
    EXPECT_FALSE(fs::is_regular_file(fDatabase)) << c.Name << ": replaced by a scan";
    TearDown();
  }
}

std::string Database(const std::string& ABase, const std::string& AEntities, const std::string& ATracks) {
  return "<WinFSMockiPodMusicDb><Metadata>" + ABase + "</Metadata>" + AEntities + "<Tracks>" + ATracks +
         "</Tracks></WinFSMockiPodMusicDb>";
}

// fileSize is 5368709120, 5 GiB, beyond 32 bits, so reading it checks the 64-bit size; genre 0 and
// bit rate 320 are the defaults the cases vary.
std::string Track(const std::string& AId, const std::string& ATitle, const std::string& AFilename,
                  const std::string& AGenreId = "0", const std::string& ABitRate = "320") {
  return "<Track id=\"" + AId + "\" title=\"" + ATitle + "\" filename=\"" + AFilename +
         "\" fileSize=\"5368709120\" bitrate=\"" + ABitRate +
         "\" duration=\"1000\" year=\"1999\" trackNumber=\"3\" genreId=\"" + AGenreId +
         "\" artistId=\"0\" albumId=\"0\"/>";
}

TEST_F(TXmlMusicDatabaseTest, HandEditedFilesKeepTheFirstOfDuplicatesAndFallBackToUnknown) {
  // Genre 5 appears twice, so only "Pop" is kept; id -1 and the name "Unknown" belong to the
  // placeholder, so "Impostor" and genre 6 are dropped. Track id 10 appears twice, so "Again" is
  // dropped.
  ReadXml(Database("<BaseMediaPath value=\"" + fMediaRoot + "\"/>",
                   "<Genres><Genre id=\"5\" name=\"Pop\"/><Genre id=\"5\" name=\"Polka\"/>"
                   "<Genre id=\"-1\" name=\"Impostor\"/><Genre id=\"6\" name=\"Unknown\"/></Genres>",
                   Track("10", "A", "a.mp3", "5") + Track("11", "B", "b.mp3", "99") +
                       Track("12", "C", "c.mp3", "6") + Track("10", "Again", "d.mp3", "5")));
  EXPECT_EQ(Names(*Music().Genres()), (std::vector<std::string>{"Unknown", "Pop"}));
  EXPECT_EQ(Names(*Music().Tracks()), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(TrackNamed("A")->Genre()->Name(), "Pop");
  // Genre 99 is not defined and genre 6 was dropped, so both tracks fall back to the placeholder.
  EXPECT_EQ(TrackNamed("B")->Genre()->Id(), -1);
  EXPECT_EQ(TrackNamed("C")->Genre()->Id(), -1);
  EXPECT_EQ(TrackNamed("A")->FileSize(), 5368709120LL);
  EXPECT_EQ(TrackNamed("A")->SourceFilename(), fMediaRoot + "/a.mp3");
  // The lists' identifier lookups stay usable.
  EXPECT_EQ(Music().Genres()->GetItemsById(-1)->Name(), "Unknown");
  EXPECT_EQ(Music().Tracks()->GetItemsById(10)->Name(), "A");
  EXPECT_EQ(Music().Playlists()->Master()->Items()->GetCount(), 3);
}

TEST_F(TXmlMusicDatabaseTest, TrackPathsMustStayInsideTheMediaFolder) {
  struct TCase {
    std::string Base;
    std::string Filename;
    bool Loaded;
  };
  const std::string base = "<BaseMediaPath value=\"" + fMediaRoot + "/\"/>";
  // Only a relative name that stays under the media root loads; climbing out, an absolute name, a
  // "./" prefix, a base that leaves the media root and a missing base are each refused.
  const std::vector<TCase> cases = {
      {base, "sub/ok.mp3", true},
      {base, "../outside.mp3", false},
      {base, "sub/../../outside.mp3", false},
      {base, "/etc/passwd", false},
      {base, "./a.mp3", false},
      {"<BaseMediaPath value=\"" + fMediaRoot + "/../\"/>", "a.mp3", false},
      {"<BaseMediaPath value=\"/etc/\"/>", "passwd", false},
      {"", "a.mp3", false},  // no base path: relative names lead nowhere safe
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Base + " " + c.Filename);
    NewDevice();
    ReadXml(Database(c.Base, "", Track("1", "T", c.Filename)));
    // A refused track is skipped, not fatal, unlike the bad values in the next test.
    ASSERT_EQ(Music().Tracks()->GetCount(), c.Loaded ? 1 : 0);
    if (c.Loaded) {
      EXPECT_EQ(Music().Tracks()->GetItems(0)->SourceFilename(), fMediaRoot + "/" + c.Filename);
    }
    // The load goes on: the master playlist is there either way.
    EXPECT_TRUE(Music().Playlists()->Master());
  }
}

TEST_F(TXmlMusicDatabaseTest, BadValuesEndTheLoadAtTheirNodeWithALoggedError) {
  const std::string base = "<BaseMediaPath value=\"" + fMediaRoot + "\"/>";
  struct TCase {
    std::string Xml;
    int TracksLoaded;
  };
  // TracksLoaded counts the tracks before the bad node: "fast" and the track missing its
  // attributes stop after track 1. A bad genre id, an empty base path, truncated XML, or a bit
  // rate above 2147483647, the 32-bit limit, stop before any track.
  const std::vector<TCase> cases = {
      {Database(base, "",
                Track("1", "A", "a.mp3") + Track("2", "B", "b.mp3", "0", "fast") + Track("3", "C", "c.mp3")),
       1},
      {Database(base, "", Track("1", "A", "a.mp3") + "<Track id=\"2\" title=\"B\"/>"), 1},
      {Database(base, "<Genres><Genre id=\"x\" name=\"Pop\"/></Genres>", Track("1", "A", "a.mp3")), 0},
      {Database("<BaseMediaPath/>", "", Track("1", "A", "a.mp3")), 0},
      {"<WinFSMockiPodMusicDb><Tracks>", 0},
      {Database(base, "", Track("1", "A", "a.mp3", "0", "99999999999")), 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Xml);
    NewDevice();
    // fLog outlives NewDevice, so each case is checked by the growth of the log.
    const std::size_t before = fLog->Exceptions().size();
    ReadXml(c.Xml);
    EXPECT_EQ(Music().Tracks()->GetCount(), c.TracksLoaded);
    EXPECT_EQ(fLog->Exceptions().size(), before + 1);
    // A load ended by a bad value builds no master playlist.
    EXPECT_FALSE(Music().Playlists()->Master());
  }
  // Index 0 is the first case's error, because the log carries over between cases.
  EXPECT_NE(fLog->Exceptions()[0].find("'fast' is not a valid integer value"), std::string::npos);
}

TEST_F(TXmlMusicDatabaseTest, AFileWithoutTracksGivesAnEmptyMasterPlaylist) {
  ReadXml(Database("<BaseMediaPath value=\"" + fMediaRoot + "\"/>", "", ""));
  ASSERT_TRUE(Music().Playlists()->Master());
  EXPECT_EQ(Music().Playlists()->Master()->Name(), "Test Pod");
  EXPECT_EQ(Music().Playlists()->Master()->Items()->GetCount(), 0);
  EXPECT_TRUE(fLog->Exceptions().empty());
}

TEST_F(TXmlMusicDatabaseTest, TheMusicLoadHoldsTheDeviceLoadLock) {
  // The test thread holds the lock before the loader thread starts, so the load cannot take it
  // first.
  fDevice->LoadLock().lock();
  std::atomic<pid_t> loaderId{0};
  std::thread loader([&] {
    loaderId = thread_probe::CurrentThreadId();
    LoadMusic();
  });
  // The load waits for the lock this thread holds, and has scanned nothing meanwhile.
  while (loaderId == 0) std::this_thread::yield();
  // The zero count then shows the load waits for the lock before scanning.
  EXPECT_TRUE(thread_probe::WaitUntilBlocked(loaderId)) << "the load did not wait";
  EXPECT_EQ(fScanner->Executions, 0);
  fDevice->LoadLock().unlock();
  loader.join();
  EXPECT_EQ(fScanner->Executions, 1);
  EXPECT_EQ(Music().Tracks()->GetCount(), 4);
}

// This loader factory yields an empty application list and still reports the database as loaded.
TEST(TMockiPodApplicationsLoaderTest, LoadsNoApplications) {
  auto log = std::make_shared<TRecordingDebugLog>();
  TLyDeviceApplicationDatabase applications(log, nullptr,
                                            std::make_unique<TMockiPodApplicationsLoaderFactory>());
  applications.Load(std::make_shared<TLyProgressPlacebo>());
  EXPECT_EQ(applications.GetStatus(), dsLoaded);
  EXPECT_EQ(applications.Applications()->GetCount(), 0);
}

}  // namespace
