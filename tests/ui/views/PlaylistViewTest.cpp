// The playlist view: rows from the filtered entries, the column-click rule with its header
// arrows, search, kind sets, the empty-library question, enabling of the commands.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "foundation/PathUtils.h"
#include "media/MediaFileDataExtractor.h"
#include "platform/TempFiles.h"
#include "support/TemporaryHome.h"
#include "support/TestDoubles.h"
#include "transfer/MediaTransferFactory.h"
#include "ui/UiFakes.h"
#include "ui/UiTestSupport.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/views/Form_PlaylistItemsList.h"

namespace {

// Builds a view with a null parent whose play requests go straight to fPlayer, over a master
// playlist of four tracks whose files are also added to the fake device. Each test then picks the
// playlist data to show.
class PlaylistView : public ::testing::Test {
 protected:
  void SetUp() override {
    fView = std::make_unique<TForm_PlaylistItemsList>(nullptr, fLog, nullptr);
    fView->fMediaPlayer = &fPlayer;
    fView->resize(895, 600);
    struct TRow {
      const char* Title;
      const char* Artist;
      TLyTrackKind Kind;
      const char* File;
    };
    // Rows go in unsorted; the artists run backwards from the titles, so sorting by artist gives
    // Delta (Wu), Bravo (Xu), Alpha (Yan), Charlie (Zed). One row is a movie, and one is an ".ogg"
    // file that fPlayer will not take.
    const TRow rows[] = {{"Charlie", "Zed", tkMusic, "/M/c.mp3"},
                         {"Alpha", "Yan", tkMusic, "/M/a.mp3"},
                         {"Bravo", "Xu", tkMovie, "/M/b.m4v"},
                         {"Delta", "Wu", tkMusic, "/M/d.ogg"}};
    // All adds go through the editor between BeginUpdate and the EndUpdate below.
    auto editor = fMaster.Items()->BeginUpdate();
    int i = 0;
    for (const TRow& row : rows) {
      // Tracks keep raw pointers to their artists and items to their tracks, so ownership stays in
      // fArtists and fTracks. Artist ids start at 100 and track ids at 1, so the two never meet.
      auto artist = std::make_unique<TLyIdentifiableNamedEntity>(100 + i, row.Artist);
      auto track = std::make_unique<TLyTrack>(i + 1, row.Title);
      track->SetArtist(artist.get());
      track->SetKind(row.Kind);
      track->SetSourceFilename(row.File);
      fDevice.AddFile(row.File, row.Title);
      // The second argument i is what column 0 shows, 0 to 3 in insertion order, as the first test
      // checks.
      editor->Add(std::make_unique<TLyPlaylistItem>(track.get(), i));
      fArtists.push_back(std::move(artist));
      fTracks.push_back(std::move(track));
      ++i;
    }
    fMaster.Items()->EndUpdate();
    // A master playlist hides the send-to-iTunes button, as the play test checks.
    fMaster.SetIsMaster(true);
  }
  // Resetting here drops the view before the fixture's members it points to, such as fAll and
  // fMaster, are destroyed.
  void TearDown() override { fView.reset(); }

  std::vector<std::string> Column(int AColumn) { return ColumnTexts(*fView->Model(), AColumn); }
  void SelectRows(std::initializer_list<int> ARows) {
    ::SelectRows(fView->fListView_PlaylistItems, *fView->Model(), ARows);
  }

