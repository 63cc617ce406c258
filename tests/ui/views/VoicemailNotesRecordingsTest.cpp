// The voicemail, notes and recordings views: rows and durations, sender names from the
// contacts loaded on show, sorting by the sender's number, the cleaned note text, playing, and
// exports through the real transfer engine into temporary folders.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "foundation/PathUtils.h"
#include "model/CallbackLoader.h"
#include "platform/Abort.h"
#include "platform/DateTimeUtils.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"
#include "support/TemporaryHome.h"
#include "support/TestDoubles.h"
#include "support/TestFiles.h"
#include "transfer/MediaTransferFactory.h"
#include "ui/UiFakes.h"
#include "ui/UiTestSupport.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/framework/Form_GenericProgress.h"
#include "ui/views/Form_Notes.h"
#include "ui/views/Form_Recordings.h"
#include "ui/views/Form_Voicemails.h"

namespace {

// A device whose contact database loads through the test's function.
class TContactsDevice : public TFakeLyDevice {
 public:
  // The contact database loads through a callback loader. Every load bumps Loads and then runs
  // LoadContacts if one is set. A test checks the modal window from inside the load through
  // MainThread::Synchronize, so the load is expected off the main thread, which is why Loads is
  // atomic.
  TContactsDevice(std::shared_ptr<IDebugLog> ALog, TLyDeviceLoadThreadManager* AThreads) {
    SetContactDatabase(
        std::make_unique<TLyContactDatabase>(ALog, AThreads, std::make_unique<TCallbackLoaderFactory>([this] {
                                               ++Loads;
                                               if (LoadContacts) LoadContacts();
                                             })));
  }
  // Cancels and waits for loads, so no load thread runs LoadContacts on a destroyed device.
  ~TContactsDevice() override { CancelLoadsAndWait(); }

  // The display name is first and last name joined by a space. The contact carries a single phone
  // number and is added through the list's editor.
  void AddContact(int64_t AId, const std::string& AFirst, const std::string& ALast,
                  const std::string& ANumber) {
    auto contact = std::make_unique<TLyContact>(AId, AFirst + " " + ALast);
    contact->SetFirstName(AFirst);
    contact->SetLastName(ALast);
    contact->AddPhoneNumber(ANumber);
    TLyContactList* list = GetContactDatabase()->Contacts();
    auto editor = list->BeginUpdate();
    editor->Add(std::move(contact));
    list->EndUpdate();
  }

