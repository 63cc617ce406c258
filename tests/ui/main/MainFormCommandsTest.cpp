// The main window's update, report, upload and log commands, offscreen with scripted services.

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/MainThread.h"
#include "services/ServiceSettings.h"
#include "services/ZipFileBasedTelemetryPackBuilder.h"
#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"
#include "ui/UiFakes.h"
#include "ui/UiTestSupport.h"
#include "ui/framework/Form_GenericProgress.h"
#include "ui/framework/Form_UpdateDownloadProgress.h"
#include "ui/main/MainFormCommands.h"

namespace fs = std::filesystem;

namespace {

// Stands in for the updater. Every CheckForUpdates overload ends in the TBuildNumbers one, which
// expects to run off the main thread. Throw is tested before Missing, so Throw wins when both are
// set; otherwise the URL is filled in and Result is returned.
class TScriptedUpdater : public TUpdaterEvents {
 public:
  TUpdateResult Result = TUpdateResult::urUpToDate;
  bool Throw = false;
  std::string Missing;  // raise that this setting is missing
  std::vector<std::string> Downloads;
  // True only if a progress handler set the abort flag before the wait ended; a ten-second timeout
  // leaves it false.
  bool SawAbort = false;
  // When set, the download throws after the After event has been raised, so the commands see the
  // end event before the failure.
  std::string DownloadError;

  TBuildNumbers GetNewVersion() override { return {8, 2, 0, 17}; }
  std::string GetUpdateUrl() override { return "https://updates.example/p"; }
  TUpdateResult CheckForUpdates(std::string& AUrl) override { return CheckForUpdates(TBuildNumbers{}, AUrl); }
  TUpdateResult CheckForUpdates(const std::string&, std::string& AUrl) override {
    return CheckForUpdates(TBuildNumbers{}, AUrl);
  }
  TUpdateResult CheckForUpdates(const TBuildNumbers&, std::string& AUrl) override {
    // The commands must run the check on a worker, so a call on the main thread fails the test.
    EXPECT_FALSE(platform::MainThread::IsMainThread());
    if (Throw) throw std::runtime_error("worker broke");
    if (!Missing.empty()) throw ENotConfigured("The web service is not configured (\"" + Missing + "\")");
    AUrl = "https://updates.example/p";
    return Result;
  }
  // Raises the events as the real updater does, until the window's Cancel sets the abort flag.
  void DownloadAndProcessUpdate(const std::string& AUrl, uint32_t AMinimumSize) override {
    // Recorded before any event is raised, so even a download that later fails is counted.
    Downloads.push_back(AUrl + " " + std::to_string(AMinimumSize));
    fBefore.Invoke(this);
    bool abort = false;
    // Each pass reports 10 of 1000 with the abort flag by reference and pumps events so the modal
    // window can appear. Once it is the active modal widget, its Cancel is clicked. The loop ends
    // when a handler sets abort or after ten seconds.
    platform::MainThread::WaitUntil(
        [&] {
          fProgress.Invoke(this, 1000, 10, abort);
          QApplication::processEvents();
          // The user presses Cancel once the window is up.
          if (auto* window = qobject_cast<TForm_UpdateDownloadProgress*>(QApplication::activeModalWidget()))
            window->Button_Cancel->click();
          return abort;
        },
        std::chrono::seconds(10));
    SawAbort = abort;
    // Raised before the scripted error is thrown, matching the order a real failure would take.
    fAfter.Invoke(this);
    if (!DownloadError.empty()) throw EFailedToDownloadUpdate(DownloadError);
  }
  void RemoveUpdatePackageIfPresent() override {}
};

// Records bug reports; every other call returns a failure or empty value. The mutex guards pushes,
// which may come from threads other than the test's.
class TRecordingClient : public IZtlWebServiceClient {
 public:
  struct TReport {
    std::string Version, Body, BugReportText, ZipFile;
  };
  std::vector<TReport> Reports;
  std::mutex Lock;

