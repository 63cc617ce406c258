// The device views from end to end, in the real main window over the real device manager and
// the real transfer engine, offscreen and in-process:
// - a simulated device made of the sample media files: device page and its Download dialog, file
//   browser with downloads into temporary folders and playing, the media scan;
// - an iPhone played by the fake device peer, whose backup service sends a backup written by the
//   fixture builders and whose media area holds a camera roll: device page, backup browser and
//   extraction, photo album, contacts as vCards, a chat, a voicemail played, a note, the page's
//   Download of every kind, then the phone unplugged while its page is shown;
// - an older iPhone whose recordings live in its media area.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/DeviceManagerBuilder.h"
#include "app/MediaControllerBuilder.h"
#include "backup/AppleMobileDeviceBackupFileAccess.h"
#include "backup/MobileDeviceBackup2.h"
#include "backup/fixtures/BackupBuilder.h"
#include "device/IUserConsentManager.h"
#include "device/LyDeviceManager.h"
#include "device/drives/FolderDriveSource.h"
#include "device/ios/peer/FakeDevicePeer.h"
#include "device/ios/peer/PhoneContent.h"
#include "foundation/PathUtils.h"
#include "foundation/ServiceContainer.h"
#include "media/MediaFileDataExtractor.h"
#include "media/MediaFixtures.h"
#include "platform/SpecialFolders.h"
#include "platform/TempFiles.h"
#include "readers/fixtures/PhotosSqliteBuilder.h"
#include "readers/fixtures/RecordingsDbBuilder.h"
#include "support/SilentServices.h"
#include "support/TemporaryHome.h"
#include "support/TestDoubles.h"
#include "support/TestFiles.h"
#include "support/TestPhones.h"
#include "transfer/MediaTransferFactory.h"
#include "ui/UiTestSupport.h"
#include "ui/dialogs/Form_DownloadDeviceOptions.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/main/Form_Main.h"
#include "ui/views/Form_Contacts.h"
#include "ui/views/Form_Device.h"
#include "ui/views/Form_DeviceBackupFilesList.h"
#include "ui/views/Form_DeviceFilesList.h"
#include "ui/views/Form_MediaFileSearch.h"
#include "ui/views/Form_Messages.h"
#include "ui/views/Form_Notes.h"
#include "ui/views/Form_PhotoAlbums.h"
#include "ui/views/Form_Player.h"
#include "ui/views/Form_Recordings.h"
#include "ui/views/Form_Voicemails.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TNode = TLyDeviceTreeViewNode;

namespace {

// The user agrees to backups; the backups are not encrypted.
class TConsent : public IUserConsentManager {
 public:
  bool CanBackupDevices() override {
    ++Asked;
    return true;
  }
  std::string RequestDeviceBackupPassword(const std::string&) override { return {}; }
  void ResetState() override {}
  TMultiCastEvent<>& GetOnDestroying() override { return fOnDestroying; }
  std::atomic<int> Asked{0};

 private:
  TMultiCastEvent<> fOnDestroying;
};

std::string ReadBytes(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Column(QAbstractItemModel* AModel, int AColumn) {
  return ColumnTexts(*AModel, AColumn);
}

std::map<std::string, std::string> Properties(TForm_Device* APage) {
  std::map<std::string, std::string> rows;
  QAbstractItemModel* model = APage->PropertiesModel();
  for (int row = 0; row < model->rowCount(); ++row)
    rows[model->index(row, 0).data().toString().toStdString()] =
        model->index(row, 1).data().toString().toStdString();
  return rows;
}

TNode* Child(TNode* AParent, const std::string& AText) {
  for (int i = 0; i < AParent->Count(); ++i)
    if (AParent->Item(i)->Text().toStdString() == AText) return AParent->Item(i);
  return nullptr;
}

// The main window with the services the program gives it, over a device manager the test makes;
// transfers through the real factory.
class DeviceViewsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    fBase = platform::Temp::CreateTempFolder("e2e");
    fContainer.RegisterBuilder<IMediaFileTagExtractor>(
        TServiceLifetime::Singleton, [this](TServiceContainer&) { return fExtractor.GetTagExtractor(); });
    fContainer.RegisterBuilder<IAppleMobileDeviceBackupFileAccess>(
        TServiceLifetime::Singleton, [this](TServiceContainer&) { return fBackupAccess; });
    fContainer.Build();
    fController = BuildMediaController(fBoxes);
  }
  void TearDown() override {
    SetDirectoryPicker(nullptr);
    if (fMain) fMain->close();
    fMain.reset();
    fManager.reset();
    fPeer.reset();
  }

