// The main window from end to end over the real device manager and a simulated device made of
// the sample media files: the device arrives and is selected, its library loads behind the
// progress window, "Music" lists its tracks, the search filters them and one plays to its end
// through the real player (SDL's dummy audio driver).

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/DeviceManagerBuilder.h"
#include "app/MediaControllerBuilder.h"
#include "device/LibraryCopy.h"
#include "device/LyDeviceManager.h"
#include "device/drives/FolderDriveSource.h"
#include "device/ios/libimobiledeviceManager.h"
#include "foundation/ServiceContainer.h"
#include "media/MediaFileDataExtractor.h"
#include "platform/TempFiles.h"
#include "support/SilentServices.h"
#include "support/TemporaryHome.h"
#include "support/TestDoubles.h"
#include "transfer/MediaTransferFactory.h"
#include "ui/UiTestSupport.h"
#include "ui/dialogs/Form_DownloadDeviceOptions.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/main/Form_Main.h"
#include "ui/views/Form_Device.h"
#include "ui/views/Form_Player.h"
#include "ui/views/Form_PlaylistItemsList.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> ColumnTexts(TForm_PlaylistItemsList* AView, int AColumn) {
  std::vector<std::string> texts;
  for (int row = 0; row < AView->Model()->rowCount(); ++row)
    texts.push_back(AView->Model()->index(row, AColumn).data().toString().toStdString());
  return texts;
}

// A configuration listing one simulated device, "Sample Device", whose media are in AContent.
std::string WriteSampleDeviceConfig(const std::string& ABase, const std::string& AContent) {
  const std::string config = ABase + "WinFSMockiPods.xml";
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<WinFSMockiPods>\n  <WinFSMockiPod "
                           "id=\"{2F1E4C3A-6B5D-4E7F-8A9B-0C1D2E3F4A5B}\" name=\"Sample Device\">\n    "
                           "<MusicDatabase path=\""
                        << ABase << "MusicDatabase.xml\" contentRootPath=\"" << AContent
                        << "\"/>\n  </WinFSMockiPod>\n</WinFSMockiPods>\n";
  return config;
}

// The main window's services over the real device manager and media controller, the manager
// watching ADrive for the simulated devices AConfig lists.
TForm_Main::TServices SimulatedDeviceServices(IMessageBoxes& ABoxes,
                                              TAudioGenieMediaFileDataExtractor& AExtractor,
                                              const std::string& ADrive, const std::string& AConfig) {
  TForm_Main::TServices services;
  auto log = std::make_shared<TRecordingDebugLog>();
  services.DebugLog = log;
  services.MediaController = BuildMediaController(ABoxes);
  TLyDeviceKindManagerMakers kinds;
  kinds.MockiPodDrives = std::make_shared<TFolderDriveSource>(std::vector<std::string>{ADrive});
  services.DeviceManager = std::make_shared<TLyDeviceManager>(
      log, AExtractor.GetTagExtractor(), nullptr, services.MediaController, true, AConfig,
      std::make_shared<TLyDeviceContentFactories>(), std::move(kinds), 200ms);
  return services;
}