  bool SubmitBugReport(int32_t AProductID, const std::string& AVersion, const std::string& ABody,
                       const std::string& ABugReportFile, const std::string&,
                       const std::string& AZip) override {
    // The commands must identify the product as 13 on every report.
    EXPECT_EQ(AProductID, 13);
    std::string text;
    // Reading up to a NUL takes the whole text file in one go. An empty path leaves the text
    // empty.
    if (!ABugReportFile.empty()) std::getline(std::ifstream(ABugReportFile), text, '\0');
    std::lock_guard l(Lock);
    Reports.push_back({AVersion, ABody, text, AZip});
    // Always reports success, so the commands' failure path is never driven from here.
    return true;
  }
  bool GetProductNews(const TZTLWebServiceProductArray&, TDateTime, const std::string&,
                      TZTLWebServiceProductNewsArray&) override {
    return false;
  }
  TZtlWebServiceErrorCode GetProductUpdateURL(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t&, int32_t&,
                                              int32_t&, int32_t&, std::string&) override {
    return TZtlWebServiceErrorCode::ecError;
  }
  bool SubmitFeedback(const std::string&, const std::string&) override { return false; }
  std::string GetVideoURL(int32_t, const std::string&) override { return {}; }
  int32_t GetProductVersions(TZTLWebServiceProductArray&) override { return 0; }
  bool SubmitFeedback2(const std::string&, const std::string&, const std::vector<std::string>&,
                       const std::vector<std::string>&) override {
    return false;
  }
  int64_t Test() override { return 0; }
  void LogClientError(const std::string&, int32_t, int32_t, int32_t, int32_t, const std::string&,
                      const std::string&, const std::string&, const std::string&, int32_t, int32_t, int32_t,
                      int32_t, const std::string&) override {}
};

// Uploads by reporting percentages; "fail" raises, "wait" runs until cancelled.
class TScriptedUpload : public ICloudUploadService {
 public:
  // Either "ok", "fail" or "wait". Any other value behaves like "ok".
  std::string Mode = "ok";
  std::string UploadedName, UploadedFile;
  // Atomic because Cancel arrives from the main thread while UploadFile runs elsewhere, and the
  // test polls Started from the main thread.
  std::atomic<bool> Cancelled{false};
  std::atomic<bool> Started{false};

  // Lets the test check that the commands clear their progress handler once an upload is over.
  TCloudWorkProgressEvent GetOnWork() override { return fOnWork; }
  TCloudWorkBeginEvent GetOnWorkBegin() override { return {}; }
  TCloudWorkEndEvent GetOnWorkEnd() override { return {}; }
  void SetOnWork(TCloudWorkProgressEvent A) override { fOnWork = std::move(A); }
  void SetOnWorkBegin(TCloudWorkBeginEvent) override {}
  void SetOnWorkEnd(TCloudWorkEndEvent) override {}
  void Cancel() override { Cancelled = true; }
  // Cancelled is reset first, so a Cancel from an earlier upload does not stop this one. The name
  // and file are stored before any failure, so the test can check the file was removed.
  bool UploadFile(const std::string& AName, const std::string& AFile) override {
    Cancelled = false;
    Started = true;
    UploadedName = AName;
    UploadedFile = AFile;
    // The package must still exist while it uploads; the tests later check that it is gone.
    EXPECT_TRUE(fs::exists(AFile));
    if (Mode == "fail") throw std::runtime_error("storage down");
    // Reports 0, 50 and 100 out of 100 (three calls). The handler's abort flag is ignored here.
    for (int64_t p = 0; p <= 100; p += 50) {
      bool abort = false;
      if (fOnWork) fOnWork(this, abort, p, 100);
    }
    // Blocks until Cancel is called, or ten seconds pass.
    if (Mode == "wait")
      platform::MainThread::WaitUntil([&] { return Cancelled.load(); }, std::chrono::seconds(10));
    // A cancelled upload returns false, which must keep the commands from submitting a report.
    return !Cancelled;
  }
  bool UploadStream(const std::string&, std::istream&) override { return false; }