  // A phone on the fake device peer whose backup holds the readers' fixture databases; the
  // manager has the iOS kind only.
  TNode* StartPhone() {
    const std::string work = fBase + "work/";
    const std::string source = fBase + "source/";
    const std::string media = fBase + "media/";
    fs::create_directories(work);
    // The camera roll: a generated picture and a clip, and the photo library naming the picture.
    fixtures::TPhotosSqliteBuilder library;
    library.Generation = {"ZGENERICASSET", false, 26, 34};  // iOS 13 to 15
    library.Assets = {{1, "DCIM/100APPLE", "IMG_0001.JPG", "IMG_0001.JPG"}};
    library.Albums = {{20, "Trip", 2}};
    library.Members = {{20, 1}};
    fixtures::WriteCameraRoll(media,
                              {{std::string(LY_SAMPLE_DEVICE_DIR) + "/Photos/test-card.jpg", "IMG_0001.JPG"},
                               {media_test::MediaFile("silent.mov"), "IMG_0002.MOV"}},
                              library);
    fixtures::TSmallPhoneDatabases databases;
    databases.Sms.Messages.push_back({3, int64_t{1}, int64_t{30}, "Hi Ada", 1});
    databases.Sms.ChatMessages.push_back({1, 3});
    databases.Write(work);

    fixtures::TPeerBackup backup(source);
    backup.AddDatabases(work);
    backup.Add("/Library/SMS/Attachments/aa/IMG_1.jpg", "MediaDomain", "Library/SMS/Attachments/aa/IMG_1.jpg",
               "picture");
    // Real sound under the recording's name (no AMR encoder here); the engine goes by the content.
    backup.Add("/Library/Voicemail/5.amr", "HomeDomain", "Library/Voicemail/5.amr",
               ReadBytes(media_test::MediaFile("tone.mp3")));
    const std::string backupSteps = backup.Write(kFakePhoneUdid);

    const std::string config =
        std::string("{\"devices\": [{\"udid\": ") + TFakeDevicePeer::Json(kFakePhoneUdid) +
        ", \"values\": {\"DeviceName\": \"Kitchen Phone\", \"DeviceClass\": \"iPhone\", \"BuildVersion\": "
        "\"19E258\", \"ProductVersion\": \"15.4.1\", \"ProductType\": \"iPhone13,2\", \"SerialNumber\": "
        "\"F2LXK0XXXXXX\"}, \"afc_device_info\": {\"Model\": \"iPhone13,2\", \"FSTotalBytes\": "
        "\"128000000000\", \"FSFreeBytes\": \"48000000000\"}, \"media\": " +
        TFakeDevicePeer::Json(media) + ", \"backup\": " + backupSteps + "}]}";
    return StartPeer(config);
  }

  // The fake device peer with AConfig; the manager has the iOS kind only.
  TNode* StartPeer(const std::string& AConfig) {
    fPeer = std::make_unique<TFakeDevicePeer>(fBase, AConfig);
    TlibimobiledeviceDeviceServices services;
    services.UserConsentManager = [consent = fConsent] { return consent; };
    services.BackupFileAccess = [access = fBackupAccess] { return access; };
    services.BackupFactory = std::make_shared<TMobileDeviceBackupFactory>();
    TLyDeviceKindManagerMakers kinds;
    kinds.iOS = MakeiOSDeviceManagerMaker(services);
    return Start(std::move(kinds));
  }

