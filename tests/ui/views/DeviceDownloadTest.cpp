// The device page's Download: databases loaded on demand, the counts per kind, the options
// dialog (OK rule, label toggles, write-back), the empty-device answers, and a download through
// the real transfer engine.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <thread>

#include "foundation/PathUtils.h"
#include "media/MediaFileDataExtractor.h"
#include "platform/TempFiles.h"
#include "support/TemporaryHome.h"
#include "support/TestDoubles.h"
#include "transfer/MediaTransferFactory.h"
#include "ui/UiFakes.h"
#include "ui/UiTestSupport.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/framework/DatabaseLoad.h"
#include "ui/framework/Form_GenericProgress.h"
#include "ui/views/Form_Device.h"

namespace {

// A photo whose local copy is named after it: ".mov" makes it a video.
class TNamedCacher : public ILyPhotoCacher {
 public:
  // The cache file lies in a folder that does not exist, so only the name's extension counts, and
  // CacheImage does nothing. Loading therefore copies no photo.
  explicit TNamedCacher(std::string AName) : fName(std::move(AName)) {}
  void CacheImage() override {}
  std::string GetCacheFilename() override { return "/nonexistent/" + fName; }

 private:
  std::string fName;
};

// A device whose databases each load through their own callback of the test.
class TDownloadDevice : public TTreeDevice {
 public:
  TDownloadDevice(std::shared_ptr<IDebugLog> ALog, TLyDeviceLoadThreadManager* AThreads)
      : TTreeDevice(ALog, AThreads, 1, "Kim's Phone") {
    // Each loader's callback is taken as a reference to the member, and the lambda captures that
    // reference. A Load function assigned after construction is therefore the one that runs, and
    // an unset one loads nothing.
    auto factory = [](std::function<void()>& ALoad) {
      return std::make_unique<TCallbackLoaderFactory>([&ALoad] {
        if (ALoad) ALoad();
      });
    };
    SetContactDatabase(std::make_unique<TLyContactDatabase>(ALog, AThreads, factory(LoadContacts)));
    SetChatDatabase(std::make_unique<TLyChatDatabase>(ALog, AThreads, factory(LoadChats)));
    SetVoicemailDatabase(std::make_unique<TLyVoicemailDatabase>(ALog, AThreads, factory(LoadVoicemails)));
    SetNoteDatabase(std::make_unique<TLyNoteDatabase>(ALog, AThreads, factory(LoadNotes)));
    SetRecordingDatabase(std::make_unique<TLyRecordingDatabase>(ALog, AThreads, factory(LoadRecordings)));
  }

