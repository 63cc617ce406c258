// The media file search view over the fake device with the real scanner: a scan when shown
// without results (and none with results), no rows while a scan runs, search and column
// sorting, play with the media area mounted, a download through the real transfer engine, and
// the main window's Tools command.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "foundation/PathUtils.h"
#include "media/MediaFileDataExtractor.h"
#include "media/MediaFileScanner.h"
#include "model/LyDiscoveredMediaFiles.h"
#include "platform/TempFiles.h"
#include "support/TemporaryHome.h"
#include "support/TestDoubles.h"
#include "transfer/MediaTransferFactory.h"
#include "ui/UiFakes.h"
#include "ui/UiTestSupport.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/framework/Form_MediaFileScanProgress.h"
#include "ui/main/Form_Main.h"
#include "ui/main/Form_Splash.h"
#include "ui/views/Form_Device.h"
#include "ui/views/Form_MediaFileSearch.h"

namespace {

// Reads "key=value" lines of a file as its tags; a test may hold the scan inside a file.
class TLineTagExtractor : public IMediaFileTagExtractor {
 public:
  bool LoadMediaFile(const std::string& AFilename) override {
    ++Loads;
    fTags.clear();
    std::ifstream in(AFilename);
    for (std::string line; std::getline(in, line);)
      if (const auto equals = line.find('='); equals != std::string::npos)
        fTags[line.substr(0, equals)] = line.substr(equals + 1);
    std::unique_lock lock(fMutex);
    if (Hold) {
      Held = true;
      fChanged.notify_all();
      // Bounded: a test that forgets to let go fails on its own checks, not by hanging.
      fChanged.wait_for(lock, std::chrono::seconds(10), [this] { return !Hold; });
    }
    return !fTags.empty();
  }
  void Release() {
    std::lock_guard lock(fMutex);
    Hold = false;
    fChanged.notify_all();
  }
  bool IsHeld() {
    std::lock_guard lock(fMutex);
    return Held;
  }
  std::string GetTitle() override { return Tag("title"); }
  std::string GetGenre() override { return Tag("genre"); }
  std::string GetArtist() override { return Tag("artist"); }
  std::string GetAlbum() override { return Tag("album"); }
  std::string GetComposer() override { return {}; }
  std::string GetComment() override { return {}; }
  int64_t GetDurationInMs() override { return 1000; }
  int64_t GetSize() override { return 0; }
  int32_t GetBitRate() override { return 128; }
  int32_t GetTrackNumber() override { return 0; }
  int32_t GetDiscNumber() override { return 0; }
  int32_t GetYear() override { return 0; }

  std::atomic<int> Loads{0};
  bool Hold = false;  // under fMutex once a scan runs
  bool Held = false;

 private:
  std::string Tag(const std::string& AKey) const {
    const auto found = fTags.find(AKey);
    return found == fTags.end() ? std::string() : found->second;
  }
  std::map<std::string, std::string> fTags;
  std::mutex fMutex;
  std::condition_variable fChanged;
};

// Plays ".mp3" only; records what it is asked to play.
class TMp3RecordingPlayer : public ILyMediaPlayer {
 public:
  bool IsPlayableFileType(const std::string& AExtension) override { return AExtension == ".mp3"; }
  void PlayFile(std::shared_ptr<ILyPlayableFile> AFile, bool AShowVideo) override {
    Files.push_back(AFile);
    Video.push_back(AShowVideo);
  }
  std::vector<std::shared_ptr<ILyPlayableFile>> Files;
  std::vector<bool> Video;
};

// The real factory, noting the tracks it is handed.
class TTrackDetailsFactory : public TMediaTransferFactory {
 public:
  using TMediaTransferFactory::CreateTransferMediaToPcTask;
  using TMediaTransferFactory::TMediaTransferFactory;
  std::shared_ptr<ITransferMediaToPcTask> CreateTransferMediaToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, TMediaTypes AMediaTypes, const std::string& APathAll,
      const std::string& APathPhotos, TLyTrackRefList* ATracks, TLyPhotoAlbumItemList* AImages) override {
    for (int i = 0; i < ATracks->GetCount(); ++i) {
      const TLyTrack* track = ATracks->GetItems(i);
      Tracks.push_back(track->Name() + "|" + track->Artist()->Name() + "|" + track->Album()->Name() + "|" +
                       track->Genre()->Name() + "|" + track->SourceFilename() + "|" +
                       std::to_string(static_cast<int>(track->Kind())));
    }
    Types = AMediaTypes;
    PhotosPath = APathPhotos;
    return TMediaTransferFactory::CreateTransferMediaToPcTask(
        ADevice, ADebugLog, AOptionsPersist, AMediaTypes, APathAll, APathPhotos, ATracks, AImages);
  }
  std::vector<std::string> Tracks;
  TMediaTypes Types;
  std::string PhotosPath = "unset";
};