  // Shows the main window and waits for the start-up and the first device's selection. A
  // warning (iOS support missing, when the test has no iOS kind) is answered.
  TNode* Start(TLyDeviceKindManagerMakers AKinds) {
    fManager = std::make_shared<TLyDeviceManager>(
        fLog, fExtractor.GetTagExtractor(), nullptr, fController, true, fBase + "WinFSMockiPods.xml",
        std::make_shared<TLyDeviceContentFactories>(), std::move(AKinds), 200ms);
    TForm_Main::TServices services;
    services.DebugLog = fLog;
    services.DeviceManager = fManager;
    services.MediaController = fController;
    services.ArtworkExtractor = fExtractor.GetArtworkExtractor();
    services.TagExtractor = fExtractor.GetTagExtractor();
    services.MediaTransferFactory = std::make_shared<TMediaTransferFactory>(fContainer);
    fMain = std::make_unique<TForm_Main>(services);
    QPointer<QTimer> warning = OnNextModalOf<QMessageBox>([](QMessageBox* ABox) { ABox->accept(); });
    fMain->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return fMain->StartupDone(); }, 20000));
    TLyDeviceTreeView* tree = fMain->DeviceTree()->TreeView();
    EXPECT_TRUE(QTest::qWaitFor([&] { return tree->Selected() != nullptr; }, 20000));
    // With iOS support there is no box to answer.
    if (fManager->ErrorLoadingiOSSupport())
      EXPECT_TRUE(QTest::qWaitFor([&] { return warning.isNull(); }, 5000));
    else
      delete warning.data();
    return tree->Selected();
  }
  void Select(TNode* ANode) {
    TLyDeviceTreeView* tree = fMain->DeviceTree()->TreeView();
    tree->setCurrentIndex(tree->Nodes().IndexOf(ANode));
  }
  // Expanding a content node loads its database behind the progress window.
  void Expand(TNode* ANode) {
    TLyDeviceTreeView* tree = fMain->DeviceTree()->TreeView();
    tree->expand(tree->Nodes().IndexOf(ANode));
  }
  // Expands AParent's AKind node (its content loads behind the progress window) and answers its
  // AList child once it is there; null, with the failure reported, when either does not come.
  TNode* ExpandTo(TNode* AParent, const std::string& AKind, const std::string& AList) {
    TNode* kind = Child(AParent, AKind);
    if (kind == nullptr) {
      ADD_FAILURE() << "no " << AKind << " node";
      return nullptr;
    }
    Expand(kind);
    if (!QTest::qWaitFor([&] { return Child(kind, AList) != nullptr; }, 60000))
      ADD_FAILURE() << AKind << " shows no " << AList;
    return Child(kind, AList);
  }
  // Expands to ADevice's AKind list AList and selects it; the view it shows (AView of the main
  // window), null with the failure reported when the list or that view does not come.
  template <class TView>
  TView* ShowList(TNode* ADevice, const std::string& AKind, const std::string& AList,
                  TView* (TForm_Main::*AView)()) {
    TNode* list = ExpandTo(ADevice, AKind, AList);
    if (list == nullptr) {
      ADD_FAILURE() << "no " << AKind << " list to show";
      return nullptr;
    }
    Select(list);
    TView* view = (fMain.get()->*AView)();
    if (fMain->ActiveContentForm() != view) {
      ADD_FAILURE() << AKind << "/" << AList << " does not show its view";
      return nullptr;
    }
    return view;
  }
  // The main window's player comes up and plays what it was handed; closed after.
  void ExpectPlayerPlays() {
    EXPECT_TRUE(fMain->Player()->isVisible());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return fMain->Player()->TrackBar_TrackPosition->maximum() > 0; }, 5000));
    fMain->Player()->close();
  }
  // The next folder choice answers AFolder.
  static void PickFolder(const std::string& AFolder) {
    SetDirectoryPicker([AFolder](void*, std::string& ADirectory, const std::string&) {
      ADirectory = AFolder;
      return true;
    });
  }
  static void SelectRows(TForm_CustomDeviceFilesList* AView, std::initializer_list<int> ARows) {
    ::SelectRows(AView->fListView_DeviceFiles, *AView->Model(), ARows);
  }

  std::string fBase;
  TDataModule_Shared fShared;
  TSilentMessageBoxes fBoxes;
  TAudioGenieMediaFileDataExtractor fExtractor;
  TServiceContainer fContainer;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  std::shared_ptr<TConsent> fConsent = std::make_shared<TConsent>();
  std::shared_ptr<TAppleMobileDeviceBackupFileAccess> fBackupAccess =
      std::make_shared<TAppleMobileDeviceBackupFileAccess>(fLog);
  std::unique_ptr<TFakeDevicePeer> fPeer;
  std::shared_ptr<IMediaController> fController;
  std::shared_ptr<TLyDeviceManager> fManager;
  std::unique_ptr<TForm_Main> fMain;
};