 private:
  TCloudWorkProgressEvent fOnWork;
};

// A debug log with scripted content. The compressed export writes a small file into a fresh temp
// folder and keeps its path, so the test can check the folder is removed afterwards.
class TLogWithContent : public TRecordingDebugLog {
 public:
  std::string Content;
  std::string Compressed;
  std::string ExportLogContent() override { return Content; }
  std::string ExportLogContentCompressed() override {
    const std::string folder = platform::Temp::CreateTempFolder("logzip");
    // Joined by plain concatenation, so the folder string is used as a prefix exactly as
    // CreateTempFolder returns it.
    Compressed = folder + "log.zip";
    std::ofstream(Compressed) << "zip";
    return Compressed;
  }
};

// Builds a visible main window and commands parented to it, wired to the four scripted services
// and build 8.1.0.3. It then starts a 5 ms timer that answers message boxes from a queue.
class MainFormCommands : public TPrivateRegistry {
 protected:
  void SetUp() override {
    TPrivateRegistry::SetUp();
    Window = std::make_unique<QMainWindow>();
    Window->show();
    // A raw pointer: the window owns the commands and deletes them, as TearDown relies on.
    Commands = new TMainFormCommands(Window.get(), {Log, Updater, Client, Upload}, TBuildNumbers{8, 1, 0, 3});
    StartAnsweringBoxes();
  }
  void TearDown() override {
    // Lets any running upload finish before the window, and with it the commands, is destroyed.
    Commands->WaitForUpload();
    Window.reset();  // deletes the commands
    TPrivateRegistry::TearDown();
  }

  // Message boxes are answered in the order they come, with the buttons queued here; a box that
  // nobody expected fails the test and is closed, so no test hangs on one.
  std::shared_ptr<std::string> AnswerBox(const QString& AButton) {
    // The returned string stays empty until the box is answered, then holds its text; tests poll
    // it for boxes shown asynchronously.
    auto text = std::make_shared<std::string>();
    fAnswers.push_back({AButton, text});
    return text;
  }
  void StartAnsweringBoxes() {
    // Parented to the window, so the timer goes away with it in TearDown.
    fBoxTimer = new QTimer(Window.get());
    QObject::connect(fBoxTimer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // The timer fires every 5 ms while a box is open, so fLastBox keeps one box from being
      // answered twice. QPointer nulls itself once that box is deleted.
      if (!box || !box->isVisible() || box == fLastBox) return;
      fLastBox = box;
      // Recorded before clicking, so a test can check which button Enter would have pressed.
      LastDefaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
      QString answer;
      if (fAnswers.empty()) {
        // An unexpected box leaves answer empty, so the loop below clicks its first button and
        // closes it.
        ADD_FAILURE() << "unexpected box: " << box->text().toStdString();
      } else {
        answer = fAnswers.front().first;
        *fAnswers.front().second = box->text().toStdString();
        fAnswers.pop_front();
      }
      for (QAbstractButton* b : box->buttons())
        if (answer.isEmpty() || b->text() == answer) {
          b->click();
          break;
        }
    });
    fBoxTimer->start(5);
  }
  QString LastDefaultButton;  // of the box answered last
  std::deque<std::pair<QString, std::shared_ptr<std::string>>> fAnswers;
  QTimer* fBoxTimer = nullptr;
  QPointer<QMessageBox> fLastBox;

  // The spy is created before the call so that an early emission is not lost. The wait then
  // demands exactly one UpdateCheckFinished, pumping events meanwhile so boxes can be answered.
  void RunCheck(bool AAutomatic) {
    QSignalSpy finished(Commands, &TMainFormCommands::UpdateCheckFinished);
    Commands->DoCheckForUpdates(AAutomatic);
    ASSERT_TRUE(platform::MainThread::WaitUntil(
        [&] {
          QApplication::processEvents();
          return finished.count() == 1;
        },
        std::chrono::seconds(10)));
  }
  // Returns false on a ten-second timeout, which callers turn into assertion failures.
  bool WaitForUploadEnd() {
    return platform::MainThread::WaitUntil(
        [&] {
          QApplication::processEvents();
          return !Commands->UploadRunning();
        },
        std::chrono::seconds(10));
  }