  // Left empty unless a test assigns them; a database whose callback is empty loads with no items.
  std::function<void()> LoadContacts, LoadChats, LoadVoicemails, LoadNotes, LoadRecordings;
};

// A null File means the track has no source file and no file is put on the device for it.
struct TTrackRow {
  const char* Title;
  TLyTrackKind Kind;
  const char* File;
};

class DeviceDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The extractor is registered before Build, and the page is made only after the container is
    // built.
    fContainer.RegisterBuilder<IMediaFileTagExtractor>(
        TServiceLifetime::Singleton, [this](TServiceContainer&) { return fExtractor.GetTagExtractor(); });
    fContainer.Build();
    fPage = std::make_unique<TForm_Device>(nullptr, fLog, nullptr,
                                           std::make_shared<TMediaTransferFactory>(fContainer));
    fPage->resize(895, 600);
    fPage->SetCurrentDeviceData(&fNode);
  }
  void TearDown() override { fPage.reset(); }

  // The music database: every track in the master playlist.
  void MusicOf(std::vector<TTrackRow> ARows) {
    for (const TTrackRow& row : ARows)
      if (row.File) fDevice.AddFile(row.File, std::string("audio of ") + row.Title);
    // The rows are copied into the loader because the loader runs later, after this call has
    // returned.
    fDevice.LoadMusic = [this, ARows] {
      TLyMusicDatabase& music = *fDevice.GetMusicDatabase();
      auto master = std::make_unique<TLyPlaylist>(1, "Library");
      master->SetIsMaster(true);
      auto editor = master->Items()->BeginUpdate();
      int64_t id = 1;
      for (const TTrackRow& row : ARows) {
        auto track = std::make_unique<TLyTrack>(id, row.Title);
        track->SetKind(row.Kind);
        if (row.File) track->SetSourceFilename(row.File);
        // The playlist item keeps the raw track pointer while the next line hands ownership to the
        // database, so the pointer lives as long as the database keeps the track. Positions run
        // from 0 to the row count minus one.
        editor->Add(std::make_unique<TLyPlaylistItem>(track.get(), static_cast<int32_t>(id - 1)));
        music.Tracks()->Add(std::move(track));
        ++id;
      }
      // An entry without a track counts nowhere.
      editor->Add(std::make_unique<TLyPlaylistItem>(nullptr, static_cast<int32_t>(id)));
      master->Items()->EndUpdate();
      // The raw pointer is taken before the move so the list can be told which playlist is the
      // master once it owns it.
      TLyPlaylist* raw = master.get();
      music.Playlists()->Add(std::move(master));
      music.Playlists()->SetMaster(raw);
    };
  }
  void PhotosOf(std::vector<std::string> ANames) {
    fDevice.LoadPhotos = [this, ANames] {
      TLyPhotoDatabase& photos = *fDevice.GetPhotoDatabase();
      auto album = std::make_unique<TLyPhotoAlbum>(1, "Camera Roll");
      int64_t id = 1;
      for (const std::string& name : ANames) {
        // Loading copies no photo: the counts must not wait for a view to have copied them.
        album->AddItem(photos.Images().Add(
            std::make_unique<TLyPhoto>(id++, name, std::make_shared<TNamedCacher>(name))));
      }
      photos.Albums().Add(std::move(album));
    };
  }
  void ContactsOf(std::vector<std::string> ANames) {
    fDevice.LoadContacts = [this, ANames] {
      TLyContactList* contacts = fDevice.GetContactDatabase()->Contacts();
      auto editor = contacts->BeginUpdate();
      int64_t id = 1;
      for (const std::string& name : ANames) {
        // Each contact gets only a first name, the one passed in.
        auto contact = std::make_unique<TLyContact>(id++, name);
        contact->SetFirstName(name);
        editor->Add(std::move(contact));
      }
      contacts->EndUpdate();
    };
  }
  void NotesOf(std::vector<std::string> ATitles) {
    fDevice.LoadNotes = [this, ATitles] {
      TLyNoteList* notes = fDevice.GetNoteDatabase()->Notes();
      auto editor = notes->BeginUpdate();
      int64_t id = 1;
      for (const std::string& title : ATitles) {
        auto note = std::make_unique<TLyNote>(id++, title);
        // Each note's text is its title followed by " text".
        note->SetText(title + " text");
        editor->Add(std::move(note));
      }
      notes->EndUpdate();
    };
  }

  const TTemporaryHome fHome;  // the default folders are made in the profile
  TDataModule_Shared fShared;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  // Members are built in declaration order: the log before the thread manager, both before the
  // device, the device before its node, and the extractor before the container whose builder uses
  // it. Reordering them would pass objects that are not yet built.
  TLyDeviceLoadThreadManager fThreads{fLog};
  TDownloadDevice fDevice{fLog, &fThreads};
  TTreeViewItemLyDeviceData fNode{&fDevice};
  TAudioGenieMediaFileDataExtractor fExtractor;
  TServiceContainer fContainer;
  std::unique_ptr<TForm_Device> fPage;
};