std::string Tags(const std::string& ATitle, const std::string& AArtist, const std::string& AAlbum,
                 const std::string& AGenre, std::size_t APadding) {
  return "title=" + ATitle + "\nartist=" + AArtist + "\nalbum=" + AAlbum + "\ngenre=" + AGenre + "\n" +
         std::string(APadding, '#');
}

class MediaFileSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    fDevice.AddFile("/Music/b.mp3", Tags("Bravo", "Zed", "Second", "Rock", 30));
    fDevice.AddFile("/Music/a.mp3", Tags("Alpha", "Amy", "First", "Jazz", 10));
    fDevice.AddFile("/Video/c.m4v", Tags("Charlie", "Bob", "Third", "Film", 50));
    fDevice.AddFile("/Notes/readme.txt", "not media");
    fDevice.AddFile("/Music/untagged.mp3", "");
    fContainer.RegisterBuilder<IMediaFileTagExtractor>(
        TServiceLifetime::Singleton, [this](TServiceContainer&) { return fRealExtractor.GetTagExtractor(); });
    fContainer.Build();
    fFactory = std::make_shared<TTrackDetailsFactory>(fContainer);
    fView =
        std::make_unique<TForm_MediaFileSearch>(nullptr, fLog, nullptr, fFactory, fController, fExtractor);
    fView->fMediaPlayer = &fPlayer;
    fView->resize(1000, 400);
  }
  void TearDown() override {
    fExtractor->Release();
    fView.reset();
  }

  TLyDiscoveredMediaFileInfoList& Results() { return *fDevice.GetDiscoveredMediaFiles(); }
  // Shows the view as the main window does; true once any scan it started is over and the
  // rows are up.
  bool ShowAndSettle() {
    fView->SetCurrentDeviceData(&fPayload);
    fView->show();
    return Settle();
  }
  bool Settle() {
    // The posted scan, then the queued refresh after it.
    QApplication::processEvents();
    return QTest::qWaitFor(
        [&] {
          QApplication::processEvents();
          return !fView->Scanning() && fView->Model()->rowCount() == Results().GetCount();
        },
        5000);
  }
  std::vector<std::string> Column(int AColumn) { return ColumnTexts(*fView->Model(), AColumn); }
  void SelectRows(std::initializer_list<int> ARows) {
    ::SelectRows(fView->fListView_DeviceFiles, *fView->Model(), ARows);
  }

  TDataModule_Shared fShared;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  TFakeLyDevice fDevice;
  TTreeViewItemLyDeviceData fPayload{&fDevice};
  std::shared_ptr<TFakeMediaController> fController = std::make_shared<TFakeMediaController>();  // .mp3, .m4v
  std::shared_ptr<TLineTagExtractor> fExtractor = std::make_shared<TLineTagExtractor>();
  TAudioGenieMediaFileDataExtractor fRealExtractor;
  TServiceContainer fContainer;
  std::shared_ptr<TTrackDetailsFactory> fFactory;
  TMp3RecordingPlayer fPlayer;
  std::unique_ptr<TForm_MediaFileSearch> fView;
};