TEST_F(DeviceViewsEndToEnd, SampleDevicePageFolderBrowsingDownloadsAndPlaying) {
  const TTemporaryHome home;
  const std::string sample = LY_SAMPLE_DEVICE_DIR;
  ASSERT_TRUE(fs::is_directory(sample)) << sample;
  std::ofstream(fBase + "WinFSMockiPods.xml")
      << "<?xml version=\"1.0\"?>\n<WinFSMockiPods>\n  <WinFSMockiPod "
         "id=\"{2F1E4C3A-6B5D-4E7F-8A9B-0C1D2E3F4A5B}\" "
         "name=\"Sample Device\">\n    <MusicDatabase path=\""
      << fBase << "MusicDatabase.xml\" contentRootPath=\"" << sample
      << "\"/>\n  </WinFSMockiPod>\n</WinFSMockiPods>\n";
  TLyDeviceKindManagerMakers kinds;
  kinds.MockiPodDrives = std::make_shared<TFolderDriveSource>(std::vector<std::string>{sample});
  TNode* device = Start(std::move(kinds));
  ASSERT_NE(device, nullptr);

  // The device page: name, capacity of the folder's file system, the simulated device's values.
  TForm_Device* page = fMain->DevicePage();
  ASSERT_EQ(fMain->ActiveContentForm(), page);
  EXPECT_TRUE(page->isVisible());
  EXPECT_EQ(page->Label_DeviceName->text().toStdString(), "Sample Device");
  const fs::space_info space = fs::space(sample);
  EXPECT_EQ(page->AdvSmoothCapacityBar_Device->CapacityText(),
            QString::asprintf("Capacity: %.2f GB", static_cast<double>(space.capacity) / 1073741824.0));
  EXPECT_GT(page->AdvSmoothCapacityBar_Device->Content(), 0.0);
  EXPECT_LE(page->AdvSmoothCapacityBar_Device->Content(), page->AdvSmoothCapacityBar_Device->Capacity());
  const std::map<std::string, std::string> properties = Properties(page);
  EXPECT_EQ(properties.at("name"), "Sample Device");
  EXPECT_EQ(fs::path(properties.at("mediaroot")), fs::path(sample));
  EXPECT_FALSE(page->Button_Eject->isVisibleTo(page));          // not a disk-mode iPod
  EXPECT_FALSE(page->Button_RefreshBackup->isVisibleTo(page));  // no backups
  SaveScreenshot(fMain.get(), "e2e_sample_device_page");

  // Download: the library loads behind the progress window, the dialog counts the tracks and
  // disables the kinds a simulated device lacks; the music goes to the chosen folder by artist
  // and album.
  ASSERT_TRUE(page->Button_Download->isEnabled());
  const std::string music = platform::Temp::CreateTempFolder("music");
  std::map<TDownloadKind, std::pair<bool, int>> offered;  // enabled, count
  QPointer<QTimer> dialogWatcher =
      OnNextModalOf<TForm_DownloadDeviceOptions>([&](TForm_DownloadDeviceOptions* ADialog) {
        for (int i = 0; i < dkCount; ++i) {
          const auto kind = static_cast<TDownloadKind>(i);
          offered[kind] = {ADialog->Option(kind).Enabled, ADialog->Option(kind).ItemCount};
          if (kind != dkMusic && ADialog->CheckBox(kind)->isChecked()) ADialog->CheckBox(kind)->click();
        }
        if (!ADialog->CheckBox(dkMusic)->isChecked()) ADialog->CheckBox(dkMusic)->click();
        ADialog->Edit(dkMusic)->setText(QString::fromStdString(music));
        SaveScreenshot(ADialog, "e2e_sample_download_dialog");
        EXPECT_TRUE(ADialog->Button_OK->isEnabled());
        ADialog->Button_OK->click();
      });
  page->Button_Download->click();
  delete dialogWatcher.data();
  EXPECT_EQ(offered[dkMusic], std::make_pair(true, 5));
  for (TDownloadKind lacking : {dkVoiceMemos, dkContacts, dkChats, dkVoicemails, dkNotes})
    EXPECT_EQ(offered[lacking], std::make_pair(false, 0)) << TForm_DownloadDeviceOptions::KindName(lacking);
  const std::vector<std::string> tracks = FilesBelow(music);
  ASSERT_EQ(tracks.size(), 5u) << ::testing::PrintToString(tracks);
  EXPECT_NE(std::find(tracks.begin(), tracks.end(), "The Sine Waves/Evening Tones/Low Hum.mp3"), tracks.end())
      << ::testing::PrintToString(tracks);
  EXPECT_EQ(ReadBytes(music + "The Sine Waves/Evening Tones/Low Hum.mp3"),
            ReadBytes(sample + "/Evening Tones/01 Low Hum.mp3"));

  // "Media" and one of its folders in the file browser.
  TNode* media = Child(device, "Media");
  ASSERT_NE(media, nullptr);
  Select(media);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !media->NotYetFilled(); }, 20000));  // read off the window's thread
  TForm_DeviceFilesList* browser = fMain->DeviceFilesList();
  ASSERT_EQ(fMain->ActiveContentForm(), browser);
  EXPECT_FALSE(page->isVisible());
  TNode* evening = Child(media, "Evening Tones");
  ASSERT_NE(evening, nullptr);
  Select(evening);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !evening->NotYetFilled(); }, 20000));
  ASSERT_EQ(fMain->ActiveContentForm(), browser);
  EXPECT_EQ(Column(browser->Model(), 0), (std::vector<std::string>{"01 Low Hum.mp3", "02 High Whistle.mp3"}));
  const auto lowSize = fs::file_size(sample + "/Evening Tones/01 Low Hum.mp3");
  EXPECT_EQ(browser->Model()->index(0, 1).data().toString().toStdString(),
            TForm_Base::GetByteCountAsDisplayString(static_cast<int64_t>(lowSize)));
  // Size, ascending: the shorter, cover-less tone first.
  browser->ColumnClick(1);
  EXPECT_EQ(Column(browser->Model(), 0), (std::vector<std::string>{"02 High Whistle.mp3", "01 Low Hum.mp3"}));
  browser->ColumnClick(0);

  // The selected file, then the whole folder, into temporary folders: the same bytes.
  SelectRows(browser, {1});
  ASSERT_TRUE(browser->Action_DownloadFiles->isEnabled());
  const std::string one = platform::Temp::CreateTempFolder("one");
  PickFolder(one);
  browser->Action_DownloadFiles->trigger();
  ASSERT_EQ(FilesBelow(one), std::vector<std::string>{"Evening Tones/02 High Whistle.mp3"});
  EXPECT_EQ(ReadBytes(one + "Evening Tones/02 High Whistle.mp3"),
            ReadBytes(sample + "/Evening Tones/02 High Whistle.mp3"));
  const std::string whole = platform::Temp::CreateTempFolder("whole");
  PickFolder(whole);
  browser->Action_DownloadFolder->trigger();
  ASSERT_EQ(FilesBelow(whole),
            (std::vector<std::string>{"Evening Tones/01 Low Hum.mp3", "Evening Tones/02 High Whistle.mp3"}));
  EXPECT_EQ(ReadBytes(whole + "Evening Tones/01 Low Hum.mp3"),
            ReadBytes(sample + "/Evening Tones/01 Low Hum.mp3"));
  SaveScreenshot(fMain.get(), "e2e_sample_file_browser");

  // Play File: the player covers the browser with the file's name, and the engine opens it.
  SelectRows(browser, {0});
  ASSERT_TRUE(browser->Action_PlayFile->isEnabled());
  browser->Action_PlayFile->trigger();
  TForm_Player* player = fMain->Player();
  EXPECT_TRUE(player->isVisible());
  EXPECT_EQ(player->Label_TrackTitle->text().toStdString(), "01 Low Hum.mp3");
  EXPECT_TRUE(QTest::qWaitFor([&] { return player->TrackBar_TrackPosition->maximum() > 0; }, 5000));
  player->close();

  // Tools -> Scan Device for Media Files: the five tones with their tags (the pictures are no
  // media); the search box narrows them and the one left plays.
  fMain->Action_ScanForMedia->trigger();
  TForm_MediaFileSearch* search = fMain->MediaFileSearch();
  ASSERT_EQ(fMain->ActiveContentForm(), search);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !search->Scanning() && search->Model()->rowCount() == 5; }, 30000))
      << search->Model()->rowCount();
  std::vector<std::string> names = Column(search->Model(), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"01 Dawn.m4a", "01 Low Hum.mp3", "02 High Whistle.mp3",
                                             "02 Sunrise.m4a", "field-recording.mp3"}));
  std::vector<std::string> titles = Column(search->Model(), 1);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Sunrise"), titles.end());
  SaveScreenshot(fMain.get(), "e2e_sample_media_search");
  fMain->CurvyEdit_SearchDevice->setText(QStringLiteral("sunrise"));
  ASSERT_EQ(Column(search->Model(), 0), std::vector<std::string>{"02 Sunrise.m4a"});
  EXPECT_EQ(search->Model()->index(0, 3).data().toString().toStdString(), "Square Deal");
  search->fListView_DeviceFiles->setCurrentIndex(search->Model()->index(0, 0));
  ASSERT_TRUE(search->Action_PlayFile->isEnabled());
  search->Action_PlayFile->trigger();
  EXPECT_TRUE(player->isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return player->TrackBar_TrackPosition->maximum() > 0; }, 5000));
  player->close();
}