TEST(MainWindowEndToEnd, SampleDeviceMusicIsListedFilteredAndPlayedToItsEnd) {
  const TTemporaryHome home;
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::string sample = LY_SAMPLE_DEVICE_DIR;
  ASSERT_TRUE(fs::is_directory(sample)) << sample;
  const std::string base = platform::Temp::CreateTempFolder("e2e");
  const std::string config = WriteSampleDeviceConfig(base, sample);

  TDataModule_Shared shared;
  TSilentMessageBoxes boxes;
  TAudioGenieMediaFileDataExtractor extractor;
  TForm_Main::TServices services = SimulatedDeviceServices(boxes, extractor, sample, config);
  std::shared_ptr<ILyDeviceManager> manager = services.DeviceManager;
  services.ArtworkExtractor = extractor.GetArtworkExtractor();
  auto main = std::make_unique<TForm_Main>(services);

  // The start-up: splash until the first scan, then the warning that iOS support is missing.
  bool warned = false;
  OnNextModalOf<QMessageBox>([&](QMessageBox* ABox) {
    warned = true;
    ABox->accept();
  });
  main->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return main->StartupDone() && warned; }, 20000));
  TLyDeviceTreeView* tree = main->DeviceTree()->TreeView();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tree->Selected() != nullptr; }, 20000));
  TLyDeviceTreeViewNode* device = tree->Selected();
  EXPECT_EQ(device->Text().toStdString(), "Sample Device");
  SaveScreenshot(main.get(), "main_window_sample_device");

  // "Media" lists the device's folders.
  TLyDeviceTreeViewNode* media = device->Item(0);
  tree->setCurrentIndex(tree->Nodes().IndexOf(media));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !media->NotYetFilled(); }, 20000));  // read off the window's thread
  std::vector<std::string> folders;
  for (int i = 0; i < media->Count(); ++i) folders.push_back(media->Item(i)->Text().toStdString());
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"Evening Tones", "Morning Chords", "Photos", "Unsorted"}));

  // "Media Library" loads in the background; "Music" lists the tracks, "Unknown" for the untagged.
  TLyDeviceTreeViewNode* library = device->Item(1);
  tree->expand(tree->Nodes().IndexOf(library));
  ASSERT_TRUE(QTest::qWaitFor([&] { return library->Count() > 1; }, 60000));
  tree->setCurrentIndex(tree->Nodes().IndexOf(library->Item(0)));
  TForm_PlaylistItemsList* view = main->PlaylistItemsList();
  ASSERT_EQ(main->ActiveContentForm(), view);
  EXPECT_EQ(view->Model()->rowCount(), 5);
  const std::vector<std::string> artists = ColumnTexts(view, 2);
  EXPECT_EQ(std::count(artists.begin(), artists.end(), "Unknown"), 1);
  tree->expand(tree->Nodes().IndexOf(library));
  SaveScreenshot(main.get(), "main_window_music_list");

  main->CurvyEdit_SearchDevice->setText("low hum");
  ASSERT_EQ(ColumnTexts(view, 1), std::vector<std::string>{"Low Hum"});

  // Play Track: the copy plays with its cover picture, to its end.
  view->fListView_PlaylistItems->setCurrentIndex(view->Model()->index(0, 0));
  ASSERT_TRUE(view->Action_PlayTrack->isEnabled());
  view->Action_PlayTrack->trigger();
  TForm_Player* player = main->Player();
  EXPECT_TRUE(player->isVisible());
  EXPECT_EQ(player->Label_TrackTitle->text().toStdString(), "Low Hum");
  EXPECT_TRUE(player->HasArtwork());
  // The engine opens the file behind the window; the bar takes the length once it is known.
  EXPECT_TRUE(QTest::qWaitFor([&] { return player->TrackBar_TrackPosition->maximum() > 0; }, 5000));
  SaveScreenshot(main.get(), "player_with_cover");
  // The end puts the play picture back in place of the pause picture. The panel holding them
  // may fade at any moment around then (its timer, started with the play, runs out about when
  // this clip ends), so the wait looks at the pictures within the panel.
  QWidget* controls = player->AdvSmoothPanel_PlayerControls;
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->Image_Play->isVisibleTo(controls); }, 60000))
      << "no end of file";
  EXPECT_FALSE(player->Image_Pause->isVisibleTo(controls));
  // The engine rewinds at the end; the bar and the time keep showing the length reached.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QStringList times = player->Label_TrackTime->text().split(" / ");
        return times.size() == 2 && times[0] == times[1] && times[0] != "00:00";
      },
      2000))
      << player->Label_TrackTime->text().toStdString();
  EXPECT_EQ(player->TrackBar_TrackPosition->value(), player->TrackBar_TrackPosition->maximum());
  player->HidePlayerControlsTimer();
  SaveScreenshot(main.get(), "player_faded");

  // Next steps on through the filtered list: the only match again, as a fresh copy.
  const std::string first = player->PlayableFile()->GetFilename();
  player->NextClick();
  EXPECT_EQ(player->Label_TrackTitle->text().toStdString(), "Low Hum");
  EXPECT_FALSE(fs::exists(first));  // the previous copy went with its object

  main->close();
  main.reset();
  manager.reset();
}

// With an iOS device library that lacks a routine, the program starts without iOS support: the
// reason is logged, the warning is shown, and the simulated device still arrives and is selected.
TEST(MainWindowEndToEnd, WithoutiOSSupportTheWarningShowsAndTheSimulatedDeviceStillWorks) {
  const TTemporaryHome home;
  const std::string partial = CopyLibraryWithout("afc_truncate");
  ASSERT_FALSE(partial.empty()) << "could not make the library copy";
  const std::string sample = LY_SAMPLE_DEVICE_DIR;
  const std::string base = platform::Temp::CreateTempFolder("e2e");
  const std::string config = WriteSampleDeviceConfig(base, sample);

  TDataModule_Shared shared;
  auto log = std::make_shared<TRecordingDebugLog>();
  TLyDeviceKindManagerMakers kinds;
  kinds.MockiPodDrives = std::make_shared<TFolderDriveSource>(std::vector<std::string>{sample});
  kinds.iOS = [partial](bool ASynchronize,
                        std::shared_ptr<IDebugLog> ADebugLog) -> std::unique_ptr<IiOSDeviceManager> {
    return std::make_unique<TlibimobiledeviceManager>(ASynchronize, false, std::move(ADebugLog),
                                                      TlibimobiledeviceDeviceServices{},
                                                      std::make_unique<TLibiMobileDeviceApi>(partial));
  };
  auto manager = std::make_shared<TLyDeviceManager>(log, nullptr, nullptr, nullptr, true, config,
                                                    std::make_shared<TLyDeviceContentFactories>(),
                                                    std::move(kinds), 200ms);
  ASSERT_TRUE(manager->ErrorLoadingiOSSupport());
  const auto exceptions = log->Exceptions();
  EXPECT_NE(
      std::find(exceptions.begin(), exceptions.end(), "afc_truncate was not found in library " + partial),
      exceptions.end());

  TForm_Main::TServices services;
  services.DebugLog = log;
  services.DeviceManager = manager;
  auto main = std::make_unique<TForm_Main>(services);
  std::string warning;
  OnNextModalOf<QMessageBox>([&](QMessageBox* ABox) {
    warning = ABox->text().toStdString();
    ABox->accept();
  });
  main->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return main->StartupDone() && !warning.empty(); }, 20000));
  EXPECT_EQ(warning, TForm_Main::kiOSSupportWarning);
  TLyDeviceTreeView* tree = main->DeviceTree()->TreeView();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tree->Selected() != nullptr; }, 20000));
  EXPECT_EQ(tree->Selected()->Text().toStdString(), "Sample Device");

  main->close();
  main.reset();
  manager.reset();
  fs::remove(partial);
}