  std::shared_ptr<TLogWithContent> Log = std::make_shared<TLogWithContent>();
  std::shared_ptr<TScriptedUpdater> Updater = std::make_shared<TScriptedUpdater>();
  std::shared_ptr<TRecordingClient> Client = std::make_shared<TRecordingClient>();
  std::shared_ptr<TScriptedUpload> Upload = std::make_shared<TScriptedUpload>();
  std::unique_ptr<QMainWindow> Window;
  TMainFormCommands* Commands = nullptr;
};

// Runs each case twice: once automatically, with nothing queued, so any box fails the test; then
// from the menu, answering one box with OK. For example, Throw with urUpToDate must yield the
// unknown-error text whose details carry the exception's message "worker broke".
TEST_F(MainFormCommands, CheckResultsSpeakOnlyForTheMenuCommand) {
  struct TCase {
    TUpdateResult Result;
    bool Throw;
    const char* MenuText;
    std::string Missing = {};
  };
  const TCase cases[] = {
      {TUpdateResult::urServerUnreachable, false,
       "Lyrabox cannot check for updates because it cannot reach the update server.  If the problem persists, contact technical support."},
      {TUpdateResult::urUpToDate, false, "You have the most recent version of Lyrabox."},
      {TUpdateResult::urError, false,
       "Lyrabox cannot check for updates because the update server encountered an error.  If the problem persists, contact technical support."},
      {TUpdateResult::urUnknown, false,
       "Lyrabox cannot check for updates because of an unknown error.  If the problem persists, contact technical support.\n\n"
       "Details: None Available"},
      {TUpdateResult::urUpToDate, true,
       "Lyrabox cannot check for updates because of an unknown error.  If the problem persists, contact technical support.\n\n"
       "Details: worker broke"},
      // An installation without the service's address is no unknown error: the setting is named.
      {TUpdateResult::urUpToDate, false,
       "Lyrabox cannot check for updates.\n\nThe web service is not configured (\"WebServiceEndpoint\").",
       "WebServiceEndpoint"},
  };
  for (const TCase& c : cases) {
    Updater->Result = c.Result;
    Updater->Throw = c.Throw;
    Updater->Missing = c.Missing;
    RunCheck(true);
    // The automatic check must leave no modal window open in any case.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    auto text = AnswerBox("OK");
    RunCheck(false);
    EXPECT_EQ(*text, c.MenuText);
  }
  // No case returns urUpdateAvailable, so nothing may be downloaded.
  EXPECT_TRUE(Updater->Downloads.empty());
}

// Answering No to the automatic question must download nothing. A menu check answered Yes must
// download once with the checked URL. The scripted loop then presses Cancel, and the window must
// be destroyed, not merely hidden.
TEST_F(MainFormCommands, UpdateQuestionNoDownloadsNothingYesDownloadsAndCancelCloses) {
  Updater->Result = TUpdateResult::urUpdateAvailable;
  auto question = AnswerBox("No");
  RunCheck(true);
  EXPECT_EQ(*question,
            "There is a new version of Lyrabox available (8.2.0.17).\n\n"
            "You have version 8.1.0.3\n\n"
            "Do you want to update now?");
  EXPECT_TRUE(Updater->Downloads.empty());

  // Yes: the download window comes up; its Cancel stops the download and the window goes.
  AnswerBox("Yes");
  RunCheck(false);
  // The URL is the one CheckForUpdates wrote back; the number is the minimum size the commands
  // pass.
  EXPECT_EQ(Updater->Downloads, std::vector<std::string>{"https://updates.example/p 5242880"});
  EXPECT_TRUE(Updater->SawAbort);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(Window->findChildren<TForm_UpdateDownloadProgress*>().isEmpty());
}