TEST_F(MediaFileSearch, ShownWithoutResultsItScansOnceShownAndNotAgainWithResults) {
  fDevice.MountPath("com.example.app");  // an application's container was browsed last
  fView->SetCurrentDeviceData(&fPayload);
  fView->show();
  // Posted: nothing has run when the show returns.
  EXPECT_EQ(fExtractor->Loads.load(), 0);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(fExtractor->Loads.load(), 4);  // the playable files only
  EXPECT_EQ(fDevice.MountedPath(), "");    // the media area was searched
  EXPECT_EQ(Column(0), (std::vector<std::string>{"a.mp3", "b.mp3", "c.m4v", "untagged.mp3"}));
  EXPECT_EQ(Column(1), (std::vector<std::string>{"Alpha", "Bravo", "Charlie", kMediaScanUntitled}));
  EXPECT_EQ(Column(3)[0], "Amy");
  EXPECT_EQ(Column(2)[1], "Second");
  EXPECT_EQ(Column(4)[2], "Film");
  EXPECT_EQ(Column(5)[0], std::to_string(Tags("Alpha", "Amy", "First", "Jazz", 10).size()));  // plain bytes
  EXPECT_FALSE(Column(6)[0].empty());
  EXPECT_EQ(fView->Model()->SortArrowColumn(), 0);
  EXPECT_EQ(fView->Model()->SortArrow(), TLyReportListModel::saAscending);
  SelectRows({1});
  SaveScreenshot(fView.get(), "media_search");

  // Away and back (the main window closes the view and hands the payload again): the earlier
  // result shows, nothing is scanned.
  fView->close();
  EXPECT_EQ(fView->Model()->rowCount(), 0);
  ASSERT_TRUE(ShowAndSettle());
  // A search would start from a posted message: once those have run, none has started.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(fView->Scanning());
  EXPECT_EQ(fExtractor->Loads.load(), 4);
  EXPECT_EQ(fView->Model()->rowCount(), 4);

  // A search hiding every result counts as no result: showing scans again.
  fView->ApplyFilter("nothing-matches-this");
  EXPECT_EQ(fView->Model()->rowCount(), 0);
  fView->close();
  ASSERT_TRUE(ShowAndSettle());
  EXPECT_TRUE(QTest::qWaitFor([&] { return fExtractor->Loads.load() == 8; }, 5000));
  EXPECT_EQ(fView->GetFilter(), "nothing-matches-this");
  fView->ApplyFilter("");
  EXPECT_EQ(fView->Model()->rowCount(), 4);
}

TEST_F(MediaFileSearch, RowsStayEmptyForTheWholeScanAndComeBackAfterIt) {
  ASSERT_TRUE(ShowAndSettle());
  ASSERT_EQ(fView->Model()->rowCount(), 4);
  SelectRows({0});
  ASSERT_TRUE(fView->Action_DownloadFiles->isEnabled());

  fExtractor->Hold = true;
  bool checkedWhileHeld = false, checkedAfterHandOver = false;
  QString progressTitle;
  OnNextModal([&](QWidget* AWindow) {
    progressTitle = AWindow->windowTitle();
    // Inside a file: the scanner has recorded nothing yet.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fExtractor->IsHeld(); }, 5000));
    EXPECT_TRUE(fView->Scanning());
    EXPECT_EQ(fView->Model()->rowCount(), 0);
    EXPECT_FALSE(fView->Action_DownloadFiles->isEnabled());
    checkedWhileHeld = true;
    fExtractor->Release();
    // The scanner hands its records over and the list tells about it; the rows still wait
    // for the scan to end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Results().GetCount() == 4; }, 5000));
    EXPECT_EQ(fView->Model()->rowCount(), 0);
    checkedAfterHandOver = true;
  });
  fView->Action_Scan->trigger();
  // The command empties the results at once and posts the scan.
  EXPECT_EQ(fView->Model()->rowCount(), 0);
  EXPECT_EQ(Results().GetCount(), 0);
  EXPECT_FALSE(fView->Scanning());
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(checkedWhileHeld);
  EXPECT_TRUE(checkedAfterHandOver);
  EXPECT_EQ(progressTitle.toStdString(), "Media File Scan Progress");
  EXPECT_EQ(fView->Model()->rowCount(), 4);
  EXPECT_EQ(fExtractor->Loads.load(), 8);
  EXPECT_EQ(fView->fListView_DeviceFiles->SelectedCount(), 0);
}

