// The send-to-iTunes commands of the content views, through the real transfer engine on a
// machine without iTunes: when each command is offered, what it sends, where the folder choice
// starts, the copied tracks in the chosen folder with the user told they were not imported, and a
// cancelled folder choice writing nothing.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// clang-format off
#include "foundation/ServiceContainer.h"
#include "foundation/PathUtils.h"
#include "model/IMediaFileExtractors.h"
#include "platform/TempFiles.h"
#include "support/FakeLyDevice.h"
#include "support/SilentServices.h"
#include "support/TemporaryHome.h"
#include "support/TestDoubles.h"
#include "transfer/MediaTransferFactory.h"
#include "transfer/iTunesTransferStatePersistToXml.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/framework/DatabaseLoad.h"
#include "ui/framework/SendToiTunes.h"
#include "ui/views/Form_Device.h"
#include "ui/main/Form_Main.h"
#include "ui/views/Form_MediaFileSearch.h"
#include "ui/views/Form_PlaylistItemsList.h"
#include "ui/UiFakes.h"
#include "ui/UiTestSupport.h"
// clang-format on

namespace fs = std::filesystem;

namespace {

// Notes the text of every message box that comes up while it lives, and closes the box.
class TBoxCatcher {
 public:
  // Polls every 5 ms rather than waiting for a signal. A message box shown with exec() runs its
  // own event loop, so this timer still fires while the code under test is blocked in the box, and
  // closing the box lets that call return.
  TBoxCatcher() {
    fTimer.setInterval(5);
    QObject::connect(&fTimer, &QTimer::timeout, [this] {
      // Only a visible QMessageBox counts. Another modal window, such as a progress form, is left
      // open and not noted.
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
          box && box->isVisible()) {
        Texts.push_back(box->text().toStdString());
        box->close();
      }
    });
    fTimer.start();
  }
  // Box texts in the order the boxes came up. Tests compare its size to tell "no box" from
  // "exactly one box".
  std::vector<std::string> Texts;

 private:
  // A member timer stops when the catcher is destroyed. The catcher's scope is therefore the span
  // during which boxes are caught.
  QTimer fTimer;
};

// What every send needs: a profile of its own, the real factory, the import state file and the
// folder the user picks (or a cancelled choice).
class SendToiTunesView : public ::testing::Test {
 protected:
  // The tag extractor is registered before Build, and every request gets the one TNoTags. The
  // state file only gets a path here, inside its own temp folder. SendCancelled checks that the
  // file does not exist, so building the persist object must not create it. The plain "+" join
  // relies on CreateTempFolder returning a path that ends in a separator.
  void SetUp() override {
    fContainer.RegisterBuilder<IMediaFileTagExtractor>(
        TServiceLifetime::Singleton, [](TServiceContainer&) { return std::make_shared<TNoTags>(); });
    fContainer.Build();
    fTarget = platform::Temp::CreateTempFolder("send");
    fStateFile = platform::Temp::CreateTempFolder("state") + "iTunesImportState.xml";
    fState = std::make_shared<TiTunesTransferStatePersistToXml>(fStateFile);
  }
  // The picker lambda captures this fixture. Resetting it keeps a later test from calling into a
  // destroyed object.
  void TearDown() override {
    SetDirectoryPicker(nullptr);
    fs::remove_all(fTarget);
  }