TEST_F(DeviceViewsEndToEnd, PhoneBackupFolderExtractedAndThePageLeftWhenThePhoneGoes) {
  const TTemporaryHome home;
  TNode* device = StartPhone();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Text().toStdString(), "Kitchen Phone");

  // The device page of a phone: its values, the capacity its file service reports, Refresh Data.
  TForm_Device* page = fMain->DevicePage();
  ASSERT_EQ(fMain->ActiveContentForm(), page);
  EXPECT_EQ(page->Label_DeviceName->text().toStdString(), "Kitchen Phone");
  const std::map<std::string, std::string> properties = Properties(page);
  EXPECT_EQ(properties.at("ProductVersion"), "15.4.1");
  EXPECT_EQ(properties.at("SerialNumber"), "F2LXK0XXXXXX");
  EXPECT_EQ(page->AdvSmoothCapacityBar_Device->CapacityText(),
            QString::asprintf("Capacity: %.2f GB", 128000000000.0 / 1073741824.0));
  EXPECT_EQ(page->AdvSmoothCapacityBar_Device->ContentText(),
            QString::asprintf("Content: %.2f GB", 80000000000.0 / 1073741824.0));
  EXPECT_TRUE(page->Button_RefreshBackup->isVisibleTo(page));
  EXPECT_FALSE(page->Button_Eject->isVisibleTo(page));

  // "Backup": the backup runs behind the progress window, then its tree fills the node.
  TNode* backupNode = Child(device, "Backup");
  ASSERT_NE(backupNode, nullptr);
  Select(backupNode);
  TForm_DeviceBackupFilesList* browser = fMain->DeviceBackupFilesList();
  ASSERT_TRUE(QTest::qWaitFor([&] { return fMain->ActiveContentForm() == browser; }, 60000));
  EXPECT_EQ(fConsent->Asked, 1);
  TNode* library = Child(backupNode, "Library");
  ASSERT_NE(library, nullptr) << backupNode->Count();
  // Each folder fills on its first selection, from the tree's own thread.
  Select(library);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Child(library, "SMS") != nullptr; }, 20000));
  TNode* sms = Child(library, "SMS");
  Select(sms);
  ASSERT_TRUE(QTest::qWaitFor([&] { return browser->Model()->rowCount() == 1; }, 20000));
  ASSERT_EQ(fMain->ActiveContentForm(), browser);
  EXPECT_EQ(Column(browser->Model(), 0), std::vector<std::string>{"sms.db"});
  SaveScreenshot(fMain.get(), "e2e_phone_backup_browser");

  // Download Folder: the folder with what is below it, out of the backup, byte for byte.
  const std::string target = platform::Temp::CreateTempFolder("extract");
  PickFolder(target);
  browser->Action_DownloadFolder->trigger();
  // The engine files them under "Media" with their device paths.
  ASSERT_EQ(FilesBelow(target), (std::vector<std::string>{"Media/Library/SMS/Attachments/aa/IMG_1.jpg",
                                                          "Media/Library/SMS/sms.db"}));
  EXPECT_EQ(ReadBytes(target + "Media/Library/SMS/Attachments/aa/IMG_1.jpg"), "picture");
  EXPECT_EQ(ReadBytes(target + "Media/Library/SMS/sms.db"),
            fixtures::TBackupBuilder::ReadBytes(fBase + "work/sms"));

  // The camera roll: the picture and the clip in the gallery; the clip plays once it is copied,
  // and the album goes to a folder whole.
  TNode* albums = ExpandTo(device, "Photos", "Albums");
  ASSERT_NE(albums, nullptr);
  std::vector<std::string> albumNames;
  for (int i = 0; i < albums->Count(); ++i) albumNames.push_back(albums->Item(i)->Text().toStdString());
  EXPECT_EQ(albumNames, (std::vector<std::string>{"Camera Roll", "All Photos", "Trip"}));
  Select(Child(albums, "Camera Roll"));
  TForm_PhotoAlbums* gallery = fMain->PhotoAlbums();
  ASSERT_EQ(fMain->ActiveContentForm(), gallery);
  ASSERT_EQ(gallery->Model()->rowCount(), 2);
  // Both copied from the phone by the gallery's loader: the picture, and the video picture.
  auto thumbnail = [&](int ARow) {
    return gallery->Model()->index(ARow).data(TPhotoGalleryModel::ThumbnailRole).value<QImage>();
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return !thumbnail(0).isNull() && !thumbnail(1).isNull(); }, 20000));
  EXPECT_EQ(gallery->Model()->Item(0).Caption.toStdString(), "IMG_0001.JPG");
  EXPECT_EQ(gallery->Model()->Item(1).Picture.toStdString(),
            platform::Folders::GetProgramFolder() + "Video1.png");
  SaveScreenshot(fMain.get(), "e2e_phone_camera_roll");
  gallery->ImageListBox->selectionModel()->select(gallery->Model()->index(1),
                                                  QItemSelectionModel::ClearAndSelect);
  ASSERT_TRUE(gallery->Action_Play->isEnabled());
  gallery->Action_Play->trigger();
  ExpectPlayerPlays();
  const std::string pictures = platform::Temp::CreateTempFolder("pictures");
  PickFolder(pictures);
  gallery->Action_DownloadAlbum->trigger();
  const std::vector<std::string> copied = FilesBelow(pictures);
  ASSERT_EQ(copied.size(), 2u) << ::testing::PrintToString(copied);
  for (const std::string& file : copied) {
    const std::string extension = fs::path(file).extension().string();
    if (extension == ".jpg" || extension == ".JPG")
      EXPECT_EQ(ReadBytes(pictures + file),
                ReadBytes(std::string(LY_SAMPLE_DEVICE_DIR) + "/Photos/test-card.jpg"))
          << file;
    else
      EXPECT_EQ(ReadBytes(pictures + file), ReadBytes(media_test::MediaFile("silent.mov"))) << file;
  }

  // Contacts, read from the same backup: the one contact, exported as a vCard.
  TForm_Contacts* contactsView = ShowList(device, "Contacts", "(All)", &TForm_Main::Contacts);
  ASSERT_NE(contactsView, nullptr);
  ASSERT_EQ(contactsView->Model()->rowCount(), 1);
  contactsView->fListView_Contacts->setCurrentIndex(contactsView->Model()->index(0, 0));
  ASSERT_EQ(contactsView->ListBox_PhoneNumbers->count(), 1);
  EXPECT_NE(contactsView->ListBox_PhoneNumbers->item(0)->text().toStdString().find("+1 555 0100 200"),
            std::string::npos);
  const std::string cards = platform::Temp::CreateTempFolder("cards");
  PickFolder(cards);
  contactsView->Action_ExportAllToVCards->trigger();
  ASSERT_EQ(FilesBelow(cards), std::vector<std::string>{"Ada Lovelace.vcf"});
  const std::string card = ReadBytes(cards + "Ada Lovelace.vcf");
  EXPECT_NE(card.find("FN:Ada Lovelace"), std::string::npos) << card;
  EXPECT_NE(card.find("+1 555 0100 200"), std::string::npos) << card;

  // The chat, from the same backup, with the sender's name from the contacts: both sides and
  // the attachment's bubble.
  TForm_Messages* messages = ShowList(device, "Messaging", "Chats", &TForm_Main::Messages);
  ASSERT_NE(messages, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return messages->Bubbles()->rowCount() > 0; }, 20000));
  ASSERT_EQ(messages->ConversationViews().size(), 1u);
  EXPECT_NE(messages->ConversationViews()[0]->Label().find("Ada Lovelace"), std::string::npos)
      << messages->ConversationViews()[0]->Label();
  std::vector<std::string> shown;  // each bubble: side, then its text or attachment
  for (const TChatBubblesModel::TBubble& bubble : messages->Bubbles()->Bubbles())
    shown.push_back(
        std::string(bubble.FromMe ? "me: " : "them: ") +
        (bubble.Attachment ? "[" + bubble.AttachmentName.toStdString() + "]" : bubble.Notes.toStdString()));
  EXPECT_EQ(shown, (std::vector<std::string>{"them: Hello", "them: ", "them: [IMG_1.jpg]", "me: Hi Ada"}));
  EXPECT_TRUE(messages->Bubbles()->Bubbles()[0].Caption.startsWith(QStringLiteral("<b>Ada Lovelace</b>")))
      << messages->Bubbles()->Bubbles()[0].Caption.toStdString();
  SaveScreenshot(fMain.get(), "e2e_phone_chat");

  // The voicemail, named from the contacts, played from its copy out of the backup.
  TForm_Voicemails* voicemails = ShowList(device, "Voicemail", "Messages", &TForm_Main::Voicemails);
  ASSERT_NE(voicemails, nullptr);
  ASSERT_EQ(voicemails->Model()->rowCount(), 1);
  EXPECT_EQ(voicemails->Model()->index(0, 1).data().toString().toStdString(), "Ada Lovelace");
  voicemails->fListView_Voicemails->setCurrentIndex(voicemails->Model()->index(0, 0));
  ASSERT_TRUE(voicemails->Action_PlaySelected->isEnabled());
  voicemails->Action_PlaySelected->trigger();
  ExpectPlayerPlays();

  // The note, its text shown as plain text.
  TForm_Notes* notesView = ShowList(device, "Notes", "All Notes", &TForm_Main::Notes);
  ASSERT_NE(notesView, nullptr);
  ASSERT_EQ(notesView->Model()->rowCount(), 1);
  notesView->fListView_Notes->setCurrentIndex(notesView->Model()->index(0, 0));
  EXPECT_EQ(notesView->RichEdit_NoteText->toPlainText().toStdString(), "Buy milk");
  // The page's Download over everything the phone holds: the empty music library is asked
  // about first (No), then the dialog counts each kind; contacts and notes go to their folders.
  Select(device);
  ASSERT_EQ(fMain->ActiveContentForm(), page);
  std::string question;
  QPointer<QTimer> questionWatcher = OnNextModalOf<QMessageBox>([&](QMessageBox* ABox) {
    question = ABox->text().toStdString();
    for (QAbstractButton* button : ABox->buttons()) {
      if (ABox->buttonRole(button) != QMessageBox::NoRole) continue;
      button->click();
      return;
    }
    ADD_FAILURE() << "no No button";
    ABox->reject();
  });
  // The kinds whose exports expect their folder to exist get one, as the folder picker gives it.
  const std::string everything = platform::Temp::CreateTempFolder("everything");
  fs::create_directories(everything + "Contacts");
  fs::create_directories(everything + "Notes");
  std::map<TDownloadKind, std::pair<bool, int>> offered;  // enabled, count
  QPointer<QTimer> dialogWatcher =
      OnNextModalOf<TForm_DownloadDeviceOptions>([&](TForm_DownloadDeviceOptions* ADialog) {
        for (int i = 0; i < dkCount; ++i) {
          const auto kind = static_cast<TDownloadKind>(i);
          offered[kind] = {ADialog->Option(kind).Enabled, ADialog->Option(kind).ItemCount};
          const bool wanted = kind == dkContacts || kind == dkNotes;
          if (ADialog->CheckBox(kind)->isEnabled() && ADialog->CheckBox(kind)->isChecked() != wanted)
            ADialog->CheckBox(kind)->click();
          ADialog->Edit(kind)->setText(QString::fromStdString(everything + ADialog->KindName(kind) + "/"));
        }
        EXPECT_TRUE(ADialog->Button_OK->isEnabled());
        ADialog->Button_OK->click();
      });
  page->Button_Download->click();
  delete questionWatcher.data();
  delete dialogWatcher.data();
  EXPECT_NE(question.find("does not appear to contain any music tracks"), std::string::npos) << question;
  EXPECT_EQ(offered[dkMusic], std::make_pair(false, 0));
  EXPECT_EQ(offered[dkContacts], std::make_pair(true, 1));
  EXPECT_EQ(offered[dkChats], std::make_pair(true, 1));
  EXPECT_EQ(offered[dkVoicemails], std::make_pair(true, 1));
  EXPECT_EQ(offered[dkNotes], std::make_pair(true, 1));
  EXPECT_EQ(offered[dkPhotos].first, true);
  EXPECT_GE(offered[dkPhotos].second, 2);
  EXPECT_EQ(FilesBelow(everything),
            (std::vector<std::string>{"Contacts/Ada Lovelace.vcf", "Notes/Shopping.txt"}))
      << ::testing::PrintToString(fLog->Exceptions());
  EXPECT_EQ(fConsent->Asked, 1);  // one backup served them all

  // The phone is unplugged while its page is shown: the page goes with it, nothing is left up.
  Select(device);
  ASSERT_EQ(fMain->ActiveContentForm(), page);
  fPeer->Command("{\"cmd\": \"detach\"}");
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return fMain->DeviceTree()->TreeView()->Nodes().Root()->Count() == 0; }, 20000));
  EXPECT_EQ(fMain->ActiveContentForm(), nullptr);
  for (TForm_ContentWithDeviceBase* form : fMain->ContentAreaForms()) {
    if (!form) continue;
    EXPECT_FALSE(form->isVisibleTo(fMain.get())) << form->metaObject()->className();
  }
  EXPECT_EQ(page->GetDevice(), nullptr);
}