TEST_F(MediaFileSearch, CancelledScanKeepsWhatTheScannerLeft) {
  ASSERT_TRUE(ShowAndSettle());
  fExtractor->Hold = true;
  OnNextModal([&](QWidget* AWindow) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return fExtractor->IsHeld(); }, 5000));
    auto* progress = static_cast<TForm_MediaFileScanProgress*>(AWindow);
    progress->Button_Cancel->click();
    // Let go once the scan's controller has passed the cancel on: it does so as soon as it has
    // read it.
    const int checks = progress->CancelChecks();
    auto* poll = new QTimer(progress);
    QObject::connect(poll, &QTimer::timeout, progress, [this, progress, checks, poll] {
      if (progress->CancelChecks() == checks) return;
      poll->stop();
      fExtractor->Release();
    });
    poll->start(1);
  });
  fView->Action_Scan->trigger();
  ASSERT_TRUE(Settle());
  // Stopped after the first file: that record is what there is.
  EXPECT_EQ(fView->Model()->rowCount(), Results().GetCount());
  EXPECT_LT(Results().GetCount(), 4);
  EXPECT_FALSE(fView->Scanning());
}

TEST_F(MediaFileSearch, SearchAndHeaderClicksNarrowAndOrderTheRows) {
  ASSERT_TRUE(ShowAndSettle());
  fView->ApplyFilter("jazz");
  EXPECT_EQ(Column(0), std::vector<std::string>{"a.mp3"});
  EXPECT_EQ(fView->GetFilter(), "jazz");
  fView->ApplyFilter("mp3");  // the extension is a word of the file name
  EXPECT_EQ(Column(0), (std::vector<std::string>{"a.mp3", "b.mp3", "untagged.mp3"}));
  fView->ApplyFilter("");

  struct TClick {
    int Column;
    TLyReportListModel::TSortArrow Arrow;
    std::vector<std::string> Names;
  };
  const TClick clicks[] = {
      {0, TLyReportListModel::saDescending, {"untagged.mp3", "c.m4v", "b.mp3", "a.mp3"}},
      {1, TLyReportListModel::saAscending, {"a.mp3", "b.mp3", "c.m4v", "untagged.mp3"}},
      {1, TLyReportListModel::saDescending, {"untagged.mp3", "c.m4v", "b.mp3", "a.mp3"}},
      {3,
       TLyReportListModel::saAscending,
       {"a.mp3", "c.m4v", "untagged.mp3", "b.mp3"}},  // Amy, Bob, Unknown, Zed
      {5, TLyReportListModel::saAscending, {"untagged.mp3", "a.mp3", "b.mp3", "c.m4v"}},
      {5, TLyReportListModel::saDescending, {"c.m4v", "b.mp3", "a.mp3", "untagged.mp3"}},
      {4,
       TLyReportListModel::saAscending,
       {"c.m4v", "a.mp3", "b.mp3", "untagged.mp3"}},  // Film, Jazz, Rock, Unknown
  };
  for (const TClick& click : clicks) {
    fView->ColumnClick(click.Column);
    EXPECT_EQ(Column(0), click.Names) << click.Column;
    EXPECT_EQ(fView->Model()->SortArrowColumn(), click.Column);
    EXPECT_EQ(fView->Model()->SortArrow(), click.Arrow);
  }
  // A search keeps the order; the order stays with the device's results.
  fView->ApplyFilter("mp3");
  EXPECT_EQ(Column(0), (std::vector<std::string>{"a.mp3", "b.mp3", "untagged.mp3"}));
  EXPECT_EQ(fView->Model()->SortArrowColumn(), 4);
  fView->ClearData();
  EXPECT_EQ(fView->GetFilter(), "");
  fView->ColumnClick(1);  // nothing shown: nothing happens
  fView->ApplyFilter("x");
  fView->SetCurrentDeviceData(&fPayload);
  EXPECT_EQ(fView->GetFilter(), "mp3");
  EXPECT_EQ(fView->Model()->SortArrowColumn(), 4);
}