TEST_F(DeviceDownload, CountsEachKindFromTheListsAndLeavesSearchesAndKindSetsAlone) {
  MusicOf({{"Unknown", tkUnknown, nullptr},
           {"Song", tkMusic, nullptr},
           {"Lecture", tkiTunesU, nullptr},
           {"Film", tkMovie, nullptr},
           {"Clip", tkMusicVideo, nullptr},
           {"Show", tkTvShow, nullptr},
           {"Cast", tkPodcast, nullptr},
           {"VCast", tkVideoPodcast, nullptr},
           {"Book", tkAudioBook, nullptr},
           {"Tone", tkRingtone, nullptr},
           {"Memo", tkVoiceMemo, nullptr}});
  // "c.mov" is the video among the photos, so three names give two photos and one extra video.
  PhotosOf({"a.jpg", "b.png", "c.mov"});
  ContactsOf({"Ann", "Bob"});
  NotesOf({"Shopping"});
  fDevice.LoadRecordings = [this] {
    fDevice.GetRecordingDatabase()->Recordings()->Add(std::make_unique<TLyRecording>(1, "Rec 1"));
    fDevice.GetRecordingDatabase()->Recordings()->Add(std::make_unique<TLyRecording>(2, "Rec 2"));
  };
  fDevice.LoadChats = [this] {
    fDevice.GetChatDatabase()->Chats()->Add(std::make_unique<TLyChat>(1, "Chat"));
  };
  // Messaging unsupported: its conversation neither loads nor counts. Voicemail supported but empty.
  fDevice.SetSupports({.Contacts = true, .Voicemail = true, .Notes = true, .VoiceMemosDb = true});
  fDevice.SetDeviceInfo(
      {{"DeviceName", "Kim's Phone"}, {"ProductVersion", "12.4"}, {"FSTotalBytes", "17179869184"}});
  fPage->SetCurrentDeviceData(&fNode);
  // What the user looks at: the Music node's kind set and searches in the music and contacts.
  ASSERT_TRUE(LoadDatabasePumping(fDevice.GetMusicDatabase(), nullptr, fLog.get()));
  ASSERT_TRUE(LoadDatabasePumping(fDevice.GetContactDatabase(), nullptr, fLog.get()));
  TLyPlaylistItemList* entries = fDevice.GetMusicDatabase()->Playlists()->Master()->Items();
  // A kind set and a search that leave one entry shown; the counts checked below must not depend
  // on either, and both must be as they were afterwards.
  entries->SetTrackKinds(TLyTrackKinds::FromBits(0x402));
  entries->SetFilter("song");
  fDevice.GetContactDatabase()->Contacts()->SetFilter("ann");
  const int shownEntries = entries->GetCount(),
            shownContacts = fDevice.GetContactDatabase()->Contacts()->GetCount();
  ASSERT_EQ(shownEntries, 1);
  ASSERT_EQ(shownContacts, 1);

  ASSERT_TRUE(fPage->Button_Download->isEnabled());
  std::vector<TDownloadMediaOption> options;
  std::vector<std::string> labels;
  std::vector<bool> checked, editable;
  bool okEnabled = false;
  // The callback runs on the next modal options dialog, and Cancel closes it, so nothing is
  // downloaded.
  QPointer<QTimer> watcher =
      OnNextModalOf<TForm_DownloadDeviceOptions>([&](TForm_DownloadDeviceOptions* ADialog) {
        EXPECT_EQ(ADialog->windowTitle().toStdString(), "Device Download Options");
        // Kinds are read in index order, so each vector below is indexed by TDownloadKind.
        for (int i = 0; i < dkCount; ++i) {
          const auto kind = static_cast<TDownloadKind>(i);
          options.push_back(ADialog->Option(kind));
          labels.push_back(ADialog->Label(kind)->text().toStdString());
          checked.push_back(ADialog->CheckBox(kind)->isChecked());
          // A row counts as editable only if its check box, folder field and Browse button are all
          // enabled.
          editable.push_back(ADialog->CheckBox(kind)->isEnabled() && ADialog->Edit(kind)->isEnabled() &&
                             ADialog->BrowseButton(kind)->isEnabled());
        }
        okEnabled = ADialog->Button_OK->isEnabled();
        SaveScreenshot(ADialog, "device_download_options");
        ADialog->Button_Cancel->click();
      });
  fPage->Button_Download->click();
  // The click returns once the modal has closed, and the watcher's timer is then deleted.
  delete watcher;
  ASSERT_EQ(options.size(), static_cast<size_t>(dkCount));

  struct TRowExpected {
    TDownloadKind Kind;
    const char* Label;
    int32_t Count;
    bool Enabled, Checked;
    std::function<std::string()> Folder;
  };
  // Worked counts: Music is Unknown, Song and Lecture (3); Video is Film, Clip, Show, VCast and
  // c.mov (5); Podcasts is Cast and VCast (2); Voice Memos is Memo plus both recordings (3).
  // Contacts are 2 although the search showed 1, and the trackless playlist entry counts nowhere.
  const std::vector<TRowExpected> expected = {
      {dkMusic, "Music (3 Items)", 3, true, true, GetMusicPath},           // tkUnknown counts here
      {dkVideo, "Video (5 Items)", 5, true, true, GetVideosPath},          // 4 tracks and the photo video
      {dkPodcasts, "Podcasts (2 Items)", 2, true, true, GetPodcastsPath},  // the video podcast too
      {dkAudiobooks, "Audiobooks (1 Items)", 1, true, true, GetAudioBooksPath},
      {dkRingtones, "Ringtones (1 Items)", 1, true, true, GetRingtonesPath},
      {dkVoiceMemos, "Voice Memos (3 Items)", 3, true, true, GetVoiceMemosPath},  // memo and recordings
      {dkPhotos, "Photos (2 Items)", 2, true, true, GetPicturesPath},             // the video is not one
      {dkContacts, "Contacts (2 Items)", 2, true, true, GetContactVCardsPath},    // past the search
      {dkChats, "Chats (0 Items)", 0, false, false, GetChatsPath},                // unsupported
      {dkVoicemails, "Voicemail (0 Items)", 0, false, true, GetVoicemailsPath},   // supported, empty
      {dkNotes, "Notes (1 Items)", 1, true, true, GetNotesPath}};
  for (const TRowExpected& row : expected) {
    const TDownloadMediaOption& option = options[row.Kind];
    EXPECT_EQ(labels[row.Kind], row.Label);
    EXPECT_EQ(option.ItemCount, row.Count) << row.Label;
    EXPECT_EQ(option.Enabled, row.Enabled) << row.Label;
    EXPECT_EQ(option.Checked, row.Checked) << row.Label;
    EXPECT_EQ(option.Path, row.Folder()) << row.Label;
    // A check box shows checked only when its option is both enabled and checked.
    EXPECT_EQ(checked[row.Kind], row.Enabled && row.Checked) << row.Label;
    // Being editable follows Enabled alone, whatever the check mark.
    EXPECT_EQ(editable[row.Kind], row.Enabled) << row.Label;
  }
  EXPECT_TRUE(okEnabled);

  // Loaded on demand, except what the device cannot hold.
  EXPECT_EQ(fDevice.GetPhotoDatabase()->GetStatus(), dsLoaded);
  EXPECT_EQ(fDevice.GetRecordingDatabase()->GetStatus(), dsLoaded);
  EXPECT_EQ(fDevice.GetNoteDatabase()->GetStatus(), dsLoaded);
  EXPECT_EQ(fDevice.GetChatDatabase()->GetStatus(), dsNotLoaded);
  // The user's searches and the Music node's kinds are as they were.
  EXPECT_EQ(entries->Filter(), "song");
  EXPECT_EQ(entries->TrackKinds().Bits(), 0x402);
  EXPECT_EQ(entries->GetCount(), shownEntries);
  EXPECT_EQ(fDevice.GetContactDatabase()->Contacts()->Filter(), "ann");
  EXPECT_EQ(fDevice.GetContactDatabase()->Contacts()->GetCount(), shownContacts);
  // No modal may be left open after the command.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  SaveScreenshot(fPage.get(), "device_page_download");
}

