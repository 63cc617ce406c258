/*
 * Tests the importer that puts copied device tracks and their playlist tree into iTunes, run
 * against a fake iTunes that the creator hands out. TImportInput builds the tracks and playlists
 * the importer receives, and the fixture's Importer wires in the log, the options, an empty
 * process list and a 1 ms poll. Tests then read the fake's library, playlists and call counts, the
 * log and the import state. They cover ratings, reuse of existing tracks and playlists,
 * conversion, dialogs, quitting, cancelling, a running iTunes process and several runs sharing one
 * state file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "FakeiTunes.h"
#include "TransferTestSupport.h"
#include "model/LyMusicDatabase.h"
#include "platform/Processes.h"
#include "platform/TempFiles.h"
#include "platform/TextUtils.h"
#include "tests/support/TestDoubles.h"
#include "transfer/iTunesImporter.h"
#include "transfer/iTunesTransferStatePersistToXml.h"

namespace fs = std::filesystem;
using fake_itunes::TFakeiTunes;
using transfer_test::TFixedOptions;
using transfer_test::WriteFile;

namespace {

bool Contains(const std::vector<std::string>& AItems, const std::string& AText) {
  return std::find(AItems.begin(), AItems.end(), AText) != AItems.end();
}

int CountOf(const std::vector<std::string>& AItems, const std::string& AText) {
  return static_cast<int>(std::count(AItems.begin(), AItems.end(), AText));
}

// Device tracks copied to the computer and the device's playlists, as the transfer hands them on.
class TImportInput {
 public:
  explicit TImportInput(std::string AFolder) : fFolder(std::move(AFolder)) {}

  // Source identifiers count from 1; every track gets play count 7, skip count 2, volume -30 and
  // bookmark on, which the tests expect to find in iTunes. With ACopied false the target file is
  // never written, so the importer finds it missing.
  TTrackMetaData& Track(const std::string& AName, int32_t ARating = 0, bool ACopied = true) {
    auto source = std::make_unique<TLyTrack>(static_cast<int64_t>(fSources.size() + 1), AName);
    source->SetRating(ARating);
    source->SetPlayCount(7);
    source->SetSkipCount(2);
    source->SetVolumeOffset(-30);
    source->SetRememberBookmark(true);
    auto item = std::make_unique<TTrackMetaData>();
    item->TargetFilename = fFolder + AName;
    item->TrackData = source.get();
    if (ACopied) WriteFile(item->TargetFilename, "audio of " + AName);
    fSources.push_back(std::move(source));
    fTracks.push_back(std::move(item));
    return *fTracks.back();
  }

  // A playlist (with AItems) or, with AChildren, a folder; top-level unless AParent is given.
  TPlaylist& Playlist(const std::string& AName, const std::vector<TTrackMetaData*>& AItems,
                      TPlaylist* AParent = nullptr) {
    auto playlist = std::make_unique<TPlaylist>();
    // Playlist identifiers start at 1001 and rise with each playlist this input makes.
    playlist->SetId(static_cast<int64_t>(1000 + ++fPlaylistCount));
    playlist->SetName(AName);
    for (TTrackMetaData* track : AItems) {
      auto item = std::make_unique<TPlaylistItem>();
      item->Track = track;
      playlist->Items().Add(std::move(item));
    }
    // The reference stays valid after the move below, because only the owning pointer moves, not
    // the playlist itself.
    TPlaylist& result = *playlist;
    (AParent ? AParent->ChildPlaylists() : fPlaylists).Add(std::move(playlist));
    return result;
  }

  std::string fFolder;
  std::vector<std::unique_ptr<TLyTrack>> fSources;
  std::vector<std::unique_ptr<TTrackMetaData>> fTracks;
  TLyObjectList<TPlaylist> fPlaylists;
  int fPlaylistCount = 0;
};

class iTunesImporter : public ::testing::Test {
 protected:
  void SetUp() override {
    fFolder = platform::Temp::CreateTempFolder("itunesimport");
    fLog = std::make_shared<TRecordingDebugLog>();
    fOptions = std::make_shared<TFixedOptions>();
    fiTunes = std::make_shared<TFakeiTunes>();
    UseFake(fiTunes);
  }
  void TearDown() override {
    CoiTunesApp::SetCreator({});
    fs::remove_all(fFolder);
  }

  // Every later connection gets this fake; tests that need a fresh library per case call it again
  // with a new one.
  void UseFake(std::shared_ptr<TFakeiTunes> AiTunes) {
    CoiTunesApp::SetCreator(
        {[] { return true; }, [AiTunes]() -> std::shared_ptr<IiTunes> { return AiTunes; }});
  }

  // An importer that sees no running iTunes and polls quickly.
  std::unique_ptr<TiTunesImporter> Importer(TImportInput& AInput, TiTunesImportState& AState) {
    // The state is the one the test holds, so playlists the importer creates can be read from it
    // after Execute.
    auto importer =
        std::make_unique<TiTunesImporter>(fLog, fOptions, AInput.fTracks, AInput.fPlaylists, AState);
    importer->SetPollInterval(std::chrono::milliseconds(1));
    importer->SetProcessList([] { return std::vector<platform::Processes::TProcessInfo>{}; });
    return importer;
  }

  bool Logged(const std::string& ALine) { return Contains(fLog->Lines(), ALine); }

  std::string fFolder;
  std::shared_ptr<TRecordingDebugLog> fLog;
  std::shared_ptr<TFixedOptions> fOptions;
  std::shared_ptr<TFakeiTunes> fiTunes;
};

}  // namespace

TEST_F(iTunesImporter, ImportsTracksPropertiesAndPlaylistTreeWithProgress) {
  TImportInput input(fFolder);
  TTrackMetaData& a = input.Track("a.mp3", 3);
  TTrackMetaData& b = input.Track("b.mp3", 60);
  TPlaylist& party = input.Playlist("Party", {});
  // Party has no entries but has children, so it is made as a folder, with both lists below it.
  input.Playlist("A list", {&a, &b}, &party);
  input.Playlist("B list", {&b}, &party);
  TiTunesImportState state;
  auto importer = Importer(input, state);
  std::vector<int32_t> percents;
  importer->SetOnProgress(
      [&](TiTunesImporter&, int32_t APercent, const std::string&) { percents.push_back(APercent); });

  importer->Execute();

  EXPECT_EQ(importer->Outcome(), iioImported);
  // 0 to T, T to 2T, 2T to 2T+P with T = 2 and P = 1.
  EXPECT_EQ(percents, (std::vector<int32_t>{0, 20, 40, 40, 60, 80, 80, 100}));
  EXPECT_EQ(fiTunes->UserPlaylistNames(),
            (std::vector<std::string>{"Party", "Party/A list", "Party/B list"}));
  EXPECT_EQ(fiTunes->FindPlaylist("Party")->fKind, ITUserPlaylistSpecialKindFolder);
  EXPECT_EQ(fiTunes->TrackLocations(*fiTunes->FindPlaylist("A list")),
            (std::vector<std::string>{a.TargetFilename, b.TargetFilename}));
  EXPECT_EQ(fiTunes->TrackLocations(*fiTunes->FindPlaylist("B list")),
            (std::vector<std::string>{b.TargetFilename}));
  // A track in two playlists is added to the library once.
  EXPECT_EQ(fiTunes->CallCount("AddFile"), 2);
  EXPECT_EQ(fiTunes->LibraryTracks().size(), 2u);
  auto track = fiTunes->FindTrack(a.TargetFilename);
  // The counts and the volume offset come over from the device track; the bookmark flag, true on
  // the device, arrives as -1.
  EXPECT_EQ(track->fPlayedCount, 7);
  EXPECT_EQ(track->fSkippedCount, 2);
  EXPECT_EQ(track->fVolumeAdjustment, -30);
  EXPECT_EQ(track->fRememberBookmark, -1);
  // The three created playlists are remembered with the identifiers iTunes gave them.
  ASSERT_EQ(state.ImportedPlaylistCount(), 3);
  EXPECT_EQ(state.GetImportedPlaylists(0)->Name(), "Party");
  // The fake's identifier is unsigned; the stored signed identifier must match it once cast.
  EXPECT_EQ(static_cast<uint64_t>(state.GetImportedPlaylists(0)->PersistentId()),
            fiTunes->FindPlaylist("Party")->fPersistentId);
  // After the run the fake is no longer advised, and the disconnect is logged.
  EXPECT_FALSE(fiTunes->Advised());
  EXPECT_TRUE(Logged("Disconnecting iTunes server"));
}

TEST_F(iTunesImporter, RatingsAreMappedAndInvalidOnesLogged) {
  struct Case {
    int32_t device;
    int32_t itunes;
    bool invalid;
  } cases[] = {{3, 60, false}, {60, 60, false}, {7, 0, true},
               {-1, 0, true},  {0, 0, false},   {100, 100, false}};
  TImportInput input(fFolder);
  // Device values 3 and 60 both become 60, 0 and 100 are kept as they are, while 7 and -1 are
  // invalid and become 0 with a log line.
  for (const Case& c : cases) input.Track("r" + std::to_string(c.device) + ".mp3", c.device);
  TiTunesImportState state;
  Importer(input, state)->Execute();
  for (const Case& c : cases) {
    const std::string path = fFolder + "r" + std::to_string(c.device) + ".mp3";
    EXPECT_EQ(fiTunes->FindTrack(path)->fRating, c.itunes) << c.device;
    EXPECT_EQ(Logged("Track \"" + path + "\" has an invalid ratings value \"" + std::to_string(c.device) +
                     "\". The ratings value in iTunes will be set to zero."),
              c.invalid)
        << c.device;
    // Every track, valid or not, logs its device value and the value set in iTunes.
    EXPECT_TRUE(Logged("Track \"" + path + "\" iTunes Rating Value: " + std::to_string(c.device) + " DB " +
                       std::to_string(c.itunes) + " COMP"));
  }
}

TEST_F(iTunesImporter, FilesAlreadyThereAreNotAddedTwiceNorChanged) {
  TImportInput input(fFolder);
  TTrackMetaData& known = input.Track("known.mp3", 5);
  TTrackMetaData& fresh = input.Track("fresh.mp3");
  input.Track("missing.mp3", 0, false);
  // known is already in the library with rating 20; the importer must neither add it again nor
  // write any of its properties.
  auto libraryTrack = fiTunes->AddLibraryTrack(known.TargetFilename);
  libraryTrack->fRating = 20;
  // A remembered playlist that already holds the fresh file under another letter case.
  auto mix = fiTunes->AddUserPlaylist("Mix");
  // fresh.mp3 is still added to the library once, but its entry in Mix counts as present because
  // Mix already holds FRESH.mp3.
  mix->fTracks.push_back(fiTunes->AddLibraryTrack(fFolder + "FRESH.mp3"));
  TiTunesImportState state;
  state.AddImportedPlaylist(
      std::make_unique<TImportediTunesPlaylist>("Mix", static_cast<int64_t>(mix->fPersistentId)));
  // known is listed twice and joins Mix once; missing.mp3 was never written and is logged as
  // absent.
  input.Playlist("Mix", {&known, &fresh, &known});

  Importer(input, state)->Execute();

  EXPECT_EQ(fiTunes->CallCount("AddFile"), 1);  // only fresh.mp3
  EXPECT_EQ(libraryTrack->fRating, 20);
  EXPECT_EQ(libraryTrack->fPropertyWrites, 0);
  EXPECT_TRUE(Logged("File already exists in the iTunes library"));
  EXPECT_TRUE(Logged("File does not exist"));
  // The known file joins the playlist once; the fresh one is there already.
  EXPECT_EQ(fiTunes->TrackLocations(*mix),
            (std::vector<std::string>{fFolder + "FRESH.mp3", known.TargetFilename}));
  // Mix is reused because the state remembers its identifier, so no other playlist is made.
  EXPECT_EQ(fiTunes->UserPlaylistNames(), (std::vector<std::string>{"Mix"}));
}

TEST_F(iTunesImporter, ExistingPlaylistsAreReusedOnlyWhenRememberedOrEmptyPlainAndOfTheSameKind) {
  struct Case {
    const char* name;
    bool smart;
    ITUserPlaylistSpecialKind kind;
    bool withTrack;
    bool remembered;
    bool deviceFolder;
    bool reused;
  } cases[] = {
      {"mix", false, ITUserPlaylistSpecialKindNone, false, false, false, true},  // empty, any case: adopted
      {"Mix", false, ITUserPlaylistSpecialKindNone, true, false, false, false},  // holds a track
      {"Mix", true, ITUserPlaylistSpecialKindNone, false, false, false, false},  // smart
      {"Mix", false, ITUserPlaylistSpecialKindFolder, false, false, false, false},  // a folder for a playlist
      {"Mix", false, ITUserPlaylistSpecialKindNone, false, false, true, false},     // a playlist for a folder
      {"Mix", false, ITUserPlaylistSpecialKindFolder, false, false, true, true},    // folder for folder
      {"MIX", false, ITUserPlaylistSpecialKindNone, true, true, false, true},  // made by an earlier import
  };
  // Without a remembered identifier, a playlist of the same name in any letter case is taken only
  // when it is empty, not smart and of the device's kind, folder for folder and plain for plain; a
  // remembered one is taken even when it holds tracks. Each case gets its own fake library and
  // state, so one case's reuse does not carry into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " smart=" + std::to_string(c.smart) +
                 " kind=" + std::to_string(c.kind) + " track=" + std::to_string(c.withTrack) +
                 " remembered=" + std::to_string(c.remembered) +
                 " deviceFolder=" + std::to_string(c.deviceFolder));
    auto itunes = std::make_shared<TFakeiTunes>();
    UseFake(itunes);
    auto existing = itunes->AddUserPlaylist(c.name, c.smart, c.kind);
    if (c.withTrack) existing->fTracks.push_back(itunes->AddLibraryTrack("/elsewhere/x.mp3"));
    TiTunesImportState state;
    if (c.remembered)
      state.AddImportedPlaylist(
          std::make_unique<TImportediTunesPlaylist>(c.name, static_cast<int64_t>(existing->fPersistentId)));
    TImportInput input(fFolder);
    TTrackMetaData& track = input.Track("t.mp3");
    TPlaylist& mix =
        input.Playlist("Mix", c.deviceFolder ? std::vector<TTrackMetaData*>{} : std::vector{&track});
    // For a folder case, Mix has no entries and its child Inner holds the track.
    if (c.deviceFolder) input.Playlist("Inner", {&track}, &mix);

    Importer(input, state)->Execute();

    const int created = itunes->CallCount("CreatePlaylist") + itunes->CallCount("CreateFolder");
    // Reuse means nothing was created, and only then is the existing identifier in the state.
    EXPECT_EQ(created == 0, c.reused);
    EXPECT_EQ(state.ContainsImportedPlaylist(static_cast<int64_t>(existing->fPersistentId)), c.reused);
    if (c.reused && !c.deviceFolder) {
      // A reused plain playlist gets the track at its end, after any track it already held.
      EXPECT_EQ(itunes->TrackLocations(*existing).back(), track.TargetFilename);
    }
  }
}

TEST_F(iTunesImporter, PodcastsAreSkippedAndARefusedFileIsConvertedOnce) {
  TImportInput input(fFolder);
  TTrackMetaData& odd = input.Track("odd.wma", 4);
  TTrackMetaData& broken = input.Track("broken.xyz");
  // AddFile refuses both files; only odd.wma can be converted, and its converted file,
  // odd.wma.m4a, goes into the library.
  fiTunes->fRefused = {odd.TargetFilename, broken.TargetFilename};
  fiTunes->fConvertible = {odd.TargetFilename};
  // The fake's two polls per add give two waiting callbacks in all.
  fiTunes->fAddPolls = 2;
  input.Playlist("One", {&odd, &broken});
  input.Playlist("Two", {&odd});
  TPlaylist& podcasts = input.Playlist("PODCASTS", {});
  // PODCASTS and its child Inside are neither created nor filled, although Inside holds a track.
  input.Playlist("Inside", {&odd}, &podcasts);
  TiTunesImportState state;
  auto importer = Importer(input, state);
  int polls = 0;
  importer->SetOnWaitingForOperation([&](TiTunesImporter&) { ++polls; });

  importer->Execute();

  EXPECT_EQ(polls, 2);
  // odd.wma is converted once; broken.xyz is tried again for its playlist entry, and skipped.
  EXPECT_EQ(fiTunes->CallCount("ConvertFile2"), 3);
  EXPECT_EQ(fiTunes->LibraryTracks().size(), 1u);
  auto converted = fiTunes->FindTrack(odd.TargetFilename + ".m4a");
  ASSERT_NE(converted, nullptr);
  // The device rating 4 is set on the converted track as 80.
  EXPECT_EQ(converted->fRating, 80);
  // Both playlists point at the converted track, not at the refused original.
  EXPECT_EQ(fiTunes->TrackLocations(*fiTunes->FindPlaylist("One")),
            (std::vector<std::string>{converted->fLocation}));
  EXPECT_EQ(fiTunes->TrackLocations(*fiTunes->FindPlaylist("Two")),
            (std::vector<std::string>{converted->fLocation}));
  EXPECT_EQ(fiTunes->UserPlaylistNames(), (std::vector<std::string>{"One", "Two"}));
  EXPECT_TRUE(Logged("Conversion successful, added to library"));
  EXPECT_TRUE(Logged("File cannot be converted"));
}

TEST_F(iTunesImporter, ADialogMidwayRepeatsTheTrackStepWithoutAddingTwice) {
  TImportInput input(fFolder);
  TTrackMetaData& a = input.Track("a.mp3");
  input.Track("b.mp3");
  input.Track("c.mp3");
  input.Playlist("P", {&a});
  // The dialog opens as the second file is added; it is closed after three idle waits.
  fiTunes->DisableBefore("AddFile", 2, ITCOMDisabledReasonDialog, 3);
  TiTunesImportState state;
  auto importer = Importer(input, state);
  int blocked = 0;
  importer->SetOnBlockedByiTunesDialog([&](TiTunesImporter&) { ++blocked; });
  std::vector<int32_t> percents;
  importer->SetOnProgress(
      [&](TiTunesImporter&, int32_t APercent, const std::string&) { percents.push_back(APercent); });

  importer->Execute();

  EXPECT_EQ(importer->Outcome(), iioImported);
  // The dialog is reported once, however many idle waits it lasts.
  EXPECT_EQ(blocked, 1);
  // All three files arrive, each once, despite the rejected call.
  EXPECT_EQ(fiTunes->LibraryTracks().size(), 3u);
  EXPECT_EQ(fiTunes->CallCount("AddFile"), 4);  // a, the rejected b, then b and c
  const auto lines = fLog->Lines();
  EXPECT_EQ(CountOf(lines, "Processing file: " + a.TargetFilename), 3);  // twice in the step, once in P
  EXPECT_EQ(CountOf(lines, "File has already been imported"), 2);
  EXPECT_TRUE(Contains(lines, "iTunes COM calls disabled: 1"));
  EXPECT_TRUE(Contains(lines, "iTunes COM calls enabled"));
  // The step started over at 0.
  EXPECT_EQ(std::count(percents.begin(), percents.end(), 0), 2);
  EXPECT_EQ(percents.back(), 100);
}

TEST_F(iTunesImporter, QuittingCancelsDisconnectsAndSkipsTheRest) {
  // Both quit event codes must end the run the same way.
  for (int event : {8, 9}) {
    SCOPED_TRACE(event);
    auto itunes = std::make_shared<TFakeiTunes>();
    UseFake(itunes);
    TImportInput input(fFolder);
    TTrackMetaData& a = input.Track("a.mp3");
    input.Track("b.mp3");
    input.Playlist("P", {&a});
    // iTunes quits as the second file is added, so that add is the last call: no ratings, no
    // playlists, and the fake is left unadvised.
    itunes->QuitBefore("AddFile", 2, event);
    TiTunesImportState state;
    auto importer = Importer(input, state);

    importer->Execute();

    EXPECT_EQ(importer->Outcome(), iioCancelled);
    EXPECT_TRUE(importer->Cancelled());
    EXPECT_FALSE(itunes->Advised());
    EXPECT_EQ(itunes->CallCount("AddFile"), 2);
    EXPECT_EQ(itunes->CallCount("Track.SetRating"), 0);
    EXPECT_EQ(itunes->CallCount("CreatePlaylist"), 0);
    EXPECT_TRUE(Logged("iTunes is shutting down"));
  }
}

TEST_F(iTunesImporter, CancelEndsEveryWait) {
  // One case per place the importer waits: a dialog that never closes, an add that never ends, and
  // the step to the next track.
  enum TWait { wDialog, wOperation, wNextTrack };
  for (TWait wait : {wDialog, wOperation, wNextTrack}) {
    SCOPED_TRACE(wait);
    auto itunes = std::make_shared<TFakeiTunes>();
    UseFake(itunes);
    TImportInput input(fFolder);
    TTrackMetaData& a = input.Track("a.mp3");
    input.Track("b.mp3");
    input.Playlist("P", {&a});
    // 1 << 30 idle waits or polls would outlast the test unless Cancel ends them.
    if (wait == wDialog) itunes->DisableBefore("AddFile", 1, ITCOMDisabledReasonDialog, 1 << 30);
    if (wait == wOperation) itunes->fAddPolls = 1 << 30;
    TiTunesImportState state;
    auto importer = Importer(input, state);
    std::atomic<bool> waiting{false};
    importer->SetOnBlockedByiTunesDialog([&](TiTunesImporter&) { waiting = true; });
    importer->SetOnWaitingForOperation([&](TiTunesImporter&) { waiting = true; });
    // Here the progress callback cancels at the first value above 0, so the second file is never
    // added.
    if (wait == wNextTrack)
      importer->SetOnProgress([&](TiTunesImporter& AImporter, int32_t APercent, const std::string&) {
        if (APercent > 0) AImporter.Cancel();
      });
    else
      waiting = false;

    // The canceller waits up to 20 seconds for the importer to report its wait, then cancels from
    // another thread; waiting is atomic because the callbacks set it while this thread reads it.
    std::thread canceller([&] {
      if (wait == wNextTrack) return;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!waiting && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_TRUE(waiting.load()) << "the importer never said what it waits for";
      importer->Cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    importer->Execute();
    canceller.join();

    // Finishing in under 30 seconds shows that Cancel ended a wait that would otherwise have
    // lasted far longer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(importer->Outcome(), iioCancelled);
    EXPECT_EQ(itunes->CallCount("CreatePlaylist"), 0);
    EXPECT_FALSE(itunes->Advised());
    if (wait == wNextTrack) {
      EXPECT_EQ(itunes->CallCount("AddFile"), 1);
    }
  }
}

TEST_F(iTunesImporter, WithoutiTunesTheRunEndsWithTheCreationErrorAndTouchesNoProcess) {
  CoiTunesApp::SetCreator({});
  TImportInput input(fFolder);
  input.Track("a.mp3");
  TiTunesImportState state;
  auto importer = std::make_unique<TiTunesImporter>(fLog, fOptions, input.fTracks, input.fPlaylists, state);
  bool listed = false;
  // The process list must never be consulted when no iTunes can be created, so no process is
  // looked at or killed.
  importer->SetProcessList([&] {
    listed = true;
    return std::vector<platform::Processes::TProcessInfo>{};
  });
  importer->Execute();
  EXPECT_FALSE(listed);
  EXPECT_EQ(importer->Outcome(), iioNotInstalled);
  EXPECT_EQ(importer->OutcomeText(), "Class not registered");
  // An expected state of the machine: one line, no bug report.
  EXPECT_TRUE(fLog->Exceptions().empty());
  EXPECT_TRUE(Logged("iTunes is not installed: Class not registered (HRESULT = -2147221164)"));
  // Nothing was connected, so no disconnect is logged.
  EXPECT_FALSE(Logged("Disconnecting iTunes server"));
}

// A copy of sleep named like iTunes, started by the test.
class TFakeiTunesProcess {
 public:
  // A copy of sleep named iTunes.exe, so the process list shows that name; it runs for 60 seconds
  // unless killed.
  explicit TFakeiTunesProcess(const std::string& AFolder) {
    const std::string program = AFolder + "iTunes.exe";
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    fChild = platform::Processes::Spawn(program, {program, "60"});
  }
  // Stops the child if it still runs and waits up to 10 seconds, so no process outlives the test.
  ~TFakeiTunesProcess() {
    if (!fChild.HasEnded()) fChild.Terminate();
    fChild.Wait(std::chrono::seconds(10));
  }
  // Only this process, as the real list shows it.
  std::vector<platform::Processes::TProcessInfo> List() const {
    // Filters the real process list down to the child's pid, so no other process on the machine is
    // offered to the importer.
    std::vector<platform::Processes::TProcessInfo> mine;
    for (const auto& process : platform::Processes::ListProcesses())
      if (process.Pid == fChild.Pid()) mine.push_back(process);
    return mine;
  }
  platform::Processes::TChildProcess fChild;
};

TEST_F(iTunesImporter, ARunningiTunesIsKilledAndGoneBeforeConnecting) {
  TFakeiTunesProcess running(fFolder);
  ASSERT_TRUE(platform::Text::SameTextIgnoreCase(running.List().at(0).Name, "iTunes.exe"));
  bool goneWhenCreated = false;
  // The creator records whether the process had already ended when the connection was made, which
  // shows the kill came first.
  CoiTunesApp::SetCreator({[] { return true; },
                           [&]() -> std::shared_ptr<IiTunes> {
                             goneWhenCreated = !platform::Processes::IsRunning(running.fChild.Pid());
                             return fiTunes;
                           }});
  TImportInput input(fFolder);
  TiTunesImportState state;
  auto importer = std::make_unique<TiTunesImporter>(fLog, fOptions, input.fTracks, input.fPlaylists, state);
  importer->SetProcessList([&] { return running.List(); });
  bool mustClose = false;
  importer->SetOnUserMustCloseiTunes([&](TiTunesImporter&) { mustClose = true; });
  importer->Execute();
  EXPECT_TRUE(goneWhenCreated);
  // A kill that works never bothers the user.
  EXPECT_FALSE(mustClose);
  EXPECT_TRUE(Logged("Terminating iTunes process..."));
  EXPECT_EQ(importer->Outcome(), iioImported);
}

TEST_F(iTunesImporter, AKillThatFailsAsksTheUserToCloseiTunes) {
  TFakeiTunesProcess running(fFolder);
  TImportInput input(fFolder);
  TiTunesImportState state;
  auto importer = std::make_unique<TiTunesImporter>(fLog, fOptions, input.fTracks, input.fPlaylists, state);
  importer->SetProcessList([&] { return running.List(); });
  // Every kill attempt fails with EPERM.
  importer->SetTerminator([](pid_t, const auto&) { return EPERM; });
  int mustClose = 0;
  importer->SetOnUserMustCloseiTunes([&](TiTunesImporter&) { ++mustClose; });
  importer->Execute();
  // The user is asked once, the process keeps running, and the import still completes.
  EXPECT_EQ(mustClose, 1);
  EXPECT_TRUE(platform::Processes::IsRunning(running.fChild.Pid()));
  EXPECT_EQ(importer->Outcome(), iioImported);
}

// Three imports into one library through the state file.
TEST_F(iTunesImporter, StateCarriesPlaylistsAcrossRunsAndFollowsDeletions) {
  const std::string stateFile = fFolder + "state/iTunesImportState.xml";
  fs::create_directories(fFolder + "state");
  // Each run loads the state file, imports a playlist named Road with the given tracks and saves
  // the state back, as three separate transfers would.
  auto run = [&](const std::vector<std::string>& ATracks) {
    TImportInput input(fFolder);
    std::vector<TTrackMetaData*> items;
    for (const auto& name : ATracks) items.push_back(&input.Track(name));
    input.Playlist("Road", items);
    TiTunesImportState state;
    TiTunesTransferStatePersistToXml persist(stateFile);
    persist.Load(state);
    Importer(input, state)->Execute();
    persist.Save(state);
  };
  // Reads back the identifiers the state file holds at that moment.
  auto remembered = [&] {
    TiTunesImportState state;
    TiTunesTransferStatePersistToXml(stateFile).Load(state);
    std::vector<int64_t> ids;
    for (int i = 0; i < state.ImportedPlaylistCount(); ++i)
      ids.push_back(state.GetImportedPlaylists(i)->PersistentId());
    return ids;
  };

  run({"a.mp3"});
  auto first = fiTunes->FindPlaylist("Road");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(remembered(), (std::vector<int64_t>{static_cast<int64_t>(first->fPersistentId)}));

  // The second run reuses the remembered Road, adds only b.mp3 to the library and appends it to
  // the playlist.
  run({"a.mp3", "b.mp3"});
  EXPECT_EQ(fiTunes->UserPlaylistNames(), (std::vector<std::string>{"Road"}));
  EXPECT_EQ(fiTunes->TrackLocations(*first),
            (std::vector<std::string>{fFolder + "a.mp3", fFolder + "b.mp3"}));
  EXPECT_EQ(fiTunes->CallCount("AddFile"), 2);

  // The user deletes it, and fills an empty one of the same name so it is not adopted.
  fiTunes->DeletePlaylist("Road");
  // With the remembered playlist gone, a new Road with a new identifier is made, and the state
  // keeps only the new identifier.
  run({"a.mp3"});
  auto again = fiTunes->FindPlaylist("Road");
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->fPersistentId, first->fPersistentId);
  EXPECT_EQ(fiTunes->TrackLocations(*again), (std::vector<std::string>{fFolder + "a.mp3"}));
  EXPECT_EQ(remembered(), (std::vector<int64_t>{static_cast<int64_t>(again->fPersistentId)}));
}