TEST_F(MediaFileSearch, PlayTakesOnePlayableRowAndCopiesItFromTheMediaArea) {
  ASSERT_TRUE(ShowAndSettle());
  struct TCase {
    std::initializer_list<int> Rows;
    bool Download, Play;
  };
  // Rows: a.mp3, b.mp3, c.m4v (the player refuses it), untagged.mp3.
  const TCase cases[] = {{{}, false, false}, {{0, 1}, true, false}, {{2}, true, false}, {{1}, true, true}};
  for (const TCase& c : cases) {
    SelectRows(c.Rows);
    EXPECT_EQ(fView->Action_DownloadFiles->isEnabled(), c.Download) << c.Rows.size();
    EXPECT_EQ(fView->Button_DownloadFiles->isEnabled(), c.Download);
    EXPECT_EQ(fView->Action_PlayFile->isEnabled(), c.Play) << c.Rows.size();
    EXPECT_EQ(fView->Button_PlayFile->isEnabled(), c.Play);
    EXPECT_FALSE(fView->Action_SendFilesToiTunes->isEnabled());
    EXPECT_TRUE(fView->Action_Scan->isEnabled());
  }
  fView->ColumnClick(5);  // by size: untagged.mp3, a.mp3, b.mp3, c.m4v
  SelectRows({2});
  fDevice.MountPath("com.example.app");
  fView->Action_PlayFile->trigger();
  ASSERT_EQ(fPlayer.Files.size(), 1u);
  EXPECT_EQ(fPlayer.Files[0]->GetTitle(), "b.mp3");
  EXPECT_FALSE(fPlayer.Video[0]);
  EXPECT_EQ(fDevice.MountedPath(), "");  // the media area
  // Next and previous follow the rows as listed (the file moves along them), skipping what the
  // player refuses and wrapping round at the ends.
  EXPECT_EQ(fPlayer.Files[0]->Next()->GetTitle(), "untagged.mp3");
  EXPECT_EQ(fPlayer.Files[0]->Previous()->GetTitle(), "b.mp3");
}

TEST_F(MediaFileSearch, DownloadCopiesTheSelectedFilesThroughTheTransferEngine) {
  const TTemporaryHome home;  // the task makes folders in the user's profile
  ASSERT_TRUE(ShowAndSettle());
  SelectRows({3, 0});
  const std::string target = platform::Temp::CreateTempFolder("search-download");
  const std::string start = WithPicker(target, [&] { fView->Action_DownloadFiles->trigger(); });
  EXPECT_EQ(start, GetMusicPath());
  // Row order; music tracks named with the file's tags, sourced from the file's path.
  EXPECT_EQ(fFactory->Tracks,
            (std::vector<std::string>{"Alpha|Amy|First|Jazz|/Music/a.mp3|1",
                                      "Untitled|Unknown|Unknown|Unknown|/Music/untagged.mp3|1"}));
  EXPECT_TRUE(fFactory->Types.Contains(mtMusic) && fFactory->Types.Contains(mtVoiceMemo) &&
              fFactory->Types.Contains(mtMovie));
  EXPECT_FALSE(fFactory->Types.Contains(mtPhoto));
  EXPECT_EQ(fFactory->PhotosPath, "");
  std::vector<std::string> copied;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(target))
    if (entry.is_regular_file()) copied.push_back(entry.path().filename().string());
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, (std::vector<std::string>{"Alpha.mp3", "Untitled.mp3"}));

  // A cancelled picker copies nothing.
  fFactory->Tracks.clear();
  SetDirectoryPicker([](void*, std::string&, const std::string&) { return false; });
  fView->Action_DownloadFiles->trigger();
  SetDirectoryPicker(nullptr);
  EXPECT_TRUE(fFactory->Tracks.empty());
}