  TDataModule_Shared fShared;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  TFakeLyDevice fDevice;
  // Only ".mp3" counts as playable, so row 3 (".ogg") never enables Play; titles played are
  // recorded in Played.
  TTitleRecordingPlayer fPlayer{".mp3"};
  TLyPlaylist fMaster{1, "Library"};
  std::vector<std::unique_ptr<TLyIdentifiableNamedEntity>> fArtists;
  std::vector<std::unique_ptr<TLyTrack>> fTracks;
  TTreeViewItemLyMediaLibraryPlaylistData fAll{&fDevice, &fMaster, TLyTrackKinds()};
  std::unique_ptr<TForm_PlaylistItemsList> fView;
};

// The rule: a new column starts ascending, and the same column again flips the direction. The last
// click, on column 0, gives back the insertion order Charlie, Alpha, Bravo, Delta.
TEST_F(PlaylistView, ClicksSortTheListAndMoveTheArrow) {
  fView->SetCurrentPlaylistData(&fAll);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(fView->Model()->SortArrowColumn(), 0);
  EXPECT_EQ(fView->Model()->SortArrow(), TLyReportListModel::saAscending);
  // Only the sorted column's header carries a decoration, the arrow.
  EXPECT_FALSE(fView->Model()->headerData(0, Qt::Horizontal, Qt::DecorationRole).isNull());
  EXPECT_TRUE(fView->Model()->headerData(1, Qt::Horizontal, Qt::DecorationRole).isNull());

  struct TClick {
    int Column;
    TLyReportListModel::TSortArrow Arrow;
    std::vector<std::string> Titles;
  };
  const std::vector<TClick> clicks = {
      {1, TLyReportListModel::saAscending, {"Alpha", "Bravo", "Charlie", "Delta"}},
      {1, TLyReportListModel::saDescending, {"Delta", "Charlie", "Bravo", "Alpha"}},
      {1, TLyReportListModel::saAscending, {"Alpha", "Bravo", "Charlie", "Delta"}},
      {2, TLyReportListModel::saAscending, {"Delta", "Bravo", "Alpha", "Charlie"}},  // by artist
      {0, TLyReportListModel::saAscending, {"Charlie", "Alpha", "Bravo", "Delta"}},
  };
  for (const TClick& click : clicks) {
    fView->ColumnClick(click.Column);
    EXPECT_EQ(Column(1), click.Titles) << click.Column;
    EXPECT_EQ(fView->Model()->SortArrowColumn(), click.Column);
    EXPECT_EQ(fView->Model()->SortArrow(), click.Arrow);
  }
  SaveScreenshot(fView.get(), "playlist_view");
}

TEST_F(PlaylistView, LastColumnReachesTheRightEdgeAtEveryWidth) {
  fView->SetCurrentPlaylistData(&fAll);
  fView->show();
  QHeaderView* header = fView->fListView_PlaylistItems->header();
  // Widths both above and below the fixture's 895, so the last column must both grow and shrink.
  for (int width : {1126, 900, 1400}) {
    fView->resize(width, 600);
    // Lets the resize and header layout run before the sections are measured.
    QApplication::processEvents();
    const int last = header->count() - 1;
    EXPECT_EQ(header->sectionViewportPosition(last) + header->sectionSize(last),
              fView->fListView_PlaylistItems->viewport()->width())
        << width;
    EXPECT_EQ(header->sectionSize(1), 300) << width;  // the others keep their widths
  }
}

TEST_F(PlaylistView, SearchAndKindSetsNarrowTheRows) {
  fView->SetCurrentPlaylistData(&fAll);
  // Sorting first lets the next steps check that filtering keeps the arrow.
  fView->ColumnClick(1);
  fView->ApplyFilter("zzz");
  EXPECT_EQ(fView->Model()->rowCount(), 0);
  EXPECT_EQ(fView->Model()->SortArrowColumn(), 1);  // the arrow stays
  EXPECT_EQ(fView->GetFilter(), "zzz");
  fView->ApplyFilter("");
  EXPECT_EQ(fView->Model()->rowCount(), 4);  // an empty kind set shows every entry

  // The kind set keeps just the row the next check expects, the movie.
  TTreeViewItemLyMediaLibraryPlaylistData video(&fDevice, &fMaster, TLyTrackKinds::FromBits(0xB8));
  fView->SetCurrentPlaylistData(&video);
  EXPECT_EQ(Column(1), std::vector<std::string>{"Bravo"});
  // Rows past the end and bad columns answer nothing instead of failing.
  EXPECT_TRUE(fView->Model()->data(fView->Model()->index(5, 1)).isNull());
  // Clearing drops the rows, the device and the filter together.
  fView->ClearData();
  EXPECT_EQ(fView->Model()->rowCount(), 0);
  EXPECT_EQ(fView->GetDevice(), nullptr);
  EXPECT_EQ(fView->GetFilter(), "");
  fView->ApplyFilter("x");  // nothing shown: nothing happens
}

TEST_F(PlaylistView, FilterEventsOfAnotherThreadReachTheViewOnTheMainThread) {
  fView->SetCurrentPlaylistData(&fAll);
  // The filter is set off the main thread; join makes sure it has been set before checking that
  // the view still shows the old count. The lowercase search still finds "Alpha".
  std::thread worker([&] { fMaster.Items()->SetFilter("alpha"); });
  worker.join();
  EXPECT_EQ(fView->Model()->rowCount(), 4);  // not yet: the update is queued
  // The queued update only reaches the model while qWaitFor spins the event loop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return fView->Model()->rowCount() == 1; }, 2000));
}

TEST_F(PlaylistView, PlayIsEnabledForOnePlayableRowAndPlaysWithTheVideoFlag) {
  fView->SetCurrentPlaylistData(&fAll);
  // With nothing selected, Play is disabled.
  EXPECT_FALSE(fView->Action_PlayTrack->isEnabled());
  EXPECT_FALSE(fView->Button_SendPlaylistToiTunes->isVisibleTo(fView.get()));  // master playlist
  EXPECT_FALSE(fView->Action_SendToiTunes->isEnabled());
  SelectRows({1});
  EXPECT_TRUE(fView->Action_PlayTrack->isEnabled());
  // Two rows disable Play even though both are playable.
  SelectRows({0, 1});
  EXPECT_FALSE(fView->Action_PlayTrack->isEnabled());
  SelectRows({3});  // ".ogg" is not played
  EXPECT_FALSE(fView->Action_PlayTrack->isEnabled());
  SelectRows({1});
  // Plays the selected row, Alpha, through fMediaPlayer.
  fView->Action_PlayTrack->trigger();
  EXPECT_EQ(fPlayer.Played, std::vector<std::string>{"Alpha"});
  // Transfers wait for the transfer engine.
  EXPECT_FALSE(fView->Action_DownloadTracks->isEnabled());

  // A non-master playlist shows the send button.
  TLyPlaylist mix(2, "Mix");
  TTreeViewItemLyMediaLibraryPlaylistData other(&fDevice, &mix, TLyTrackKinds());
  fView->SetCurrentPlaylistData(&other);
  EXPECT_TRUE(fView->Button_SendPlaylistToiTunes->isVisibleTo(fView.get()));
  // Lets go of the local playlist data before it goes out of scope.
  fView->ClearData();
}

TEST_F(PlaylistView, EmptyLibraryQuestionComesOnceAndOnlyForMusic) {
  TLyPlaylist empty(3, "Library");
  empty.SetIsMaster(true);
  int asked = 0, submitted = 0;
  TTreeViewItemLyMediaLibraryPlaylistData music(&fDevice, &empty, TLyTrackKinds::FromBits(0x402));
  fView->SetCurrentPlaylistData(&music);  // nothing could be sent: no question
  EXPECT_FALSE(fView->QuestionAsked());
  // Only from here on can an answer be sent, which is what makes the later question possible.
  fView->OnSubmitTelemetry = [&] { ++submitted; };
  TTreeViewItemLyMediaLibraryPlaylistData video(&fDevice, &empty, TLyTrackKinds::FromBits(0xB8));
  fView->SetCurrentPlaylistData(&video);  // never for the video node
  EXPECT_FALSE(fView->QuestionAsked());

  // The handler answers the next modal box: it clicks No, or rejects the box if it has no No
  // button, so nothing is sent.
  OnNextModal([&](QWidget* ABox) {
    ++asked;
    EXPECT_EQ(static_cast<QMessageBox*>(ABox)->text().toStdString(),
              TForm_PlaylistItemsList::kEmptyLibraryQuestion);
    // What goes is personal: Enter must not send it.
    QPushButton* byDefault = static_cast<QMessageBox*>(ABox)->defaultButton();
    EXPECT_EQ(byDefault ? byDefault->text() : QString(), "No");
    static_cast<QMessageBox*>(ABox)->button(QMessageBox::No)
        ? static_cast<QMessageBox*>(ABox)->button(QMessageBox::No)->click()
        : static_cast<QMessageBox*>(ABox)->reject();
  });
  fView->SetCurrentPlaylistData(&music);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(submitted, 0);  // answered No
  // Switching away and back must not ask again; the question is asked at most once per run.
  fView->SetCurrentPlaylistData(nullptr);
  fView->SetCurrentPlaylistData(&music);  // not again in this run
  EXPECT_EQ(asked, 1);
  fView->ClearData();
}

// The real factory, noting what the view asks for.
class TTrackNamesFactory : public TMediaTransferFactory {
 public:
  using TMediaTransferFactory::CreateTransferMediaToPcTask;
  using TMediaTransferFactory::TMediaTransferFactory;
  // Notes the track names in the order given and the media types, then lets the real factory build
  // the task, so the files are really copied.
  std::shared_ptr<ITransferMediaToPcTask> CreateTransferMediaToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, TMediaTypes AMediaTypes, const std::string& APathAll,
      const std::string& APathPhotos, TLyTrackRefList* ATracks, TLyPhotoAlbumItemList* AImages) override {
    for (int i = 0; i < ATracks->GetCount(); ++i) Tracks.push_back(ATracks->GetItems(i)->Name());
    Types = AMediaTypes;
    return TMediaTransferFactory::CreateTransferMediaToPcTask(
        ADevice, ADebugLog, AOptionsPersist, AMediaTypes, APathAll, APathPhotos, ATracks, AImages);
  }
  std::vector<std::string> Tracks;
  TMediaTypes Types;
};