TEST(DownloadOptionsDialog, OkNeedsAFolderForEveryCheckedKindAndLabelsToggleTheirOwnRow) {
  TDataModule_Shared shared;
  TForm_DownloadDeviceOptions dialog;
  for (int i = 0; i < dkCount; ++i) {
    const auto kind = static_cast<TDownloadKind>(i);
    // Every kind starts enabled, unchecked and with a folder, except Chats, which is disabled.
    dialog.SetOption(kind, {.Enabled = kind != dkChats, .ItemCount = 4, .Checked = false, .Path = "/tmp/x/"});
  }
  // Music is checked with an empty folder, which makes OK disabled at the first step.
  dialog.SetOption(dkMusic, {.Enabled = true, .ItemCount = 9, .Checked = true, .Path = ""});
  dialog.SetOption(dkPhotos, {.Enabled = true, .ItemCount = 2, .Checked = true, .Path = "/tmp/p/"});
  // Checked but disabled: shown unchecked.
  dialog.SetOption(dkChats, {.Enabled = false, .ItemCount = 0, .Checked = true, .Path = "/tmp/c/"});
  dialog.show();
  // A disabled option given as checked is shown unchecked, and its folder field is disabled.
  EXPECT_FALSE(dialog.CheckBox(dkChats)->isChecked());
  EXPECT_FALSE(dialog.Edit(dkChats)->isEnabled());

  struct TStep {
    std::function<void()> Act;
    bool Ok;
    const char* What;
  };
  // The steps run in order, each starting from the state the one before left. A folder of blanks
  // counts as none, but one with a folder inside its blanks counts.
  const std::vector<TStep> steps = {
      // Music checked without a folder: the download would stop at its first track.
      {[] {}, false, "music checked, its folder empty"},
      {[&] { dialog.Edit(dkMusic)->setText("   "); }, false, "a folder of blanks"},
      {[&] { dialog.Edit(dkMusic)->setText(" /tmp/m/ "); }, true, "every checked kind has a folder"},
      {[&] { dialog.Edit(dkPhotos)->clear(); }, false, "photos lost its folder"},
      {[&] { dialog.CheckBox(dkPhotos)->click(); }, true, "photos unchecked"},
      {[&] { dialog.CheckBox(dkMusic)->click(); }, false, "nothing checked"},
      {[&] { dialog.LabelClick(dkNotes); }, true, "the Notes label checks Notes"},
  };
  for (const TStep& step : steps) {
    step.Act();
    EXPECT_EQ(dialog.Button_OK->isEnabled(), step.Ok) << step.What;
  }
  // A check box click carries the folder and Browse with it.
  EXPECT_FALSE(dialog.Edit(dkMusic)->isEnabled());
  // The photos check box was unchecked by a click, which also disabled its Browse button.
  EXPECT_FALSE(dialog.BrowseButton(dkPhotos)->isEnabled());
  EXPECT_TRUE(dialog.Edit(dkNotes)->isEnabled());
  // The label click toggled Notes only, and a real click on a label does the same.
  for (int i = 0; i < dkCount; ++i)
    EXPECT_EQ(dialog.CheckBox(static_cast<TDownloadKind>(i))->isChecked(), i == dkNotes) << i;
  // A real mouse click on the Notes label toggles Notes back off.
  QTest::mouseClick(dialog.Label(dkNotes), Qt::LeftButton);
  EXPECT_FALSE(dialog.CheckBox(dkNotes)->isChecked());
  dialog.LabelClick(dkChats);  // a disabled row stays unchecked
  EXPECT_FALSE(dialog.CheckBox(dkChats)->isChecked());

  // Leaving a folder trims it; Browse fills the folder the picker chose.
  dialog.CheckBox(dkMusic)->click();
  // Music was checked again just above, so its folder field is enabled. The signal alone trims "
  // /tmp/m/ " to "/tmp/m/" without a change of focus.
  emit dialog.Edit(dkMusic)->editingFinished();
  EXPECT_EQ(dialog.Edit(dkMusic)->text().toStdString(), "/tmp/m/");
  std::string start, title;
  // The picker gets the field's trimmed text as its start folder and returns true with the folder
  // it chose.
  SetDirectoryPicker([&](void*, std::string& ADirectory, const std::string& ATitle) {
    start = ADirectory;
    title = ATitle;
    ADirectory = "/tmp/chosen/";
    return true;
  });
  dialog.BrowseButton(dkMusic)->click();
  // Resets the picker so no later test gets this one.
  SetDirectoryPicker(nullptr);
  EXPECT_EQ(start, "/tmp/m/");
  EXPECT_EQ(title, "Select destination folder");
  EXPECT_EQ(dialog.Edit(dkMusic)->text().toStdString(), "/tmp/chosen/");

  // Closing writes folders and check marks back; counts and enabling stay.
  dialog.hide();
  // Hiding the dialog writes back its folders and check marks. Photos keeps the empty folder it
  // was left with and is unchecked, while counts and enabling stay as set.
  EXPECT_EQ(dialog.OptionsMusic().Path, "/tmp/chosen/");
  EXPECT_TRUE(dialog.OptionsMusic().Checked);
  EXPECT_EQ(dialog.OptionsMusic().ItemCount, 9);
  EXPECT_EQ(dialog.OptionsPhotos().Path, "");
  EXPECT_FALSE(dialog.OptionsPhotos().Checked);
  EXPECT_FALSE(dialog.OptionsChats().Checked);
  EXPECT_FALSE(dialog.OptionsChats().Enabled);
}