  // The user picks the target folder (or cancels); the title and start folder are noted.
  void PickTarget(bool AConfirm = true) {
    // The picker receives the start folder in ADirectory and writes the chosen folder back into
    // it. Returning false is a cancelled choice. The title, start folder and call count are noted
    // before the branch, so a cancelled pick is recorded too.
    SetDirectoryPicker([this, AConfirm](void*, std::string& ADirectory, const std::string& ATitle) {
      fPickerTitle = ATitle;
      fPickerStart = ADirectory;
      ++fPicks;
      if (!AConfirm) return false;
      ADirectory = fTarget;
      return true;
    });
  }
  // The names of the files under the target folder, sorted.
  std::vector<std::string> Copied() const {
    // The walk is recursive, so files the send places in subfolders are found. Only file names are
    // kept, so the folder layout under the target is not checked. Sorting gives a fixed order for
    // comparing.
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(fTarget))
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Looks for the text as a substring in both the ordinary lines and the exception lines of the
  // recording log.
  bool Logged(const std::string& AText) {
    for (const std::string& line : fLog->Lines())
      if (line.find(AText) != std::string::npos) return true;
    for (const std::string& line : fLog->Exceptions())
      if (line.find(AText) != std::string::npos) return true;
    return false;
  }
  // The one box told after a send on this machine: copied, not imported, and where to.
  void ExpectToldNotImported(const TBoxCatcher& ABoxes) {
    // ASSERT ends this helper before Texts[0] is read when no box, or more than one, came up.
    ASSERT_EQ(ABoxes.Texts.size(), 1u);
    EXPECT_NE(ABoxes.Texts[0].find("not installed"), std::string::npos) << ABoxes.Texts[0];
    EXPECT_NE(ABoxes.Texts[0].find("not imported"), std::string::npos) << ABoxes.Texts[0];
    // fTarget ends in a separator, and the message names the folder without it. Dropping the last
    // character looks for the folder as the user sees it.
    EXPECT_NE(ABoxes.Texts[0].find(fTarget.substr(0, fTarget.size() - 1)), std::string::npos)
        << ABoxes.Texts[0];
  }
  // A send with the folder picked: the one "not imported" box, and the picker as the user saw it.
  void SendConfirmed(const std::function<void()>& ASend) {
    // The picker is installed before the send. The catcher lives only around ASend, so the box has
    // to come up and be closed during the send call itself.
    PickTarget();
    {
      TBoxCatcher boxes;
      ASend();
      ExpectToldNotImported(boxes);
    }
    // The picker starts in the user's music folder as GetMusicPath gives it.
    EXPECT_EQ(fPickerTitle, "Select destination folder");
    EXPECT_EQ(fPickerStart, GetMusicPath());
  }
  // A send whose folder choice is cancelled: asked once, nothing copied, no state, no box.
  void SendCancelled(const std::function<void()>& ASend) {
    // Here the catcher outlives the send. processEvents gives any queued work a chance to raise a
    // box before "no box" is asserted.
    PickTarget(false);
    TBoxCatcher boxes;
    ASend();
    QApplication::processEvents();
    EXPECT_EQ(fPicks, 1);
    EXPECT_TRUE(Copied().empty());
    // The cancelled send must not even write the import state file.
    EXPECT_FALSE(fs::exists(fStateFile));
    EXPECT_TRUE(boxes.Texts.empty());
  }
  // What every finished send leaves on this machine: the import failure logged, the state kept.
  void ExpectStateKept() {
    // On this machine the import step fails, and its error shows in the log with this text. The
    // state file still being written shows the send got past the copy.
    EXPECT_TRUE(Logged("Class not registered"));
    EXPECT_TRUE(fs::exists(fStateFile));
  }

  // Declared first, so it is destroyed last and outlives every other member.
  const TTemporaryHome fHome;  // the task makes folders in the user's profile
  TDataModule_Shared fShared;
  TServiceContainer fContainer;
  // Member initialisers run in declaration order. fContainer has to be declared above this line,
  // because the factory is constructed from it.
  std::shared_ptr<TMediaTransferFactory> fFactory = std::make_shared<TMediaTransferFactory>(fContainer);
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  // Made in SetUp, once fStateFile is known.
  std::shared_ptr<TiTunesTransferStatePersistToXml> fState;
  std::string fTarget, fStateFile;
  std::string fPickerTitle, fPickerStart;
  int fPicks = 0;
};

// --- Playlist view ---

class SendPlaylistToiTunes : public SendToiTunesView {
 protected:
  // Each of the three tracks gets id i+1, the shared artist, and a source file on the fake device
  // whose content is its title. The mix lists Charlie at position 0 and Alpha at 1. The master
  // lists all three in order.
  void SetUp() override {
    SendToiTunesView::SetUp();
    fMaster.SetIsMaster(true);
    const char* titles[] = {"Alpha", "Bravo", "Charlie"};
    for (int i = 0; i < 3; ++i) {
      auto track = std::make_unique<TLyTrack>(i + 1, titles[i]);
      track->SetArtist(&fArtist);
      track->SetSourceFilename(std::string("/M/") + titles[i] + ".mp3");
      fDevice.AddFile(track->SourceFilename(), titles[i]);
      fTracks.push_back(std::move(track));
    }
    // The mix holds Charlie and Alpha; Bravo is only in the library.
    auto mix = fMix.Items()->BeginUpdate();
    mix->Add(std::make_unique<TLyPlaylistItem>(fTracks[2].get(), 0));
    mix->Add(std::make_unique<TLyPlaylistItem>(fTracks[0].get(), 1));
    fMix.Items()->EndUpdate();
    auto all = fMaster.Items()->BeginUpdate();
    for (int i = 0; i < 3; ++i) all->Add(std::make_unique<TLyPlaylistItem>(fTracks[i].get(), i));
    fMaster.Items()->EndUpdate();
    // Built with the import state, so the send command can be offered at all.
    fView = std::make_unique<TForm_PlaylistItemsList>(nullptr, fLog, nullptr, fFactory, fState);
  }
  void TearDown() override {
    fView.reset();
    SendToiTunesView::TearDown();
  }