TEST_F(PlaylistView, DownloadCopiesTheSelectedTracksInRowOrderToThePickedFolder) {
  const TTemporaryHome home;  // the task makes folders in the user's profile
  TAudioGenieMediaFileDataExtractor extractor;
  TServiceContainer container;
  // The builder captures the local extractor by reference; the extractor is declared before the
  // container, so it outlives it.
  container.RegisterBuilder<IMediaFileTagExtractor>(
      TServiceLifetime::Singleton, [&](TServiceContainer&) { return extractor.GetTagExtractor(); });
  container.Build();
  auto factory = std::make_shared<TTrackNamesFactory>(container);
  // Replaces the fixture's view with one that uses the noting factory; the old view is destroyed
  // here.
  fView = std::make_unique<TForm_PlaylistItemsList>(nullptr, fLog, nullptr, factory);
  fView->SetCurrentPlaylistData(&fAll);
  EXPECT_FALSE(fView->Action_DownloadTracks->isEnabled());
  // Rows are selected as 1 then 0, yet the factory receives Charlie before Alpha: the order is the
  // rows' order, not the order of selection.
  SelectRows({1, 0});
  ASSERT_TRUE(fView->Action_DownloadTracks->isEnabled());

  const std::string target = platform::Temp::CreateTempFolder("download");
  // The folder picker is answered with target while the download runs.
  WithPicker(target, [&] { fView->Action_DownloadTracks->trigger(); });
  EXPECT_EQ(factory->Tracks, (std::vector<std::string>{"Charlie", "Alpha"}));
  EXPECT_TRUE(factory->Types.Contains(mtMusic) && factory->Types.Contains(mtVoiceMemo));
  EXPECT_FALSE(factory->Types.Contains(mtPhoto));
  std::vector<std::string> copied;
  // Recursive, so files are found even if the task copies them into subfolders.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(target))
    if (entry.is_regular_file()) copied.push_back(entry.path().filename().string());
  // Directory iteration order is unspecified, so the names are sorted before comparing.
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, (std::vector<std::string>{"Alpha.mp3", "Charlie.mp3"}));
  fView->ClearData();
}

TEST(PlaylistViewFolders, DefaultDownloadFolderFollowsTheKinds) {
  const TTemporaryHome home;  // the non-standard folders are made in the profile
  struct TCase {
    uint16_t Kinds;
    std::function<std::string()> Folder;
  };
  // Each case pairs a kind bit set with the function giving its expected folder; sets not mapped
  // to another folder fall back to the music folder.
  const std::vector<TCase> cases = {
      {0x402, GetMusicPath},   {0x4, GetAudioBooksPath},  {0xB8, GetVideosPath},
      {0xC0, GetPodcastsPath}, {0x100, GetRingtonesPath}, {0x200, GetVoiceMemosPath},
      {0x1, GetMusicPath},     {0x0, GetMusicPath},       {0x204, GetAudioBooksPath}};
  // The expected folder is computed at check time, inside the temporary profile, just as the
  // view's default is.
  for (const TCase& c : cases)
    EXPECT_EQ(TForm_PlaylistItemsList::DefaultDestinationFolder(TLyTrackKinds::FromBits(c.Kinds)), c.Folder())
        << c.Kinds;
}

}  // namespace