// At a large font every folder is shown whole: the fields grow with the longest one.
TEST(DownloadOptionsDialog, WithALargeFontEveryFolderIsShownWhole) {
  TDataModule_Shared shared;
  TForm_DownloadDeviceOptions dialog;
  QFont font = dialog.font();
  // At 16 pt the folder paths are wider than the fields' least width, as the check after the loop
  // makes sure.
  font.setPointSize(16);
  dialog.setFont(font);
  for (int i = 0; i < dkCount; ++i) {
    const auto kind = static_cast<TDownloadKind>(i);
    dialog.SetOption(kind, {.Enabled = true,
                            .ItemCount = 3,
                            .Checked = true,
                            .Path = std::string("/home/alexandra.smith/Music/") +
                                    TForm_DownloadDeviceOptions::KindName(kind) + "/"});
  }
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  int longest = 0;
  for (int i = 0; i < dkCount; ++i) {
    QLineEdit* edit = dialog.Edit(static_cast<TDownloadKind>(i));
    const int needed = edit->fontMetrics().horizontalAdvance(edit->text());
    longest = std::max(longest, needed);
    // The frame and the field's own margin of two pixels a side.
    const int shown =
        edit->width() - 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit) - 4;
    EXPECT_GE(shown, needed) << edit->text().toStdString();
  }
  // Guards that the test means something: if every folder fit in the least width, growing fields
  // would go untested.
  EXPECT_GT(longest, 360) << "the folders must be longer than the fields' least width";
  SaveScreenshot(&dialog, "device_download_options_16pt");
  dialog.close();
}