// The main window's Tools command over a fake device manager.
class MediaFileSearchCommand : public TPrivateRegistry {
 protected:
  void SetUp() override {
    TPrivateRegistry::SetUp();
    fDevice = std::make_unique<TTreeDevice>(fLog, &fThreads, 1, "Phone");
    fDevice->AddFile("/Music/tone.mp3", "title=Tone\n");
    TForm_Main::TServices services;
    services.DebugLog = fLog;
    services.DeviceManager = fManager;
    services.MediaController = fController;
    services.TagExtractor = fExtractor;
    fMain = std::make_unique<TForm_Main>(services);
  }
  void TearDown() override {
    fMain.reset();
    fDevice.reset();
    TPrivateRegistry::TearDown();
  }
  // Shows the window as the program does; the start-up's splash comes once it has been drawn.
  void ShowMain() {
    fMain->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fMain->Splash()->IsModal(); }, 5000));
  }

  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  TLyDeviceLoadThreadManager fThreads{fLog};
  std::shared_ptr<TFakeDeviceManager> fManager = std::make_shared<TFakeDeviceManager>();
  std::shared_ptr<TFakeMediaController> fController = std::make_shared<TFakeMediaController>();
  std::shared_ptr<TLineTagExtractor> fExtractor = std::make_shared<TLineTagExtractor>();
  std::unique_ptr<TTreeDevice> fDevice;
  std::unique_ptr<TForm_Main> fMain;
};

TEST_F(MediaFileSearchCommand, WithoutADeviceItSaysSoAndChangesNothing) {
  ShowMain();
  EXPECT_TRUE(fMain->Action_ScanForMedia->isEnabled());
  std::string info;
  OnNextModal([&](QWidget* ABox) {
    info = static_cast<QMessageBox*>(ABox)->text().toStdString();
    static_cast<QMessageBox*>(ABox)->accept();
  });
  fMain->Action_ScanForMedia->trigger();
  EXPECT_EQ(info, TForm_Main::kNoDeviceSelectedInfo);
  EXPECT_EQ(fMain->ActiveContentForm(), nullptr);
  EXPECT_EQ(fMain->MediaFileSearch()->GetDevice(), nullptr);
  EXPECT_EQ(fMain->ContentAreaForms()[TForm_Main::csMediaFileSearch], fMain->MediaFileSearch());
  fMain->close();
}