  TFakeLyDevice fDevice;
  TLyIdentifiableNamedEntity fArtist{1, "Band"};
  std::vector<std::unique_ptr<TLyTrack>> fTracks;
  TLyPlaylist fMaster{1, "Library"};
  TLyPlaylist fMix{2, "Mix"};
  TTreeViewItemLyMediaLibraryPlaylistData fMasterNode{&fDevice, &fMaster, TLyTrackKinds()};
  TTreeViewItemLyMediaLibraryPlaylistData fMixNode{&fDevice, &fMix, TLyTrackKinds()};
  std::unique_ptr<TForm_PlaylistItemsList> fView;
};

// The button's parent view is never shown. isVisibleTo(view) asks whether the button would be
// visible once the view is, which plain isVisible would not answer.
TEST_F(SendPlaylistToiTunes, OfferedForAShownPlaylistOtherThanTheLibrary) {
  EXPECT_FALSE(fView->Action_SendToiTunes->isEnabled());  // nothing shown
  fView->SetCurrentPlaylistData(&fMasterNode);
  EXPECT_FALSE(fView->Action_SendToiTunes->isEnabled());
  EXPECT_FALSE(fView->Button_SendPlaylistToiTunes->isVisibleTo(fView.get()));
  fView->SetCurrentPlaylistData(&fMixNode);
  EXPECT_TRUE(fView->Action_SendToiTunes->isEnabled());
  EXPECT_TRUE(fView->Button_SendPlaylistToiTunes->isVisibleTo(fView.get()));
  EXPECT_TRUE(fView->Button_SendPlaylistToiTunes->isEnabled());
  fView->ClearData();
  EXPECT_FALSE(fView->Action_SendToiTunes->isEnabled());

  // Without the import state the import cannot run: the command is not offered.
  TForm_PlaylistItemsList bare(nullptr, fLog, nullptr, fFactory, nullptr);
  bare.SetCurrentPlaylistData(&fMixNode);
  EXPECT_FALSE(bare.Action_SendToiTunes->isEnabled());
  bare.ClearData();
}