TEST_F(DeviceDownload, EmptyDeviceAnswersWithTheQuestionOrTheNoMediaBox) {
  TForm_Device& page = *fPage;
  std::vector<std::string> boxes;
  auto answer = [&](QString AButton) {
    // The button text is captured by value and the list of box texts by reference, so each call of
    // answer makes its own watcher.
    return OnNextModalOf<QMessageBox>([&boxes, AButton](QMessageBox* ABox) {
      boxes.push_back(ABox->text().toStdString());
      // A question whose Yes sends personal data: Enter answers No.
      if (ABox->buttons().size() == 2) {
        EXPECT_EQ(ABox->defaultButton() ? ABox->defaultButton()->text() : QString(), "No");
      }
      for (QAbstractButton* button : ABox->buttons())
        if (button->text() == AButton) button->click();
    });
  };

  // Nothing at all, and nothing could be sent: only the box.
  QPointer<QTimer> watcher = answer("OK");
  // No telemetry handler is set yet, so only the no-media box appears.
  page.Button_DownloadClick();
  delete watcher;
  EXPECT_EQ(boxes, std::vector<std::string>{TForm_Device::kNoMediaMessage});

  // With the upload available: the question first; Yes sends and stops.
  int submitted = 0;
  // With a handler set, the question comes first; Yes runs the handler once and opens no dialog.
  page.OnSubmitTelemetry = [&] { ++submitted; };
  boxes.clear();
  watcher = answer("Yes");
  page.Button_DownloadClick();
  delete watcher;
  EXPECT_EQ(boxes, std::vector<std::string>{TForm_Device::kEmptyLibraryQuestion});
  EXPECT_EQ(submitted, 1);

  // Photos but no music: No leads on to the dialog, Music disabled.
  fDevice.GetPhotoDatabase()->Clear();
  // The photo database is cleared and given one photo, so the next click finds photos but no
  // music.
  PhotosOf({"a.jpg"});
  boxes.clear();
  watcher = answer("No");
  TDownloadMediaOption music, photos;
  QPointer<QTimer> dialogWatcher =
      OnNextModalOf<TForm_DownloadDeviceOptions>([&](TForm_DownloadDeviceOptions* ADialog) {
        music = ADialog->OptionsMusic();
        photos = ADialog->OptionsPhotos();
        ADialog->Button_Cancel->click();
      });
  page.Button_DownloadClick();
  delete watcher;
  // Both watchers are deleted so neither is left waiting for a later modal.
  delete dialogWatcher;
  EXPECT_EQ(boxes, std::vector<std::string>{TForm_Device::kEmptyLibraryQuestion});
  // No does not send, so the count stays at one.
  EXPECT_EQ(submitted, 1);
  EXPECT_FALSE(music.Enabled);
  EXPECT_TRUE(photos.Enabled);
  EXPECT_EQ(photos.ItemCount, 1);
}