TEST_F(MediaFileSearchCommand, ShowsTheViewForTheSelectedDeviceAndScansIt) {
  ShowMain();
  fManager->Connect(fDevice.get());  // the only device: selected, its page shown
  ASSERT_EQ(fMain->ActiveContentForm(), fMain->DevicePage());
  fMain->Action_ScanForMedia->trigger();
  TForm_MediaFileSearch* search = fMain->MediaFileSearch();
  EXPECT_EQ(fMain->ActiveContentForm(), search);
  EXPECT_TRUE(search->isVisible());
  EXPECT_FALSE(fMain->DevicePage()->isVisible());
  EXPECT_TRUE(fMain->CurvyEdit_SearchDevice->isVisible());
  EXPECT_EQ(search->GetDevice(), fDevice.get());
  ASSERT_TRUE(QTest::qWaitFor([&] { return search->Model()->rowCount() == 1 && !search->Scanning(); }, 5000));
  EXPECT_EQ(search->Model()->index(0, 1).data().toString().toStdString(), "Tone");
  // The search box filters the view.
  fMain->CurvyEdit_SearchDevice->setText(QStringLiteral("nomatch"));
  EXPECT_EQ(search->Model()->rowCount(), 0);
  fMain->CurvyEdit_SearchDevice->setText(QString());

  // Leaving the device empties the view, whichever form is active.
  fManager->Disconnect(fDevice.get());
  EXPECT_EQ(search->GetDevice(), nullptr);
  EXPECT_EQ(search->Model()->rowCount(), 0);
  fMain->close();
}

}  // namespace

namespace {

TEST_F(MediaFileSearchCommand, TheTreeFollowsToTheSearchedDeviceAndAClickOnItShowsItsPageAgain) {
  ShowMain();
  fManager->Connect(fDevice.get());  // selected
  TLyDeviceTreeView* tree = fMain->DeviceTree()->TreeView();
  auto* device = tree->Nodes().Root()->Item(0);
  ASSERT_GT(device->Count(), 0);
  // A node below the device is chosen, then the search: it searches that device, and the tree
  // now shows the device itself instead of the node whose view went away.
  tree->setCurrentIndex(tree->Nodes().IndexOf(device->Item(0)));
  ASSERT_EQ(tree->Selected(), device->Item(0));
  TForm_MediaFileSearch* search = fMain->MediaFileSearch();
  fMain->Action_ScanForMedia->trigger();
  EXPECT_EQ(search->GetDevice(), fDevice.get());
  EXPECT_EQ(tree->Selected(), device);
  EXPECT_EQ(fMain->ActiveContentForm(), search);
  ASSERT_TRUE(QTest::qWaitFor([&] { return search->Model()->rowCount() == 1 && !search->Scanning(); }, 5000));

  // A click on the selected node brings its device page back.
  emit tree->clicked(tree->currentIndex());
  EXPECT_EQ(fMain->ActiveContentForm(), fMain->DevicePage());
  EXPECT_EQ(fMain->DevicePage()->GetDevice(), fDevice.get());
  fMain->close();
}

TEST_F(MediaFileSearchCommand, TheDeviceLeavingDuringAScanEmptiesTheViewOnceItEnds) {
  ShowMain();
  fManager->Connect(fDevice.get());
  fExtractor->Hold = true;
  bool left = false;
  OnNextModal([&](QWidget*) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return fExtractor->IsHeld(); }, 5000));
    // The device goes while its files are searched: the tree drops its node (and payload).
    fManager->Disconnect(fDevice.get());
    left = true;
    EXPECT_EQ(fMain->MediaFileSearch()->GetDevice(), nullptr);
    EXPECT_GT(fDevice->ReferenceCount(), 0);  // still held by the scan
    fExtractor->Release();
  });
  fMain->Action_ScanForMedia->trigger();
  TForm_MediaFileSearch* search = fMain->MediaFileSearch();
  ASSERT_TRUE(QTest::qWaitFor([&] { return left && !search->Scanning(); }, 10000));
  // The scan lets the device go once its end has been handled.
  EXPECT_TRUE(QTest::qWaitFor([&] { return fDevice->ReferenceCount() == 0; }, 5000));
  EXPECT_EQ(search->GetDevice(), nullptr);
  EXPECT_EQ(search->Model()->rowCount(), 0);
  EXPECT_EQ(fDevice->ReferenceCount(), 0);
  // The scan finished into the device's own list all the same.
  EXPECT_EQ(fDevice->GetDiscoveredMediaFiles()->GetCount(), 1);
  fMain->close();
}

}  // namespace