TEST_F(SendPlaylistToiTunes, SendsTheWholePlaylistAndTellsItWasNotImported) {
  fView->SetCurrentPlaylistData(&fMixNode);
  // Only the first row is selected, to show that the selection does not narrow a playlist send.
  fView->fListView_PlaylistItems->selectionModel()->select(
      fView->Model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  SendConfirmed([&] { fView->Action_SendToiTunes->trigger(); });
  // Both tracks of the mix, whatever the selection; nothing of the library beyond it.
  EXPECT_EQ(Copied(), (std::vector<std::string>{"Alpha.mp3", "Charlie.mp3"}));
  ExpectStateKept();
  fView->ClearData();
}

TEST_F(SendPlaylistToiTunes, CancelledFolderChoiceWritesNothing) {
  fView->SetCurrentPlaylistData(&fMixNode);
  SendCancelled([&] { fView->Action_SendToiTunes->trigger(); });
  fView->ClearData();
}

// --- Media file search view ---

class SendFoundFilesToiTunes : public SendToiTunesView {
 protected:
  // Three discovered files are registered on the fake device, each with content equal to its path.
  // Every file also gets a path record whose name is the file name. The third file has empty title
  // and artist.
  void SetUp() override {
    SendToiTunesView::SetUp();
    struct TFile {
      const char* Path;
      const char* Title;
      const char* Artist;
    };
    // The untagged file goes with empty names.
    const TFile files[] = {
        {"/Music/a.mp3", "Alpha", "Amy"}, {"/Music/b.mp3", "Bravo", "Zed"}, {"/Music/c.mp3", "", ""}};
    auto editor = fDevice.GetDiscoveredMediaFiles()->BeginUpdate();
    for (const TFile& file : files) {
      fDevice.AddFile(file.Path, file.Path);
      auto info = std::make_unique<TLyDiscoveredMediaFileInfo>();
      TLyPathInfo path;
      path.FullPath = file.Path;
      path.Name = fs::path(file.Path).filename().string();
      info->SetPathInfo(path);
      info->SetTitle(file.Title);
      info->SetArtist(file.Artist);
      editor->Add(std::move(info));
    }
    fDevice.GetDiscoveredMediaFiles()->EndUpdate();
    fView = MakeView(fState);
  }
  void TearDown() override {
    fView.reset();
    SendToiTunesView::TearDown();
  }
  // Builds a search view with a fake media controller, a TNoTags extractor and the given state,
  // which may be null, and binds it to the device node.
  std::unique_ptr<TForm_MediaFileSearch> MakeView(std::shared_ptr<IiTunesTransferStatePersist> AState) {
    auto view = std::make_unique<TForm_MediaFileSearch>(nullptr, fLog, nullptr, fFactory,
                                                        std::make_shared<TFakeMediaController>(),
                                                        std::make_shared<TNoTags>(), std::move(AState));
    view->SetCurrentDeviceData(&fPayload);
    return view;
  }
  // The qualified name is needed because this member hides the free SelectRows of the same name.
  void SelectRows(TForm_MediaFileSearch& AView, std::initializer_list<int> ARows) {
    ::SelectRows(AView.fListView_DeviceFiles, *AView.Model(), ARows);
  }

  TFakeLyDevice fDevice;
  TTreeViewItemLyDeviceData fPayload{&fDevice};
  std::unique_ptr<TForm_MediaFileSearch> fView;
};

TEST_F(SendFoundFilesToiTunes, OfferedForASelection) {
  // Asserting three rows ensures the row numbers selected below exist.
  ASSERT_EQ(fView->Model()->rowCount(), 3);
  EXPECT_FALSE(fView->Action_SendFilesToiTunes->isEnabled());
  SelectRows(*fView, {1});
  EXPECT_TRUE(fView->Action_SendFilesToiTunes->isEnabled());
  EXPECT_TRUE(fView->Button_SendFilesToiTunes->isEnabled());
  SelectRows(*fView, {0, 2});
  EXPECT_TRUE(fView->Action_SendFilesToiTunes->isEnabled());
  fView->ClearData();
  EXPECT_FALSE(fView->Action_SendFilesToiTunes->isEnabled());

  // Without import state the view keeps the command disabled even when a row is selected.
  auto bare = MakeView(nullptr);  // no import state: not offered
  SelectRows(*bare, {1});
  EXPECT_FALSE(bare->Action_SendFilesToiTunes->isEnabled());
  bare->ClearData();
}

TEST_F(SendFoundFilesToiTunes, SendsEverySelectedFileAndTellsItWasNotImported) {
  SelectRows(*fView, {0, 1, 2});
  SendConfirmed([&] { fView->Action_SendFilesToiTunes->trigger(); });
  // Each selected file once, the untagged one too.
  const std::vector<std::string> copied = Copied();
  // The untagged file's copied name is not pinned, so only the two tagged names are counted. The
  // ASSERT prints the whole list on failure.
  ASSERT_EQ(copied.size(), 3u) << ::testing::PrintToString(copied);
  EXPECT_EQ(std::count(copied.begin(), copied.end(), "Alpha.mp3"), 1);
  EXPECT_EQ(std::count(copied.begin(), copied.end(), "Bravo.mp3"), 1);
  ExpectStateKept();
  fView->ClearData();
}

TEST_F(SendFoundFilesToiTunes, CancelledFolderChoiceWritesNothing) {
  SelectRows(*fView, {0});
  SendCancelled([&] { fView->Action_SendFilesToiTunes->trigger(); });
  fView->ClearData();
}

// --- Device page ---

// The real factory, noting how many entries of each playlist it could read.
class TPlaylistNotingFactory : public TMediaTransferFactory {
 public:
  using TMediaTransferFactory::CreateTransferMediaToiTunesTask;
  using TMediaTransferFactory::TMediaTransferFactory;
  // Notes what the page asks for at call time and then delegates to the real factory, so the copy
  // still happens. The track count stays -1 when no track list is passed. Playlist entry counts
  // are keyed by name, so what is noted is what each playlist shows at that moment, including any
  // filter.
  std::shared_ptr<ITransferMediaToiTunesTask> CreateTransferMediaToiTunesTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, TLyTrackRefList* ATracks, TLyPlaylistList* APlaylists,
      std::shared_ptr<IiTunesTransferStatePersist> AState, TMediaTypes AMediaTypes,
      const std::string& APathAll) override {
    Tracks = ATracks ? ATracks->GetCount() : -1;
    for (TLyPlaylist* playlist : *APlaylists) Entries[playlist->Name()] = playlist->Items()->GetCount();
    Types = AMediaTypes;
    return TMediaTransferFactory::CreateTransferMediaToiTunesTask(
        ADevice, ADebugLog, AOptionsPersist, ATracks, APlaylists, AState, AMediaTypes, APathAll);
  }
  // -1 until the factory is asked. Tests use it to tell that a send never reached the factory.
  int Tracks = -1;
  std::map<std::string, int> Entries;
  TMediaTypes Types;
};