TEST_F(DeviceDownload, CancellingALoadEndsTheCommand) {
  MusicOf({{"Song", tkMusic, nullptr}});
  PhotosOf({"a.jpg"});
  const auto load = fDevice.LoadMusic;
  std::atomic<bool> release{false};
  // The music load is held for up to 10 s until the cancel has been clicked, so the progress
  // window is still up when it is cancelled.
  fDevice.LoadMusic = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!release && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    load();
  };
  bool dialog = false;
  QPointer<QTimer> cancel = OnNextModalOf<TForm_GenericProgress>([&](TForm_GenericProgress* AWindow) {
    // Cancel is made available before the click.
    AWindow->SetSupportsCancel(true);  // as the device's loaders do
    AWindow->Button_Cancel->click();
    // Set after the click, so the held load thread can end once the cancel has been made.
    release = true;
  });
  QPointer<QTimer> watcher =
      OnNextModalOf<TForm_DownloadDeviceOptions>([&](TForm_DownloadDeviceOptions* ADialog) {
        dialog = true;
        ADialog->Button_Cancel->click();
      });
  fPage->Button_DownloadClick();
  delete cancel;
  // The options dialog never appears, so the watcher's timer is still running and is stopped
  // before it is deleted.
  watcher->stop();
  delete watcher;
  EXPECT_TRUE(release);
  EXPECT_FALSE(dialog);
  // The cancel ended the command, so the photos were never loaded.
  EXPECT_EQ(fDevice.GetPhotoDatabase()->GetStatus(), dsNotLoaded);  // no further load
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Unplugged while the options are up: OK says the device is gone, and nothing is written.
TEST_F(DeviceDownload, ADeviceUnpluggedWhileTheOptionsAreUpIsNamedAndNothingIsCopied) {
  MusicOf({{"Alpha", tkMusic, "/M/a.mp3"}});
  const std::string target = platform::Temp::CreateTempFolder("download");
  std::vector<std::string> boxes;
  // The first message box to appear is accepted and its text recorded.
  QPointer<QTimer> box = OnNextModalOf<QMessageBox>([&](QMessageBox* ABox) {
    boxes.push_back(ABox->text().toStdString());
    ABox->accept();
  });
  QPointer<QTimer> watcher =
      OnNextModalOf<TForm_DownloadDeviceOptions>([&](TForm_DownloadDeviceOptions* ADialog) {
        for (int i = 0; i < dkCount; ++i)
          ADialog->Edit(static_cast<TDownloadKind>(i))->setText(QString::fromStdString(target));
        // The device is taken off the page while its dialog is still open, before OK is clicked.
        fPage->ClearData();  // as the main window does when the device is removed
        ADialog->Button_OK->click();
      });
  fPage->Button_DownloadClick();
  // Waits up to 5 s for the message box, which may come after Button_DownloadClick has returned.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 5000));
  delete watcher;
  delete box;
  EXPECT_EQ(boxes, std::vector<std::string>{TForm_Device::DeviceGoneText("Kim's Phone")});
  // The device was gone before the copy, so the target stays empty.
  EXPECT_TRUE(std::filesystem::is_empty(target));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(DeviceDownload, CopiesTheCheckedKindsToTheirFoldersThroughTheEngine) {
  MusicOf(
      {{"Alpha", tkMusic, "/M/a.mp3"}, {"Bell", tkRingtone, "/M/bell.m4r"}, {"Bravo", tkMusic, "/M/b.mp3"}});
  ContactsOf({"Ann", "Bob"});
  NotesOf({"Shopping"});
  fDevice.SetSupports({.Contacts = true, .Notes = true});
  ASSERT_TRUE(LoadDatabasePumping(fDevice.GetContactDatabase(), nullptr, fLog.get()));
  // The contacts view's search shows only Ann; the download must still write both contacts.
  fDevice.GetContactDatabase()->Contacts()->SetFilter("ann");  // the contacts view's search

  const std::string target = platform::Temp::CreateTempFolder("download");
  const std::string musicFolder = target + "music/", contactsFolder = target + "contacts/";
  // Only the contacts folder is made beforehand. The music folder is not, and the paths checked
  // below show that it is created during the download.
  std::filesystem::create_directories(contactsFolder);  // as the folder picker gives them
  QPointer<QTimer> watcher =
      OnNextModalOf<TForm_DownloadDeviceOptions>([&](TForm_DownloadDeviceOptions* ADialog) {
        // Every kind gets its own subfolder, named with KindName, under the target.
        for (int i = 0; i < dkCount; ++i)
          ADialog->Edit(static_cast<TDownloadKind>(i))
              ->setText(
                  QString::fromStdString(target + ADialog->KindName(static_cast<TDownloadKind>(i)) + "/"));
        ADialog->Edit(dkMusic)->setText(QString::fromStdString(musicFolder));
        ADialog->Edit(dkContacts)->setText(QString::fromStdString(contactsFolder));
        // Both clicks uncheck rows that start checked, so no ringtone and no note is written. That
        // leaves four files: two vCards and two music tracks.
        ADialog->CheckBox(dkRingtones)->click();  // left out
        ADialog->CheckBox(dkNotes)->click();
        ASSERT_TRUE(ADialog->Button_OK->isEnabled());
        ADialog->Button_OK->click();
      });
  fPage->Button_DownloadClick();
  delete watcher;

  std::vector<std::string> copied;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(target))
    if (entry.is_regular_file()) copied.push_back(std::filesystem::relative(entry.path(), target).string());
  std::sort(copied.begin(), copied.end());
  // On failure the message carries the copied files and the log's lines and exceptions.
  ASSERT_EQ(copied.size(), 4u) << ::testing::PrintToString(copied) << ::testing::PrintToString(fLog->Lines())
                               << ::testing::PrintToString(fLog->Exceptions());
  // rfind with position 0 returning 0 means the path starts with "contacts/".
  EXPECT_EQ(copied[0].rfind("contacts/", 0), 0u);  // both contacts, whatever the search showed
  EXPECT_EQ(copied[1].rfind("contacts/", 0), 0u);
  // The tracks have no artist or album, so both are placed under Unknown/Unknown.
  EXPECT_EQ(copied[2], "music/Unknown/Unknown/Alpha.mp3");
  EXPECT_EQ(copied[3], "music/Unknown/Unknown/Bravo.mp3");
  // The search is back as it was.
  EXPECT_EQ(fDevice.GetContactDatabase()->Contacts()->Filter(), "ann");
  // After the download the search shows one contact again.
  EXPECT_EQ(fDevice.GetContactDatabase()->Contacts()->GetCount(), 1);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
