/*
 * Drives the send-to-iTunes transfer end to end against a fake iTunes and a fake device, then
 * checks the copied files, the import outcome, what the progress window showed and the saved
 * import state. Each test builds tracks with Track, puts them in a track list and playlists, makes
 * the task with Make and runs it with Run. SetUp swaps the iTunes creator for one that returns the
 * shared fake, and TearDown clears the creator and deletes the temporary folder. The last test
 * checks, without a task, how the factory turns device lists into import items and a playlist
 * tree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "FakeiTunes.h"
#include "foundation/ServiceContainer.h"
#include "model/IMediaFileExtractors.h"
#include "model/LyMusicDatabase.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"
#include "support/FakeLyDevice.h"
#include "support/SilentServices.h"
#include "support/TestDoubles.h"
#include "transfer/MediaTransferController.h"
#include "transfer/MediaTransferFactory.h"
#include "transfer/TransferMediaToiTunes.h"
#include "transfer/TransferTestSupport.h"
#include "transfer/iTunesTransferStatePersistToXml.h"

using namespace transfer_test;
using fake_itunes::TFakeiTunes;
namespace fs = std::filesystem;

namespace {

// Keeps what the controller shows, runs the task's main-thread calls while it works, and asks
// to cancel when the first status line shows CancelOn.
class TiTunesView : public IMediaTransferView {
 public:
  bool GetCancelled() const override { return fCancel; }
  void TaskStarted() override { Events.push_back("started"); }
  void TaskFinished() override { Events.push_back("finished"); }
  void TaskWorking() override { platform::MainThread::ProcessPendingCalls(); }
  void SetProgressIndeterminate() override { Events.push_back("indeterminate"); }
  void SetProgressDeterminate(int32_t APosition, int32_t AMaximum) override {
    Events.push_back("total " + std::to_string(APosition) + "/" + std::to_string(AMaximum));
  }
  void SetStepProgressDeterminate(int32_t, int32_t) override {}
  void SetHelpId(int32_t) override {}
  void SetStatusTextLine1(const std::string& AText) override {
    // Repeated identical lines are kept once, so Lines records each change of the first status
    // line rather than every call.
    if (Lines.empty() || Lines.back() != AText) Lines.push_back(AText);
    // An empty CancelOn never cancels; once set, fCancel stays true for the rest of the run
    // because nothing resets it.
    if (!CancelOn.empty() && AText == CancelOn) fCancel = true;
    if (OnLine) OnLine(AText);
  }
  void SetStatusTextLine2(const std::string&) override {}
  void BlockedByiTunesDialog() override { Events.push_back("blocked"); }
  void UserMustCloseiTunes() override { Events.push_back("must close"); }

  // The total bar's changes after the import started.
  std::vector<std::string> TotalsAfterIndeterminate() const {
    // Only entries after the first "indeterminate" count, and only those starting with "total"
    // (rfind at position 0 is a prefix test); with no "indeterminate" event the result is empty.
    auto it = std::find(Events.begin(), Events.end(), "indeterminate");
    std::vector<std::string> totals;
    if (it == Events.end()) return totals;
    for (++it; it != Events.end(); ++it)
      if (it->rfind("total", 0) == 0) totals.push_back(*it);
    return totals;
  }

  // CancelOn and OnLine are set by a test before Run; OnLine sees every line, including the
  // repeats that Lines drops.
  std::string CancelOn;
  std::function<void(const std::string&)> OnLine;
  std::vector<std::string> Events;
  std::vector<std::string> Lines;

 private:
  bool fCancel = false;
};

// Gives each track an order number from 0 in list order; the editor is destroyed at the end of the
// inner block, before EndUpdate is called on the item list.
void AddEntries(TLyPlaylist& APlaylist, const std::vector<TLyTrack*>& ATracks) {
  {
    auto editor = APlaylist.Items()->BeginUpdate();
    int order = 0;
    for (TLyTrack* track : ATracks) editor->Add(std::make_unique<TLyPlaylistItem>(track, order++));
  }
  APlaylist.Items()->EndUpdate();
}

class TransferMediaToiTunes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Paths below are made by appending straight to the folder name, as in fTarget + "state/...";
    // the state folder has to exist before the task loads or saves its file there.
    fTarget = platform::Temp::CreateTempFolder("toitunes");
    fStateFile = fTarget + "state/iTunesImportState.xml";
    fs::create_directories(fTarget + "state");
    // The tag extractor is registered as a singleton before Build, and the factory member is
    // constructed over this container.
    fContainer.RegisterBuilder<IMediaFileTagExtractor>(
        TServiceLifetime::Singleton, [](TServiceContainer&) { return std::make_shared<TNoTags>(); });
    fContainer.Build();
    fiTunes = std::make_shared<TFakeiTunes>();
    auto itunes = fiTunes;
    // The first function returns true and the second hands out the same shared fake every time, so
    // the test can read back what the task did to it; an empty creator, as in TearDown and in the
    // test without iTunes, makes the import end as iioNotInstalled.
    CoiTunesApp::SetCreator({[] { return true; }, [itunes]() -> std::shared_ptr<IiTunes> { return itunes; }});
  }
  void TearDown() override {
    CoiTunesApp::SetCreator({});
    fs::remove_all(fTarget);
  }

  TLyTrack* Track(const std::string& AName) {
    // Identifiers count up from 1 in creation order; every track gets the artist Band and the
    // album Record, which become the folders Band/Record below music, and its source file is put
    // on the fake device so the copy finds it.
    fTracks.push_back(std::make_unique<TLyTrack>(static_cast<int64_t>(fTracks.size() + 1), AName));
    TLyTrack* track = fTracks.back().get();
    track->SetArtist(&fArtist);
    track->SetAlbum(&fAlbum);
    track->SetSourceFilename("/iTunes/" + AName + ".mp3");
    fDevice.AddFile(track->SourceFilename(), "sound of " + AName);
    return track;
  }

  std::shared_ptr<TTransferMediaToiTunes> Make(TLyTrackRefList* ATracks, TLyPlaylistList* APlaylists) {
    auto task = std::dynamic_pointer_cast<TTransferMediaToiTunes>(fFactory.CreateTransferMediaToiTunesTask(
        &fDevice, fLog, fOptions, ATracks, APlaylists,
        std::make_shared<TiTunesTransferStatePersistToXml>(fStateFile), TMediaTypes{mtMusic},
        fTarget + "music"));
    EXPECT_NE(task, nullptr);
    // An empty process list makes the importer see no running iTunes, and a 1 ms poll keeps every
    // wait on the fake short.
    task->Importer().SetProcessList([] { return std::vector<platform::Processes::TProcessInfo>{}; });
    task->Importer().SetPollInterval(std::chrono::milliseconds(1));
    return task;
  }

  void Run(const std::shared_ptr<TTransferMediaToiTunes>& ATask) {
    // Execute has run the whole task by the time it returns; meanwhile the view's TaskWorking runs
    // the pending main-thread calls.
    TSendToiTunesMediaTransferController(ATask, fView, std::make_shared<TNoKeepAwake>()).Execute();
    ASSERT_TRUE(ATask->GetTaskFinished());
  }

  bool Logged(const std::string& ALine) {
    const auto lines = fLog->Lines();
    return std::find(lines.begin(), lines.end(), ALine) != lines.end();
  }

  std::string fTarget, fStateFile;
  TServiceContainer fContainer;
  TMediaTransferFactory fFactory{fContainer};
  TFakeLyDevice fDevice;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  std::shared_ptr<TFixedOptions> fOptions = std::make_shared<TFixedOptions>();
  std::shared_ptr<TiTunesView> fView = std::make_shared<TiTunesView>();
  std::shared_ptr<TFakeiTunes> fiTunes;
  TLyIdentifiableNamedEntity fArtist{1, "Band"};
  TLyAlbum fAlbum{2, "Record"};
  std::vector<std::unique_ptr<TLyTrack>> fTracks;
};

}  // namespace

TEST_F(TransferMediaToiTunes, CopiesThenImportsTracksOfTheListAndOfThePlaylists) {
  TLyTrackRefList tracks;
  // B is both in the track list and in the playlist Trip, yet is copied once: three files for
  // three tracks.
  TLyTrack* a = Track("A");
  TLyTrack* b = Track("B");
  TLyTrack* c = Track("C");
  tracks.Add(a);
  tracks.Add(b);
  TLyPlaylistList playlists;
  auto trip = std::make_unique<TLyPlaylist>(7, "Trip");
  AddEntries(*trip, {b, c});
  playlists.Add(std::move(trip));

  auto task = Make(&tracks, &playlists);
  // The first add lasts until the window has shown the import.
  std::atomic<bool> shown{false};
  // The fake reports the first add as still running until the window has shown the import line;
  // shown is set from the view's OnLine and read by the fake's fAddRunning.
  fiTunes->fAddRunning = [&] { return !shown.load(); };
  fView->OnLine = [&](const std::string& ALine) {
    if (ALine == "Importing into iTunes") shown = true;
  };
  Run(task);

  EXPECT_EQ(FilesBelow(fTarget + "music"),
            (std::vector<std::string>{"Band/Record/A.mp3", "Band/Record/B.mp3", "Band/Record/C.mp3"}));
  EXPECT_EQ(task->GetImportOutcome(), iioImported);
  EXPECT_EQ(fiTunes->LibraryTracks().size(), 3u);
  auto playlist = fiTunes->FindPlaylist("Trip");
  ASSERT_NE(playlist, nullptr);
  // The playlist's entries point at the copied files below music, in playlist order.
  EXPECT_EQ(
      fiTunes->TrackLocations(*playlist),
      (std::vector<std::string>{fTarget + "music/Band/Record/B.mp3", fTarget + "music/Band/Record/C.mp3"}));
  // The window: copying, then the import with the total bar showing activity until it ends.
  EXPECT_EQ(fView->Lines.back(), "Importing into iTunes");
  // While the import runs, the bar is indeterminate; the single change after that fills it, 100 of
  // 100.
  EXPECT_EQ(fView->TotalsAfterIndeterminate(), (std::vector<std::string>{"total 100/100"}));
  EXPECT_EQ(fView->Events.back(), "finished");
  // The state file remembers the playlist.
  TiTunesImportState state;
  TiTunesTransferStatePersistToXml(fStateFile).Load(state);
  ASSERT_EQ(state.ImportedPlaylistCount(), 1);
  EXPECT_EQ(state.GetImportedPlaylists(0)->Name(), "Trip");
}

TEST_F(TransferMediaToiTunes, ACancelWhileCopyingImportsNothingAndRewritesTheLoadedState) {
  // A hand-written state file with one remembered playlist, loaded before the run starts.
  WriteFile(fStateFile,
            "<LyraboxiTunesImportState><Playlists><Playlist Name=\"Old\" PersistentId=\"-5\"/>"
            "</Playlists></LyraboxiTunesImportState>");
  const std::string before = ReadFile(fStateFile);
  TLyTrackRefList tracks;
  tracks.Add(Track("A"));
  auto task = Make(&tracks, nullptr);
  // Cancelling before Run stops the copy before the first file, so no import is tried and the fake
  // records no call.
  task->CancelTask();
  Run(task);

  EXPECT_FALSE(fs::exists(fTarget + "music/Band/Record/A.mp3"));
  EXPECT_EQ(task->GetImportOutcome(), iioNotRun);
  EXPECT_TRUE(fiTunes->fCalls.empty());
  EXPECT_EQ(std::count(fView->Events.begin(), fView->Events.end(), "indeterminate"), 0);
  EXPECT_TRUE(fView->TotalsAfterIndeterminate().empty());
  // Written again, by the program, with what was loaded.
  const std::string after = ReadFile(fStateFile);
  // The file is saved again although nothing was imported: its text differs from the hand-written
  // one, but the loaded playlist with identifier -5 survives.
  EXPECT_NE(after, before);
  TiTunesImportState state;
  TiTunesTransferStatePersistToXml(fStateFile).Load(state);
  ASSERT_EQ(state.ImportedPlaylistCount(), 1);
  EXPECT_EQ(state.GetImportedPlaylists(0)->PersistentId(), -5);
}

TEST_F(TransferMediaToiTunes, ACancelDuringTheImportKeepsTheBarBusyUntilItEnds) {
  // With the add never finishing, only the cancel asked for when the import line appears can end
  // the run.
  fiTunes->fAddPolls = 1 << 30;  // the add never ends by itself
  TLyTrackRefList tracks;
  tracks.Add(Track("A"));
  auto task = Make(&tracks, nullptr);
  fView->CancelOn = "Importing into iTunes";
  Run(task);

  EXPECT_EQ(task->GetImportOutcome(), iioCancelled);
  EXPECT_FALSE(task->GetTaskCancelled());  // the import was cancelled, not the task's copy
  // Even a cancelled import ends with the bar filled.
  EXPECT_EQ(fView->TotalsAfterIndeterminate(), (std::vector<std::string>{"total 100/100"}));
  // The state file is written although the import was cancelled.
  EXPECT_TRUE(fs::exists(fStateFile));
}

TEST_F(TransferMediaToiTunes, TracksFilteredToNothingStillRunTheImport) {
  // A filter of .flac excludes both .mp3 tracks, so none is copied and each TargetFilename stays
  // empty.
  fOptions->Options.fTransferFileTypeFilter = ".flac";
  TLyTrackRefList tracks;
  tracks.Add(Track("A"));
  tracks.Add(Track("B"));
  auto task = Make(&tracks, nullptr);
  Run(task);
  EXPECT_EQ(task->GetImportOutcome(), iioImported);
  for (const auto& item : task->Tracks()) EXPECT_EQ(item->TargetFilename, "");
  // No file is added, yet the importer still reaches the library playlist; the empty names are
  // logged as missing files.
  EXPECT_EQ(fiTunes->CallCount("AddFile"), 0);
  EXPECT_GT(fiTunes->CallCount("LibraryPlaylist"), 0);
  EXPECT_TRUE(Logged("File does not exist"));
}

TEST_F(TransferMediaToiTunes, WithoutiTunesTheTracksAreCopiedAndTheOutcomeSaysSo) {
  // With no creator set, the copy still happens, but the import ends as iioNotInstalled, logged as
  // one plain line rather than an exception, and the state file stays byte for byte as saved.
  CoiTunesApp::SetCreator({});
  TiTunesImportState initial;
  initial.AddImportedPlaylist(std::make_unique<TImportediTunesPlaylist>("Kept", 12));
  TiTunesTransferStatePersistToXml(fStateFile).Save(initial);
  const std::string before = ReadFile(fStateFile);
  TLyTrackRefList tracks;
  tracks.Add(Track("A"));
  auto task = Make(&tracks, nullptr);
  Run(task);

  EXPECT_TRUE(fs::exists(fTarget + "music/Band/Record/A.mp3"));
  EXPECT_EQ(task->GetImportOutcome(), iioNotInstalled);
  EXPECT_EQ(task->GetImportOutcomeText(), "Class not registered");
  EXPECT_TRUE(fLog->Exceptions().empty());
  EXPECT_TRUE(Logged("iTunes is not installed: Class not registered (HRESULT = -2147221164)"));
  EXPECT_EQ(ReadFile(fStateFile), before);
  EXPECT_EQ(fView->TotalsAfterIndeterminate(), (std::vector<std::string>{"total 100/100"}));
}

TEST_F(TransferMediaToiTunes, AStateThatCannotBeLoadedEndsTheRunBeforeCopying) {
  // A folder at the state file's path makes loading fail; the run ends before any copy, counts one
  // failed item and leaves the folder in place.
  fs::create_directories(fStateFile);  // a folder where the file should be
  TLyTrackRefList tracks;
  tracks.Add(Track("A"));
  auto task = Make(&tracks, nullptr);
  Run(task);
  EXPECT_FALSE(fs::exists(fTarget + "music"));
  EXPECT_EQ(task->GetImportOutcome(), iioNotRun);
  EXPECT_TRUE(fs::is_directory(fStateFile));
  EXPECT_EQ(task->GetTotalItemsFailed(), 1);
}

TEST(TransferFactoryForiTunes, EveryTrackOnceAndThePlaylistTreeWithoutTheMaster) {
  std::vector<std::unique_ptr<TLyTrack>> owned;
  // Each track gets the given identifier, a name made from it and a kind, music unless another is
  // passed.
  auto track = [&](int64_t AId, TLyTrackKind AKind = tkMusic) {
    owned.push_back(std::make_unique<TLyTrack>(AId, "t" + std::to_string(AId)));
    owned.back()->SetKind(AKind);
    return owned.back().get();
  };
  TLyTrack* listed = track(1);
  TLyTrack* shared = track(2);
  TLyTrack* onlyInMaster = track(3);
  TLyTrack* odd = track(4, static_cast<TLyTrackKind>(14));
  TLyTrackRefList tracks;
  tracks.Add(listed);

  TLyPlaylistList playlists;
  auto master = std::make_unique<TLyPlaylist>(10, "Library");
  // The master playlist is skipped entirely: its only track, onlyInMaster, becomes no item.
  master->SetIsMaster(true);
  AddEntries(*master, {onlyInMaster});
  playlists.Add(std::move(master));
  auto party = std::make_unique<TLyPlaylist>(11, "Party");
  auto a = std::make_unique<TLyPlaylist>(12, "A");
  auto b = std::make_unique<TLyPlaylist>(13, "B");
  AddEntries(*a, {shared, odd});
  AddEntries(*b, {shared, listed});
  // The device says B holds Party again: a cycle.
  b->SubPlaylists()->Add(party.get());
  party->SubPlaylists()->Add(a.get());
  party->SubPlaylists()->Add(b.get());
  playlists.Add(std::move(party));
  // held keeps a and b alive, since Party's sub-playlist list refers to them by raw pointer; they
  // are outside the top-level list, so only Party is at the top of the tree.
  TLyPlaylistList held;
  held.Add(std::move(a));
  held.Add(std::move(b));

  TMetaDataList<TTrackMetaData> items;
  TLyObjectList<TPlaylist> tree;
  // Items come first from the track list, then from playlist entries in order, one per track:
  // listed, then shared; later entries for the same track reuse its item.
  TMediaTransferFactory::LoadTrackAndPlaylistCollections(&tracks, &playlists, items, tree);

  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->TrackData, listed);
  EXPECT_EQ(items[1]->TrackData, shared);
  ASSERT_EQ(tree.Count(), 1);
  const TPlaylist* folder = tree[0];
  EXPECT_EQ(folder->Name(), "Party");
  EXPECT_EQ(folder->Id(), 11);
  ASSERT_EQ(folder->ChildPlaylists().Count(), 2);
  const TPlaylist* childA = folder->ChildPlaylists()[0];
  const TPlaylist* childB = folder->ChildPlaylists()[1];
  ASSERT_EQ(childA->Items().Count(), 1);  // the track of no known kind is left out
  EXPECT_EQ(childA->Items()[0]->Track, items[1].get());
  ASSERT_EQ(childB->Items().Count(), 2);
  EXPECT_EQ(childB->Items()[0]->Track, items[1].get());
  EXPECT_EQ(childB->Items()[1]->Track, items[0].get());
  // The cycle back from B to Party is cut: B gets no child playlists.
  EXPECT_EQ(childB->ChildPlaylists().Count(), 0);
}