  std::function<void()> LoadContacts;
  std::atomic<int> Loads{0};
};

std::vector<std::string> Column(const TLyReportListModel& AModel, int AColumn) {
  return ColumnTexts(AModel, AColumn);
}

// Selects rows through the list's own model.
void SelectRows(TLyReportList* AList, std::initializer_list<int> ARows) {
  ::SelectRows(AList, *AList->model(), ARows);
}

// Reads the whole file as raw bytes. A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& AName) {
  std::ifstream in(AName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An AMR file of silent frames the converter accepts.
void WriteAmr(const std::string& AName) {
  // The header line is followed by 100 identical 32-byte frames, written in binary mode.
  std::string data = "#!AMR\n";
  for (int i = 0; i < 100; ++i) {
    data += char(0x3C);
    data += std::string(31, '\0');
  }
  std::ofstream(AName, std::ios::binary) << data;
}

// Every test time falls in the same month and year with zero seconds, so only the day, hour and
// minute vary.
TDateTime At(int ADay, int AHour, int AMinute) {
  return platform::DateTime::Encode({2016, 3, ADay, AHour, AMinute, 0, 0});
}

class ContentViews : public ::testing::Test {
 protected:
  // The container is built with nothing registered, and the factory is made after Build.
  void SetUp() override {
    fContainer.Build();
    fFactory = std::make_shared<TMediaTransferFactory>(fContainer);
  }

  TDataModule_Shared fShared;
  TTemporaryHome fHome;
  TServiceContainer fContainer;
  std::shared_ptr<TMediaTransferFactory> fFactory;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  // Declared after fLog, which it is initialised from.
  TLyDeviceLoadThreadManager fThreads{fLog};
  TTitleRecordingPlayer fPlayer{".m4a"};
};

// --- Voicemail ---

class VoicemailView : public ContentViews {
 protected:
  // Voicemails 1 and 3 get real sound files. Voicemail 2 points at a file that does not exist,
  // which decides whether playing is offered. Each voicemail also gets a device path built from
  // its id.
  void SetUp() override {
    ContentViews::SetUp();
    fDevice = std::make_unique<TContactsDevice>(fLog, &fThreads);
    fAudio = platform::Temp::CreateTempFolder("vm");
    WriteAmr(fAudio + "1.amr");
    WriteAmr(fAudio + "3.amr");
    struct TRow {
      int64_t Id;
      TDateTime When;
      const char* Sender;
      int64_t Seconds;
      TLyVoicemailStatus Status;
      std::string Audio;
    };
    const TRow rows[] = {{1, At(7, 14, 5), "+1 555 0300", 59, vsNew, fAudio + "1.amr"},
                         {2, At(8, 9, 0), "+1 555 0100", 3725, vsNormal, fAudio + "missing.amr"},
                         {3, At(6, 8, 0), "+1 555 0200", 0, vsTrashed, fAudio + "3.amr"}};
    auto editor = fVoicemails.BeginUpdate();
    for (const TRow& row : rows) {
      auto voicemail = std::make_unique<TLyVoicemail>(row.Id);
      voicemail->SetDateCreated(row.When);
      voicemail->SetSenderNumber(row.Sender);
      voicemail->SetDurationInSecs(row.Seconds);
      voicemail->SetStatus(row.Status);
      voicemail->SetAudioFilenameDevice("/var/mobile/Library/Voicemail/" + std::to_string(row.Id) + ".amr");
      voicemail->SetAudioFilenameLocal(row.Audio);
      editor->Add(std::move(voicemail));
    }
    fVoicemails.EndUpdate();
    fData = std::make_unique<TTreeViewItemLyVoicemailData>(fDevice.get(), &fVoicemails);
    fView = std::make_unique<TForm_Voicemails>(nullptr, fLog, nullptr, fFactory);
    fView->fMediaPlayer = &fPlayer;
    fView->resize(520, 300);
  }
  // Teardown order: the view first, then the data it shows, then the device, whose destructor
  // waits for contact loads.
  void TearDown() override {
    fView.reset();
    fData.reset();
    fDevice.reset();
  }

  std::unique_ptr<TContactsDevice> fDevice;
  std::string fAudio;
  TLyVoicemailList fVoicemails;
  std::unique_ptr<TTreeViewItemLyVoicemailData> fData;
  std::unique_ptr<TForm_Voicemails> fView;
};

TEST(ReportListText, DurationsAreMinutesAndSecondsWithMinutesPastAnHour) {
  // Minutes are never folded into hours. 3725 s is 62 min 5 s, giving "62:05", and 6000 s gives a
  // three-digit "100:00".
  const std::pair<int64_t, const char*> cases[] = {{0, "00:00"},   {59, "00:59"},   {60, "01:00"},
                                                   {125, "02:05"}, {3725, "62:05"}, {6000, "100:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(DurationText(seconds).toStdString(), text) << seconds;
}

// The design's column widths stay, except that a date column is made wide enough for a date in
// the list's font, and the last column takes the rest of a wider list.
TEST(ReportListText, DateColumnsFitADateTheOthersKeepTheirWidth) {
  // A model with two columns and no rows is enough to drive the header widths.
  struct TTwoColumns : TLyReportListModel {
    using TLyReportListModel::TLyReportListModel;
    int RowCount() const override { return 0; }
    QString CellText(int, int) const override { return {}; }
  };
  // The date column's design width of 10 is far too narrow for a date, so the list has to widen
  // it. The second column asks for 100.
  TTwoColumns model(
      {{QStringLiteral("When"), 10, TLyReportListModel::WidestDateTimeText()}, {QStringLiteral("Who"), 100}});
  TLyReportList list;
  list.SetReportModel(&model);
  EXPECT_GT(list.header()->sectionSize(0),
            list.fontMetrics().horizontalAdvance(TLyReportListModel::WidestDateTimeText()));
  const int first = list.header()->sectionSize(0);
  for (int width : {first + 50, first + 400}) {
    // Twice the frame width is added, so the viewport gets the intended width.
    list.resize(width + 2 * list.frameWidth(), 200);
    EXPECT_EQ(list.header()->sectionSize(0), first) << width;
    // The last column fills what the first leaves of the viewport, but never drops below its
    // design width of 100.
    EXPECT_EQ(list.header()->sectionSize(1), std::max(100, list.viewport()->width() - first)) << width;
  }
}

TEST_F(VoicemailView, ContactsLoadBehindAProgressWindowAndSenderSortsByNumber) {
  bool windowUp = false;
  // Runs on the load thread and checks on the main thread that the progress form is the active
  // modal window while the load runs.
  fDevice->LoadContacts = [&] {
    platform::MainThread::Synchronize([&] {
      windowUp = qobject_cast<TForm_GenericProgress*>(QApplication::activeModalWidget()) != nullptr;
    });
    fDevice->AddContact(10, "Aaron", "Able", "+1 555 0300");
    fDevice->AddContact(11, "Zoe", "Zed", "+1 555 0100");
  };
  fView->SetCurrentVoicemailData(fData.get());
  EXPECT_TRUE(windowUp);
  EXPECT_EQ(fDevice->GetContactDatabase()->GetStatus(), dsLoaded);
  // Once the view call returns, the load has finished and no modal window is left, so showing the
  // data waits for the contacts.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // Oldest first; the status of an ordinary voicemail is empty.
  const TLyReportListModel& model = *fView->Model();
  // The default order is by date, oldest first, so voicemail 3 leads.
  EXPECT_EQ(Column(model, 0)[0], platform::DateTime::ToLocaleText(At(6, 8, 0)));
  // Voicemail 3's number matches no contact, so the number itself is shown.
  EXPECT_EQ(Column(model, 1), (std::vector<std::string>{"+1 555 0200", "Aaron Able", "Zoe Zed"}));
  EXPECT_EQ(Column(model, 2), (std::vector<std::string>{"00:00", "00:59", "62:05"}));
  EXPECT_EQ(Column(model, 3), (std::vector<std::string>{"Trashed", "New", ""}));
  EXPECT_EQ(model.SortArrowColumn(), 0);
  EXPECT_EQ(model.SortArrow(), TLyReportListModel::saAscending);
  SaveScreenshot(fView.get(), "voicemail_view");

  // By the number behind the name: 0100 (Zoe Zed), 0200, 0300 (Aaron Able).
  fView->ColumnClick(1);
  EXPECT_EQ(Column(model, 1), (std::vector<std::string>{"Zoe Zed", "+1 555 0200", "Aaron Able"}));
  EXPECT_EQ(model.SortArrowColumn(), 1);
  fView->ColumnClick(1);
  EXPECT_EQ(Column(model, 1), (std::vector<std::string>{"Aaron Able", "+1 555 0200", "Zoe Zed"}));
  EXPECT_EQ(model.SortArrow(), TLyReportListModel::saDescending);

  // Shown again: the contacts are not loaded twice.
  fView->SetCurrentVoicemailData(fData.get());
  EXPECT_EQ(fDevice->Loads, 1);
  // The search matches the number of the sender without a contact.
  fView->ApplyFilter("0200");
  EXPECT_EQ(Column(model, 1), std::vector<std::string>{"+1 555 0200"});
  EXPECT_EQ(fView->GetFilter(), "0200");
  // ClearData empties the rows and the search, and disables download-all.
  fView->ClearData();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(fView->GetFilter(), "");
  EXPECT_FALSE(fView->Action_DownloadAll->isEnabled());
}

TEST_F(VoicemailView, ACancelledContactLoadIsLoggedAndLeavesTheNumbers) {
  // Cancel in the progress window: the loader stops part way.
  fDevice->LoadContacts = [&] {
    fDevice->AddContact(10, "Aaron", "Able", "+1 555 0300");
    throw EAbort();
  };
  fView->SetCurrentVoicemailData(fData.get());
  // Rows are still in date order and show only numbers.
  EXPECT_EQ(Column(*fView->Model(), 1),
            (std::vector<std::string>{"+1 555 0200", "+1 555 0300", "+1 555 0100"}));
  EXPECT_NE(fDevice->GetContactDatabase()->GetStatus(), dsLoaded);
  // The contact added before the abort is gone as well.
  EXPECT_EQ(fDevice->GetContactDatabase()->Contacts()->GetCount(), 0);
  EXPECT_EQ(fLog->Exceptions().size(), 1u);
}

TEST_F(VoicemailView, PlayNeedsOneVoicemailWithItsSoundCopied) {
  fView->SetCurrentVoicemailData(fData.get());
  struct TCase {
    std::initializer_list<int> Rows;
    bool Play, Selected;
  };
  // Rows: 3 (sound), 1 (sound), 2 (sound missing).
  const TCase cases[] = {{{}, false, false}, {{1}, true, true}, {{2}, false, true}, {{0, 1}, false, true}};
  for (const TCase& c : cases) {
    SelectRows(fView->fListView_Voicemails, c.Rows);
    EXPECT_EQ(fView->Action_PlaySelected->isEnabled(), c.Play) << c.Rows.size();
    EXPECT_EQ(fView->Action_DownloadSelected->isEnabled(), c.Selected) << c.Rows.size();
    EXPECT_TRUE(fView->Action_DownloadAll->isEnabled());
  }
  SelectRows(fView->fListView_Voicemails, {1});
  fView->Action_PlaySelected->trigger();
  // No contacts were loaded in this test, so the played title is the date text, " - ", and the
  // number.
  EXPECT_EQ(fPlayer.Played,
            std::vector<std::string>{platform::DateTime::ToLocaleText(At(7, 14, 5)) + " - +1 555 0300"});
}

TEST_F(VoicemailView, ExportsTheSelectedRowsOrWhatTheSearchLeaves) {
  fDevice->LoadContacts = [&] { fDevice->AddContact(10, "Aaron", "Able", "+1 555 0300"); };
  fView->SetCurrentVoicemailData(fData.get());
  fView->ColumnClick(2);
  // Sorting by duration, descending, puts voicemail 2 (3725 s) first, then 1 (59 s), then 3 (0 s).
  // Rows 2 and 1 are therefore voicemails 3 and 1.
  fView->ColumnClick(2);  // longest first: 2 (no sound), 1, 3
  SelectRows(fView->fListView_Voicemails, {2, 1});
  const std::string selected = platform::Temp::CreateTempFolder("vms");
  // WithPicker returns the start folder the view offered, here the voicemails folder.
  EXPECT_EQ(WithPicker(selected, [&] { fView->Action_DownloadSelected->trigger(); }), GetVoicemailsPath());
  // Each exported voicemail yields an .amr copy and an .mp3, both named by its date and sender.
  // The sender is the contact name when one matched.
  EXPECT_EQ(FilesBelow(selected),
            (std::vector<std::string>{"03-06-2016 08-00 +1 555 0200.amr", "03-06-2016 08-00 +1 555 0200.mp3",
                                      "03-07-2016 14-05 Aaron Able.amr", "03-07-2016 14-05 Aaron Able.mp3"}));
  EXPECT_EQ(ReadFile(selected + "03-07-2016 14-05 Aaron Able.amr"), ReadFile(fAudio + "1.amr"));
  // The device's voicemails are untouched by the export's own list.
  EXPECT_EQ(fVoicemails.AllItems().size(), 3u);
  EXPECT_EQ(Column(*fView->Model(), 2), (std::vector<std::string>{"62:05", "00:59", "00:00"}));

  // The search leaves only voicemail 1, so download-all exports just that one.
  fView->ApplyFilter("0300");
  const std::string all = platform::Temp::CreateTempFolder("vma");
  WithPicker(all, [&] { fView->Action_DownloadAll->trigger(); });
  EXPECT_EQ(FilesBelow(all),
            (std::vector<std::string>{"03-07-2016 14-05 Aaron Able.amr", "03-07-2016 14-05 Aaron Able.mp3"}));
}

// --- Notes ---

class NotesView : public ContentViews {
 protected:
  // Notes get ids 1 to 3 in order, and their created and modified minutes equal the id.
  void SetUp() override {
    ContentViews::SetUp();
    const std::pair<const char*, const char*> notes[] = {
        {"Shopping", "  Milk&nbsp;&amp; eggs<div>Bread<b>!</b>\r\n  "},
        {"Blank", "    "},
        {"Alpha", "A<BR>b<hr>c"}};
    auto editor = fNotes.BeginUpdate();
    int64_t id = 1;
    for (const auto& [title, text] : notes) {
      auto note = std::make_unique<TLyNote>(id, title);
      note->SetText(text);
      note->SetDateCreated(At(1, 10, static_cast<int>(id)));
      note->SetDateModified(At(2, 10, static_cast<int>(id)));
      editor->Add(std::move(note));
      ++id;
    }
    fNotes.EndUpdate();
    fData = std::make_unique<TTreeViewItemLyNotesData>(&fDevice, &fNotes);
    fView = std::make_unique<TForm_Notes>(nullptr, fLog, nullptr, fFactory);
    fView->resize(520, 360);
    fView->SetCurrentNotesData(fData.get());
  }
  void TearDown() override { fView.reset(); }

  std::string NoteText() const { return fView->RichEdit_NoteText->toPlainText().toStdString(); }

  TFakeLyDevice fDevice;
  TLyNoteList fNotes;
  std::unique_ptr<TTreeViewItemLyNotesData> fData;
  std::unique_ptr<TForm_Notes> fView;
};

TEST_F(NotesView, OneSelectedNoteShowsItsCleanedTextAsPlainText) {
  // The default order is by title, ascending. Column 2 of the first row is Alpha's (id 3) modified
  // time.
  EXPECT_EQ(Column(*fView->Model(), 0), (std::vector<std::string>{"Alpha", "Blank", "Shopping"}));
  EXPECT_EQ(Column(*fView->Model(), 2)[0], platform::DateTime::ToLocaleText(At(2, 10, 3)));
  const std::pair<int, const char*> cases[] = {
      {0, "A\nb\nc"},                  // <BR> and <hr> in any case break the line
      {1, ""},                         // only spaces
      {2, "Milk &amp; eggs\nBread!"},  // other entities stay as written, tags go
  };
  for (const auto& [row, text] : cases) {
    SelectRows(fView->fListView_Notes, {row});
    EXPECT_EQ(NoteText(), text) << row;
  }
  // Shopping, the last case, shows as two lines.
  EXPECT_EQ(fView->RichEdit_NoteText->document()->blockCount(), 2);
  SaveScreenshot(fView.get(), "notes_view");

  // With two notes selected, no text is shown, yet they can still be downloaded.
  SelectRows(fView->fListView_Notes, {0, 2});
  EXPECT_EQ(NoteText(), "");
  EXPECT_TRUE(fView->Action_DownloadSelected->isEnabled());
  // A new order drops the selection and the text with it.
  SelectRows(fView->fListView_Notes, {2});
  fView->ColumnClick(0);
  EXPECT_EQ(Column(*fView->Model(), 0), (std::vector<std::string>{"Shopping", "Blank", "Alpha"}));
  EXPECT_EQ(NoteText(), "");
  EXPECT_FALSE(fView->Action_DownloadSelected->isEnabled());
}

TEST_F(NotesView, DownloadAllAfterASearchExportsOnlyTheMatches) {
  // The search ignores case: "milk" matches "Milk".
  fView->ApplyFilter("milk");
  EXPECT_EQ(Column(*fView->Model(), 0), std::vector<std::string>{"Shopping"});
  const std::string all = platform::Temp::CreateTempFolder("notes");
  EXPECT_EQ(WithPicker(all, [&] { fView->Action_DownloadAll->trigger(); }), GetNotesPath());
  // A note is exported as its title plus .txt, and the entity stays as written in the file.
  EXPECT_EQ(FilesBelow(all), std::vector<std::string>{"Shopping.txt"});
  EXPECT_NE(ReadFile(all + "Shopping.txt").find("Milk &amp; eggs"), std::string::npos);

  fView->ApplyFilter("");
  fView->ColumnClick(0);  // Z to A
  // Descending by title gives Shopping, Blank, Alpha, so rows 2 and 0 are Alpha and Shopping.
  SelectRows(fView->fListView_Notes, {2, 0});
  const std::string selected = platform::Temp::CreateTempFolder("notesel");
  WithPicker(selected, [&] { fView->Action_DownloadSelected->trigger(); });
  EXPECT_EQ(FilesBelow(selected), (std::vector<std::string>{"Alpha.txt", "Shopping.txt"}));

  fView->ApplyFilter("nothing like this");
  EXPECT_FALSE(fView->Action_DownloadAll->isEnabled());
}

// --- Recordings ---

class RecordingsView : public ContentViews {
 protected:
  // Memo B (day 3, 125 s) is filled before Memo A (day 2, 30 s). Each recording's device file
  // holds "sound of" followed by its name.
  void SetUp() override {
    ContentViews::SetUp();
    const struct {
      const char* Name;
      int Day;
      int64_t Seconds;
      const char* File;
    } recordings[] = {{"Memo B", 3, 125, "/Recordings/b.m4a"}, {"Memo A", 2, 30, "/Recordings/a.m4a"}};
    int64_t id = 1;
    for (const auto& r : recordings) {
      auto recording = std::make_unique<TLyRecording>(id++, r.Name);
      recording->SetDateCreated(At(r.Day, 0, 0));
      recording->SetDurationInSecs(r.Seconds);
      recording->SetFilename(r.File);
      fDevice.AddFile(r.File, std::string("sound of ") + r.Name);
      fRecordings.Add(std::move(recording));
    }
    fData = std::make_unique<TTreeViewItemLyRecordingsData>(&fDevice, &fRecordings);
    fView = std::make_unique<TForm_Recordings>(nullptr, fLog, nullptr, fFactory);
    fView->fMediaPlayer = &fPlayer;
    fView->SetCurrentRecordingsData(fData.get());
  }
  void TearDown() override { fView.reset(); }

  TFakeLyDevice fDevice;
  TLyRecordingList fRecordings;
  std::unique_ptr<TTreeViewItemLyRecordingsData> fData;
  std::unique_ptr<TForm_Recordings> fView;
};

TEST_F(RecordingsView, RowsInFillOrderUntilAHeaderIsClicked) {
  const TLyReportListModel& model = *fView->Model();
  // The sort arrow sits on column 0, yet the rows keep fill order.
  EXPECT_EQ(Column(model, 1), (std::vector<std::string>{"Memo B", "Memo A"}));
  EXPECT_EQ(Column(model, 2), (std::vector<std::string>{"02:05", "00:30"}));
  EXPECT_EQ(model.SortArrowColumn(), 0);
  // Sorting by duration, ascending, puts Memo A (30 s) first.
  fView->ColumnClick(2);
  EXPECT_EQ(Column(model, 1), (std::vector<std::string>{"Memo A", "Memo B"}));
  // Sorting by date, ascending, also puts Memo A first.
  fView->ColumnClick(0);
  EXPECT_EQ(Column(model, 1), (std::vector<std::string>{"Memo A", "Memo B"}));
  EXPECT_EQ(model.SortArrow(), TLyReportListModel::saAscending);
  fView->ColumnClick(0);
  EXPECT_EQ(Column(model, 1), (std::vector<std::string>{"Memo B", "Memo A"}));
  EXPECT_EQ(model.SortArrow(), TLyReportListModel::saDescending);
  // Not searchable: the main window's search box never reaches it.
  EXPECT_EQ(dynamic_cast<ILySearchableView*>(fView.get()), nullptr);
}

// Play needs exactly one selected recording. The device is mounted elsewhere before playing, and
// its mount path is empty afterwards. The path records handed over cover both recordings in fill
// order, not just the one played.
TEST_F(RecordingsView, PlaysFromTheDeviceWithEveryRecordingsRecord) {
  EXPECT_FALSE(fView->Action_PlaySelected->isEnabled());
  SelectRows(fView->fListView_Recordings, {0, 1});
  EXPECT_FALSE(fView->Action_PlaySelected->isEnabled());
  SelectRows(fView->fListView_Recordings, {1});
  ASSERT_TRUE(fView->Action_PlaySelected->isEnabled());
  fDevice.MountPath("/Media");
  fView->Action_PlaySelected->trigger();
  EXPECT_EQ(fPlayer.Played, std::vector<std::string>{"a.m4a"});
  ASSERT_EQ(fView->PathInfo().Count(), 2);
  EXPECT_EQ(fView->PathInfo().Items(0).Name, "b.m4a");
  EXPECT_EQ(fView->PathInfo().Items(1).Name, "a.m4a");
  EXPECT_EQ(fDevice.MountedPath(), "");  // the media area
}

TEST_F(RecordingsView, CopiesTheSelectedRecordingsStartingInVoicememos) {
  // Rows 1 and 0 are Memo A and Memo B. Each is copied under its name plus .m4a, with the device
  // file's content.
  SelectRows(fView->fListView_Recordings, {1, 0});
  const std::string target = platform::Temp::CreateTempFolder("rec");
  EXPECT_EQ(WithPicker(target, [&] { fView->Action_DownloadSelected->trigger(); }), GetVoiceMemosPath());
  EXPECT_EQ(FilesBelow(target), (std::vector<std::string>{"Memo A.m4a", "Memo B.m4a"}));
  EXPECT_EQ(ReadFile(target + "Memo A.m4a"), "sound of Memo A");
  // Offering the default folder made nothing: neither it nor a link to it.
  EXPECT_FALSE(std::filesystem::exists(GetVoiceMemosPath()));
  // symlink_status checks the link entry itself, so even a link whose target does not exist would
  // count as existing.
  EXPECT_FALSE(
      std::filesystem::exists(std::filesystem::symlink_status(GetMyDocumentsPath() + "My Voicememos")));
  EXPECT_EQ(fRecordings.GetCount(), 2);
}

}  // namespace