class SendDeviceMusicToiTunes : public SendToiTunesView {
 protected:
  // The noting factory shares the fixture's container. LoadMusic counts every call. With
  // fEmptyMusic set it leaves the database empty. Otherwise it builds a master "Library" with both
  // tracks and a "Mix" holding only Bravo. The database's track list owns the tracks, while the
  // playlist items point at them.
  void SetUp() override {
    SendToiTunesView::SetUp();
    fNoting = std::make_shared<TPlaylistNotingFactory>(fContainer);
    fDevice.AddFile("/M/a.mp3", "alpha");
    fDevice.AddFile("/M/b.mp3", "bravo");
    fDevice.LoadMusic = [this] {
      ++fMusicLoads;
      if (fEmptyMusic) return;
      TLyMusicDatabase& music = *fDevice.GetMusicDatabase();
      auto master = std::make_unique<TLyPlaylist>(1, "Library");
      master->SetIsMaster(true);
      auto mix = std::make_unique<TLyPlaylist>(2, "Mix");
      auto all = master->Items()->BeginUpdate();
      auto some = mix->Items()->BeginUpdate();
      const char* titles[] = {"Alpha", "Bravo"};
      for (int i = 0; i < 2; ++i) {
        auto track = std::make_unique<TLyTrack>(i + 1, titles[i]);
        track->SetKind(tkMusic);
        track->SetSourceFilename(i == 0 ? "/M/a.mp3" : "/M/b.mp3");
        all->Add(std::make_unique<TLyPlaylistItem>(track.get(), i));
        if (i == 1) some->Add(std::make_unique<TLyPlaylistItem>(track.get(), 0));
        music.Tracks()->Add(std::move(track));
      }
      master->Items()->EndUpdate();
      mix->Items()->EndUpdate();
      // The raw pointer is taken before the move empties master, so SetMaster can name the moved
      // playlist.
      TLyPlaylist* raw = master.get();
      music.Playlists()->Add(std::move(master));
      music.Playlists()->Add(std::move(mix));
      music.Playlists()->SetMaster(raw);
    };
    fPage = MakePage(fState);
  }
  void TearDown() override {
    fPage.reset();
    SendToiTunesView::TearDown();
  }
  std::unique_ptr<TForm_Device> MakePage(std::shared_ptr<IiTunesTransferStatePersist> AState) {
    auto page = std::make_unique<TForm_Device>(nullptr, fLog, nullptr, fNoting, std::move(AState));
    page->SetCurrentDeviceData(&fNode);
    return page;
  }
  // Index 1 is the mix because LoadMusic adds the master first. The index is valid only after the
  // music has loaded.
  TLyPlaylist* Mix() { return fDevice.GetMusicDatabase()->Playlists()->GetItems(1); }

  // Declared before the device, whose constructor takes the thread manager's address.
  TLyDeviceLoadThreadManager fThreads{fLog};
  TTreeDevice fDevice{fLog, &fThreads, 1, "Kim's Phone"};
  TTreeViewItemLyDeviceData fNode{&fDevice};
  std::shared_ptr<TPlaylistNotingFactory> fNoting;
  std::unique_ptr<TForm_Device> fPage;
  int fMusicLoads = 0;
  bool fEmptyMusic = false;
};