// The simulated device's folder is renamed away while Download's options are up, its drive
// staying: the device leaves the tree as an unplugged one does, OK says so once, and nothing is
// copied.
TEST(MainWindowEndToEnd, ASimulatedDeviceWhoseFolderGoesAwayLeavesAndDownloadSaysSoOnce) {
  const TTemporaryHome home;
  const std::string base = platform::Temp::CreateTempFolder("e2e");
  const std::string drive = base + "drive";
  const std::string media = drive + "/Sample Device";
  fs::create_directories(drive);
  fs::copy(LY_SAMPLE_DEVICE_DIR, media, fs::copy_options::recursive);
  const std::string config = WriteSampleDeviceConfig(base, media);
  const std::string target = platform::Temp::CreateTempFolder("e2e-target");

  TDataModule_Shared shared;
  TAudioGenieMediaFileDataExtractor extractor;
  TServiceContainer container;
  container.RegisterBuilder<IMediaFileTagExtractor>(
      TServiceLifetime::Singleton, [&extractor](TServiceContainer&) { return extractor.GetTagExtractor(); });
  container.Build();
  TSilentMessageBoxes silent;
  TForm_Main::TServices services = SimulatedDeviceServices(silent, extractor, drive, config);
  std::shared_ptr<ILyDeviceManager> manager = services.DeviceManager;
  services.MediaTransferFactory = std::make_shared<TMediaTransferFactory>(container);
  auto main = std::make_unique<TForm_Main>(services);
  bool warned = false;  // no iOS support here
  OnNextModalOf<QMessageBox>([&](QMessageBox* ABox) {
    warned = true;
    ABox->accept();
  });
  main->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return main->StartupDone() && warned; }, 20000));
  TLyDeviceTreeView* tree = main->DeviceTree()->TreeView();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tree->Selected() != nullptr; }, 20000));
  TLyDeviceTreeViewNode* device = tree->Selected();
  ASSERT_EQ(device->Text().toStdString(), "Sample Device");
  // The library first, so Download's own loads are short.
  TLyDeviceTreeViewNode* library = device->Item(1);
  tree->expand(tree->Nodes().IndexOf(library));
  ASSERT_TRUE(QTest::qWaitFor([&] { return library->Count() > 1; }, 60000));
  tree->setCurrentIndex(tree->Nodes().IndexOf(device));

  std::vector<std::string> boxes;
  bool gone = false;
  QPointer<QTimer> box;
  QPointer<QTimer> options =
      OnNextModalOf<TForm_DownloadDeviceOptions>([&](TForm_DownloadDeviceOptions* ADialog) {
        for (int i = 0; i < dkCount; ++i)
          ADialog->Edit(static_cast<TDownloadKind>(i))->setText(QString::fromStdString(target));
        fs::rename(media, drive + "/Sample Device (moved)");
        gone = QTest::qWaitFor([&] { return manager->GetDeviceList().GetCount() == 0; }, 10000);
        SaveScreenshot(main.get(), "simulated_device_folder_gone");
        box = OnNextModalOf<QMessageBox>([&](QMessageBox* ABox) {
          boxes.push_back(ABox->text().toStdString());
          ABox->accept();
        });
        ADialog->Button_OK->click();
      });
  main->DevicePage()->Button_DownloadClick();
  delete options;
  delete box;
  EXPECT_TRUE(gone) << "the device stayed after its folder went";
  EXPECT_EQ(boxes, std::vector<std::string>{TForm_Device::DeviceGoneText("Sample Device")});
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(fs::is_empty(target));
  for (int row = 0; row < tree->Nodes().rowCount(); ++row)
    EXPECT_NE(tree->Nodes().index(row, 0).data().toString().toStdString(), "Sample Device");

  main->close();
  main.reset();
  manager.reset();
  fs::remove_all(base);
  fs::remove_all(target);
}

}  // namespace