// Boxes are answered in queue order: Yes to the question, then OK to the warning. An automatic
// check must still report a failed download the user chose, with the exception's message after
// "Details:".
TEST_F(MainFormCommands, AFailedUpdateTheUserAskedForSaysWhy) {
  Updater->Result = TUpdateResult::urUpdateAvailable;
  Updater->DownloadError = "the package is not a program for this computer";
  AnswerBox("Yes");
  auto warning = AnswerBox("OK");
  RunCheck(true);
  EXPECT_EQ(*warning,
            "Lyrabox could not be updated.\n\n"
            "Details: Failed to download the update package: the package is not a program for this computer");
}

// Without a device, a box explains the need for one and no upload starts. Declining the question
// uploads nothing. Accepting uploads a package whose generated name appears in the report body;
// its local file is then deleted and the progress window closed.
TEST_F(MainFormCommands, SubmitDebugInfoUploadsReportsAndCleansUp) {
  auto text = AnswerBox("OK");
  Commands->SubmitDebugInfo(nullptr);
  EXPECT_EQ(*text,
            "You must have a device selected to use this feature.  Click on a device in the device tree to "
            "select a "
            "device.");
  EXPECT_FALSE(Commands->UploadRunning());

  TFakeLyDevice device("d1", "Phone", 1, std::make_shared<TZipFileBasedTelemetryPackBuilder>());
  Log->Content = "line one\nline two\n";
  // The question names the personal data that goes, and Enter answers No: nothing is sent.
  auto question = AnswerBox("No");
  Commands->SubmitDebugInfo(&device);
  EXPECT_NE(question->find("your messages, contacts, notes, calendar, voicemail and bookmarks from the "
                           "backup, and the program's log"),
            std::string::npos)
      << *question;
  // No is the default button, so pressing Enter sends nothing.
  EXPECT_EQ(LastDefaultButton, "No");
  EXPECT_FALSE(Commands->UploadRunning());
  EXPECT_FALSE(Upload->Started);

  AnswerBox("Yes");
  Commands->SubmitDebugInfo(&device);
  ASSERT_TRUE(WaitForUploadEnd());
  ASSERT_EQ(Client->Reports.size(), 1u);
  EXPECT_EQ(Client->Reports[0].Body, "Debug package submitted: " + Upload->UploadedName);
  EXPECT_EQ(Client->Reports[0].Version, "8.1.0.3");
  // The name is a 36-character hex-and-dash field, a 32-digit hex field and a date-time field,
  // separated by '~', with the .lytp extension.
  EXPECT_TRUE(
      std::regex_match(Upload->UploadedName,
                       std::regex("[0-9a-f-]{36}~[0-9a-f]{32}~[0-9]{8}-[0-9]{2}-[0-9]{2}-[0-9]{2}\\.lytp")))
      << Upload->UploadedName;
  EXPECT_FALSE(fs::exists(Upload->UploadedFile));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(Upload->GetOnWork());
}