// Recordings live in the media area of phones of iOS 6 to 8: no backup is needed.
TEST_F(DeviceViewsEndToEnd, OldPhoneRecordingsListedPlayedAndDownloaded) {
  const TTemporaryHome home;
  const std::string media = fBase + "media/";
  fs::create_directories(media + "Recordings");
  fs::copy_file(std::string(LY_SAMPLE_DEVICE_DIR) + "/Morning Chords/01 Dawn.m4a",
                media + "Recordings/lecture.m4a");
  fixtures::TRecordingsDbBuilder recordings;
  recordings.Rows = {{3, 86400.0, 4.0, "Lecture", "/var/mobile/Media/Recordings/lecture.m4a"}};
  recordings.Write(media + "Recordings/Recordings.db");
  TNode* device =
      StartPeer(std::string("{\"devices\": [{\"udid\": ") + TFakeDevicePeer::Json(kFakePhoneUdid) +
                ", \"values\": {\"DeviceName\": \"Old Phone\", \"DeviceClass\": \"iPhone\", "
                "\"ProductVersion\": \"8.4\", \"ProductType\": \"iPhone6,1\"}, \"media\": " +
                TFakeDevicePeer::Json(media) + "}]}");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Text().toStdString(), "Old Phone");
  EXPECT_EQ(Child(device, "Notes"), nullptr);  // notes come with iOS 9

  TForm_Recordings* view = ShowList(device, "Recordings", "Voice Memos", &TForm_Main::Recordings);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->Model()->rowCount(), 1);
  EXPECT_FALSE(fMain->CurvyEdit_SearchDevice->isVisible());  // recordings have no search
  const std::vector<std::string> row = {view->Model()->index(0, 0).data().toString().toStdString(),
                                        view->Model()->index(0, 1).data().toString().toStdString(),
                                        view->Model()->index(0, 2).data().toString().toStdString()};
  EXPECT_NE(std::find(row.begin(), row.end(), "Lecture"), row.end()) << ::testing::PrintToString(row);
  EXPECT_NE(std::find(row.begin(), row.end(), "00:04"), row.end()) << ::testing::PrintToString(row);
  SaveScreenshot(fMain.get(), "e2e_old_phone_recordings");

  view->fListView_Recordings->setCurrentIndex(view->Model()->index(0, 0));
  ASSERT_TRUE(view->Action_PlaySelected->isEnabled());
  view->Action_PlaySelected->trigger();
  ExpectPlayerPlays();

  view->fListView_Recordings->setCurrentIndex(view->Model()->index(0, 0));
  const std::string target = platform::Temp::CreateTempFolder("memos");
  PickFolder(target);
  view->Action_DownloadSelected->trigger();
  const std::vector<std::string> copied = FilesBelow(target);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(ReadBytes(target + copied[0]), ReadBytes(media + "Recordings/lecture.m4a")) << copied[0];
}

}  // namespace