// The screenshot is taken at a fixed size so saved images compare across runs.
TEST_F(SendDeviceMusicToiTunes, OfferedWithADeviceAndTheLogoFollowsTheButton) {
  EXPECT_TRUE(fPage->Button_SendToiTunes->isEnabled());
  EXPECT_TRUE(fPage->Image_iTunesLogo->isEnabled());
  EXPECT_EQ(fPage->Image_iTunesLogo->toolTip().toStdString(), "Click to send all your music to iTunes.");
  fPage->resize(895, 600);
  SaveScreenshot(fPage.get(), "device_page_send_to_itunes");
  fPage->ClearData();
  EXPECT_FALSE(fPage->Button_SendToiTunes->isEnabled());
  EXPECT_FALSE(fPage->Image_iTunesLogo->isEnabled());

  auto bare = MakePage(nullptr);  // no import state: not offered, and the logo does nothing
  EXPECT_FALSE(bare->Button_SendToiTunes->isEnabled());
  // The picker is installed first, so any folder request from the bare page would be counted.
  PickTarget();
  bare->Image_iTunesLogoClick();
  EXPECT_EQ(fPicks, 0);
  EXPECT_EQ(fMusicLoads, 0);
  bare->ClearData();
}

// The music is loaded up front so the mix can be filtered before the send.
TEST_F(SendDeviceMusicToiTunes, SendsEveryTrackWithWholePlaylistsAndTellsItWasNotImported) {
  // A search left on a playlist by its view hides Bravo there.
  ASSERT_TRUE(LoadDatabasePumping(fDevice.GetMusicDatabase(), nullptr, fLog.get()));
  Mix()->Items()->SetFilter("zzz");
  ASSERT_EQ(Mix()->Items()->GetCount(), 0);
  SendConfirmed([&] { fPage->Image_iTunesLogoClick(); });
  EXPECT_EQ(fNoting->Tracks, 2);
  // The mix shows no rows under the filter, yet the factory saw one entry. The page hands over
  // whole playlists with the filter lifted, and then restores it.
  EXPECT_EQ(fNoting->Entries["Mix"], 1);
  // A device-wide send asks for these six media types.
  EXPECT_EQ(fNoting->Types, (TMediaTypes{mtMusic, mtAudiobook, mtRingtone, mtMovie, mtPodcast, mtVoiceMemo}));
  EXPECT_EQ(Mix()->Items()->Filter(), "zzz");  // given back
  EXPECT_EQ(Mix()->Items()->GetCount(), 0);
  EXPECT_EQ(Copied(), (std::vector<std::string>{"Alpha.mp3", "Bravo.mp3"}));
  ExpectStateKept();
}

// The music is loaded first. An empty library brings up only the no-media box: no folder is asked
// for, and the factory is never reached.
TEST_F(SendDeviceMusicToiTunes, LoadsTheMusicFirstAndAnEmptyLibrarySaysSoWithoutAskingForAFolder) {
  fEmptyMusic = true;
  PickTarget();
  TBoxCatcher boxes;
  fPage->Button_SendToiTunes->click();
  EXPECT_EQ(fMusicLoads, 1);
  EXPECT_EQ(fPicks, 0);
  EXPECT_EQ(boxes.Texts, std::vector<std::string>{TForm_Device::kNoMediaMessage});
  EXPECT_EQ(fNoting->Tracks, -1);
}

TEST_F(SendDeviceMusicToiTunes, CancelledFolderChoiceWritesNothing) {
  SendCancelled([&] { fPage->Button_SendToiTunes->click(); });
  // The music is loaded before the folder is asked for, and a cancelled choice stops the send
  // short of the factory.
  EXPECT_EQ(fMusicLoads, 1);
  EXPECT_EQ(fNoting->Tracks, -1);
}

// --- Main window ---

class SendToiTunesMainWindow : public TPrivateRegistry {};