// Passing false skips the question, so no answer is queued for the first part and any box would
// fail the test. The upload is awaited so that Cancel reaches a running upload.
TEST_F(MainFormCommands, CancelledOrFailedUploadsSendNothingAndLeaveNothing) {
  TFakeLyDevice device("d1", "Phone", 1, std::make_shared<TZipFileBasedTelemetryPackBuilder>());
  // Cancel from the progress window while the upload runs.
  Upload->Mode = "wait";
  Commands->SubmitDebugInfo(&device, false);  // asked already, as the empty-library views do
  ASSERT_TRUE(platform::MainThread::WaitUntil(
      [&] {
        QApplication::processEvents();
        return Upload->Started.load();
      },
      std::chrono::seconds(10)));
  auto* window = qobject_cast<TForm_GenericProgress*>(QApplication::activeModalWidget());
  ASSERT_NE(window, nullptr);
  window->Button_Cancel->click();
  ASSERT_TRUE(WaitForUploadEnd());
  EXPECT_TRUE(Client->Reports.empty());
  EXPECT_FALSE(fs::exists(Upload->UploadedFile));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // A failing upload: one warning says why.
  Upload->Mode = "fail";
  // Reset so the failing run starts from a clean flag; this part waits on the warning text
  // instead.
  Upload->Started = false;
  auto warning = AnswerBox("OK");
  Commands->SubmitDebugInfo(&device, false);
  ASSERT_TRUE(WaitForUploadEnd());
  // The warning may appear only after UploadRunning turns false, so its text is awaited
  // separately.
  ASSERT_TRUE(platform::MainThread::WaitUntil(
      [&] {
        QApplication::processEvents();
        return !warning->empty();
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(*warning, "Lyrabox could not submit the debug information.\n\nDetails: storage down");
  EXPECT_TRUE(Client->Reports.empty());
  EXPECT_FALSE(fs::exists(Upload->UploadedFile));
}

// The report event is raised on another thread. JoinPumping keeps the main thread handling events,
// so the question can be shown and answered while that thread waits. The sent report carries the
// text, the body with the version and the log's compressed export, whose temp folder must then be
// gone.
TEST_F(MainFormCommands, ProblemReportAsksSendsAndRemovesItsFiles) {
  auto question = AnswerBox("Yes");
  std::thread raiser([&] { Log->GetOnFullBugReportGenerated().Invoke(nullptr, std::string("report text")); });
  platform::MainThread::JoinPumping(raiser);
  // rfind from position 0 tests only whether the text starts with this prefix.
  EXPECT_EQ(question->rfind("An unexpected problem has occured.\r\n\r\nPlease help us to improve Lyrabox", 0),
            0u);
  ASSERT_EQ(Client->Reports.size(), 1u);
  EXPECT_EQ(Client->Reports[0].BugReportText, "report text");
  EXPECT_EQ(Client->Reports[0].Body,
            "An unexpected error occured in Lyrabox (8.1.0.3). The bug report is attached.");
  EXPECT_EQ(Client->Reports[0].ZipFile, Log->Compressed);
  EXPECT_FALSE(fs::exists(fs::path(Log->Compressed).parent_path()));

  // The second report is declined, so the count must stay at one.
  AnswerBox("No");
  Log->GetOnFullBugReportGenerated().Invoke(nullptr, std::string("again"));
  EXPECT_EQ(Client->Reports.size(), 1u);
}

// An empty log gives a box instead of an opened file. A script named xdg-open, placed first on
// PATH, copies its argument so the test can read what was opened. PATH is restored right after
// each ViewLog, so the opener must be looked up within that call.
TEST_F(MainFormCommands, EmptyLogSaysSoInsteadOfOpeningAFile) {
  auto text = AnswerBox("OK");
  Commands->ViewLog();
  EXPECT_EQ(*text, "Lyrabox has not generated any log entries yet.");

  // With content, the desktop's opener gets the copy.
  const std::string bin = platform::Temp::CreateTempFolder("bin");
  const std::string opened = bin + "opened";
  std::ofstream(bin + "xdg-open") << "#!/bin/sh\ncp \"$1\" '" << opened << "'\n";
  // Makes the script executable for its owner.
  fs::permissions(bin + "xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  Log->Content = "first\nsecond\n";
  Commands->ViewLog();
  setenv("PATH", path.c_str(), 1);
  // The opener may run asynchronously, so the test waits for a non-empty copy.
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fs::exists(opened) && fs::file_size(opened) > 0; },
                                              std::chrono::seconds(10)));
  std::string copy;
  std::getline(std::ifstream(opened), copy, '\0');
  EXPECT_EQ(copy, "first\nsecond\n");

  // Where no opener is installed, a box says so instead of nothing happening.
  auto missing = AnswerBox("OK");
  // PATH then holds only an empty folder, so no opener can be found.
  setenv("PATH", platform::Temp::CreateTempFolder("nobin").c_str(), 1);
  Commands->ViewLog();
  setenv("PATH", path.c_str(), 1);
  EXPECT_NE(missing->find("no program to open it is installed"), std::string::npos) << *missing;
  EXPECT_NE(missing->find("xdg-utils"), std::string::npos) << *missing;

  // An opener that finds no program for the file (exit status 3): a box names the copy, which
  // the user can open by hand, and the log says so too.
  std::ofstream(bin + "xdg-open") << "#!/bin/sh\nexit 3\n";
  auto failed = AnswerBox("OK");
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  Commands->ViewLog();
  setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return !failed->empty(); }, std::chrono::seconds(10)));
  EXPECT_NE(failed->find("exit status 3"), std::string::npos) << *failed;
  // The path is read between the first quote-slash and ".txt" plus its quote. For a box containing
  // "/tmp/a/log.txt", substr takes from the slash through "txt".
  const std::size_t start = failed->find("\"/"), end = failed->find(".txt\"");
  ASSERT_TRUE(start != std::string::npos && end != std::string::npos) << *failed;
  EXPECT_TRUE(fs::exists(failed->substr(start + 1, end + 4 - start - 1))) << *failed;
  // The same text must also appear as a whole line in the log.
  const auto lines = Log->Lines();
  EXPECT_TRUE(
      std::any_of(lines.begin(), lines.end(), [&](const std::string& ALine) { return ALine == *failed; }));
}

// A line written while the view is off is not kept. With the view on, 2000 lines leave the newest
// 1500, "main 500" through "main 1999", scrolled to the bottom. Then 4 threads write 300 lines
// each; their 1200 lines fit under the 1500 cap, each thread's lines in rising order.
TEST_F(MainFormCommands, DebugViewKeepsTheNewestLinesAndNeverBlocksWriters) {
  auto* memo = new QPlainTextEdit(Window.get());
  Commands->SetLogView(memo, nullptr);
  auto write = [&](const std::string& ALine) { Log->GetOnWriteLine().Invoke(nullptr, ALine); };
  write("hidden");  // the view is off: not kept
  Commands->UpdateDebugViewerState(true);
  EXPECT_TRUE(memo->isVisible());
  for (int i = 0; i < 2000; ++i) write("main " + std::to_string(i));
  EXPECT_EQ(memo->document()->blockCount(), 1500);
  EXPECT_EQ(memo->document()->firstBlock().text(), "main 500");
  EXPECT_EQ(memo->document()->lastBlock().text(), "main 1999");
  EXPECT_EQ(memo->verticalScrollBar()->value(), memo->verticalScrollBar()->maximum());

  // Four threads log while the main thread joins a worker that waits for them: no one blocks.
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) write("t" + std::to_string(t) + " " + std::to_string(i));
    });
  std::thread joiner([&] {
    for (auto& w : writers) w.join();
  });
  // The main thread pumps while a worker joins the writers. If writers waited on the main thread,
  // a plain join here would deadlock.
  platform::MainThread::JoinPumping(joiner);
  ASSERT_TRUE(platform::MainThread::WaitUntil(
      [&]() -> bool {
        QApplication::processEvents();
        return memo->document()->lastBlock().text().startsWith("t") && memo->document()->blockCount() == 1500;
      },
      std::chrono::seconds(10)));
  // Flushes calls still queued for the main thread, so that no late line changes the counts below.
  platform::MainThread::ProcessPendingCalls();
  QApplication::processEvents();
  // Each thread's lines arrive whole and in order.
  std::map<std::string, int> last;
  int threadLines = 0;
  for (QTextBlock b = memo->document()->firstBlock(); b.isValid(); b = b.next()) {
    const std::string text = b.text().toStdString();
    if (text[0] != 't') continue;
    ++threadLines;
    // The thread tag is the first two characters, e.g. "t2"; its number starts after the space at
    // index 3.
    const std::string who = text.substr(0, 2);
    const int n = std::stoi(text.substr(3));
    EXPECT_GT(n, last.count(who) ? last[who] : -1) << text;
    last[who] = n;
  }
  EXPECT_EQ(threadLines, 1200);

  Commands->UpdateDebugViewerState(false);
  EXPECT_FALSE(memo->isVisible());
  // After the view is turned off and back on, this line must not be shown.
  write("while hidden");
  Commands->UpdateDebugViewerState(true);
  EXPECT_NE(memo->document()->lastBlock().text(), "while hidden");
}

}  // namespace