// Each view keeps its send command disabled without import state. An enabled command in each view
// therefore shows that the main window passed the state to all three.
TEST_F(SendToiTunesMainWindow, HandsTheImportStateToTheThreeViews) {
  TServiceContainer container;
  container.RegisterBuilder<IMediaFileTagExtractor>(
      TServiceLifetime::Singleton, [](TServiceContainer&) { return std::make_shared<TNoTags>(); });
  container.Build();
  TDataModule_Shared shared;
  TForm_Main::TServices services;
  services.DebugLog = std::make_shared<TRecordingDebugLog>();
  services.DeviceManager = std::make_shared<TFakeDeviceManager>();
  services.MediaController = std::make_shared<TFakeMediaController>();
  services.MediaTransferFactory = std::make_shared<TMediaTransferFactory>(container);
  services.iTunesTransferStatePersist =
      std::make_shared<TiTunesTransferStatePersistToXml>(fRegistryRoot + "iTunesImportState.xml");
  TForm_Main main(services);

  TFakeLyDevice device;
  TTreeViewItemLyDeviceData node{&device};
  main.DevicePage()->SetCurrentDeviceData(&node);
  EXPECT_TRUE(main.DevicePage()->Button_SendToiTunes->isEnabled());
  main.DevicePage()->ClearData();

  TLyPlaylist mix(2, "Mix");
  TTreeViewItemLyMediaLibraryPlaylistData mixNode(&device, &mix, TLyTrackKinds());
  main.PlaylistItemsList()->SetCurrentPlaylistData(&mixNode);
  EXPECT_TRUE(main.PlaylistItemsList()->Action_SendToiTunes->isEnabled());
  main.PlaylistItemsList()->ClearData();

  auto editor = device.GetDiscoveredMediaFiles()->BeginUpdate();
  // A default discovered-file record is enough to give the search view one selectable row.
  editor->Add(std::make_unique<TLyDiscoveredMediaFileInfo>());
  device.GetDiscoveredMediaFiles()->EndUpdate();
  TForm_MediaFileSearch* search = main.MediaFileSearch();
  search->SetCurrentDeviceData(&node);
  search->fListView_DeviceFiles->selectionModel()->select(
      search->Model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_TRUE(search->Action_SendFilesToiTunes->isEnabled());
  search->ClearData();
}

// --- What the user is told ---

TEST(iTunesImportOutcomeText, SaysWhatHappenedAndWhereTheTracksAre) {
  struct TCase {
    TiTunesImportOutcome Outcome;
    const char* Expected;  // empty: nothing is told
  };
  const TCase cases[] = {{iioImported, ""},
                         {iioNotRun, ""},
                         {iioNotInstalled, "not installed"},
                         {iioCancelled, "cancelled"},
                         {iioFailed, "disk full"}};
  for (const TCase& c : cases) {
    // The folder is passed with a trailing separator, along with three copied tracks and none
    // already present. Only the failure case shows the error text.
    const std::string text = iTunesImportOutcomeMessage(c.Outcome, "disk full", "/home/kim/Music/", 3, 0);
    if (!*c.Expected) {
      EXPECT_EQ(text, "") << c.Outcome;
      continue;
    }
    EXPECT_NE(text.find(c.Expected), std::string::npos) << text;
    EXPECT_NE(text.find("copied to:\n\n/home/kim/Music"), std::string::npos) << text;
    // The trailing separator is dropped from the folder in the message.
    EXPECT_EQ(text.find("/home/kim/Music/"), std::string::npos) << text;
  }
}

// Where nothing or not everything was copied, the box says so instead of "copied to".
TEST(iTunesImportOutcomeText, SaysWhatTheCopyDidWhenTracksWereAlreadyThere) {
  struct TCase {
    int64_t Copied, There;
    const char* Expected;
  };
  // The counts choose the wording. With none copied, four already present reads "they were" and
  // one reads "it was". Two copied with one present names both counts. Zero and zero falls back to
  // the plain "copied to".
  const TCase cases[] = {
      {0, 4, "No track was copied: they were already in:\n\n/home/kim/Music"},
      {0, 1, "No track was copied: it was already in:\n\n/home/kim/Music"},
      {2, 1, "2 tracks were copied and 1 track was already in:\n\n/home/kim/Music"},
      {0, 0, "No track was copied to:\n\n/home/kim/Music"},
  };
  for (const TCase& c : cases) {
    const std::string text =
        iTunesImportOutcomeMessage(iioNotInstalled, "", "/home/kim/Music/", c.Copied, c.There);
    EXPECT_NE(text.find(c.Expected), std::string::npos) << text;
    EXPECT_EQ(text.find("The tracks were copied to"), std::string::npos) << text;
  }
}

}  // namespace
