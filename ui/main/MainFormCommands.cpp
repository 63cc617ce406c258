/*
 * Carries out the main window's commands: update checks, uploading a device's diagnostic package,
 * showing the log, offering problem reports, and feeding log lines into an optional debug log
 * view. The constructor subscribes to the updater's download events and to the log's report and
 * line events, and the destructor removes these handlers and waits for a running upload thread.
 * Long work runs off the main thread through TExecuteAsync or a std::thread. Window work from
 * those threads goes through MainThread::Synchronize or Queue, and QPointer guards detect this
 * object being deleted before a queued callback runs.
 */
#include "ui/main/MainFormCommands.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <filesystem>
#include <fstream>

#include "foundation/BasicExceptions.h"
#include "foundation/ExecuteAsync.h"
#include "model/LyDevice.h"
#include "platform/Abort.h"
#include "platform/DateTimeUtils.h"
#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "platform/ProgramEnding.h"
#include "platform/RemoveTree.h"
#include "platform/TempFiles.h"
#include "services/DiagnosticRemoteName.h"
#include "services/ServiceSettings.h"
#include "ui/framework/FormContentBase.h"
#include "ui/framework/Form_GenericProgress.h"
#include "ui/framework/Form_UpdateDownloadProgress.h"
#include "ui/framework/MessageBoxes.h"

namespace fs = std::filesystem;

namespace {

std::string VersionText(const TBuildNumbers& AVersion) {
  return FormatText("%d.%d.%d.%d", AVersion.Major, AVersion.Minor, AVersion.Release, AVersion.Build);
}

// Writes AText as a file for people (UTF-8); false when it is empty (no file then).
bool SaveText(const std::string& AFileName, const std::string& AText) {
  // An empty text removes any file already at that path, ignoring errors, so a caller never finds
  // stale content there.
  if (AText.empty()) {
    std::error_code ignored;
    fs::remove(AFileName, ignored);
    return false;
  }
  std::ofstream out(AFileName, std::ios::binary | std::ios::trunc);
  out << AText;
  out.close();
  // The stream state is checked after close, so a failure while writing or closing also throws.
  if (!out) throw std::runtime_error("The file \"" + AFileName + "\" could not be written");
  return true;
}

// Temporary copies go for good, not to the trash; a link in them is removed, never followed.
void RemoveQuietly(const std::string& APath) {
  // An empty path means nothing was created, such as a log file name cleared after an empty log.
  if (APath.empty()) return;
  platform::Files::RemoveTree(APath);
}

// For example, "/tmp/x/log.zip" gives "/tmp/x".
std::string FolderOf(const std::string& APath) { return fs::path(APath).parent_path().string(); }

}  // namespace

TMainFormCommands::TMainFormCommands(QWidget* AMainForm, TServices AServices, TBuildNumbers AVersion)
    : QObject(AMainForm), fMainForm(AMainForm), fServices(std::move(AServices)), fVersion(AVersion) {
  if (fServices.Updater) {
    // The progress window is created when the updater announces a download and kept in
    // fUpdateDownloadProgress, which the progress and after-download handlers read.
    fBeforeDownload = fServices.Updater->BeforeDownloadSubscribe([this](void*) {
      auto* window = new TForm_UpdateDownloadProgress(fMainForm);
      fUpdateDownloadProgress = window;
      window->BeginShowModal();
    });
    fDownloadProgress = fServices.Updater->DownloadProgressSubscribe(
        [this](void*, int32_t ATotal, int32_t ARead, bool& AAbort) {
          if (!fUpdateDownloadProgress) return;
          fUpdateDownloadProgress->UpdateProgress(ATotal, ARead);
          // The window's cancel state goes back to the updater through AAbort on every progress
          // step.
          AAbort = fUpdateDownloadProgress->Cancelled();
        });
    fAfterDownload = fServices.Updater->AfterDownloadSubscribe([this](void*) {
      if (TForm_UpdateDownloadProgress* window = fUpdateDownloadProgress) {
        // The pointer is cleared before the window is closed and deleted, so a later progress call
        // finds null and returns.
        fUpdateDownloadProgress = nullptr;
        window->EndShowModal();
        delete window;
      }
    });
  }
  if (fServices.Log) {
    fBugReportHandle = fServices.Log->GetOnFullBugReportGenerated().AddHandler(
        [this](void*, std::string AReport) { HandleFullBugReport(AReport); });
    fLineWrittenHandle = fServices.Log->GetOnWriteLine().AddHandler(
        [this](void*, std::string ALine) { HandleLineWritten(ALine); });
  }
}

TMainFormCommands::~TMainFormCommands() {
  if (fServices.Log) {
    fServices.Log->GetOnFullBugReportGenerated().RemoveHandler(fBugReportHandle);
    fServices.Log->GetOnWriteLine().RemoveHandler(fLineWrittenHandle);
  }
  // The upload thread uses this object and fServices, so it is joined before the remaining
  // teardown.
  WaitForUpload();
  if (fServices.Updater) {
    fServices.Updater->BeforeDownloadUnsubscribe(fBeforeDownload);
    fServices.Updater->DownloadProgressUnsubscribe(fDownloadProgress);
    fServices.Updater->AfterDownloadUnsubscribe(fAfterDownload);
  }
}

void TMainFormCommands::WaitForUpload() {
  // The thread is joinable only after SubmitDebugInfo started one that has not been joined yet; a
  // thread that has already finished is joined here too.
  if (fUploadThread.joinable()) platform::MainThread::JoinPumping(fUploadThread);
}

// --- Update check ---

void TMainFormCommands::DoCheckForUpdates(bool AAutomaticCheck) {
  TForm_GenericProgress* window = nullptr;
  // For an automatic check the window stays null, and both completion paths skip closing it.
  if (!AAutomaticCheck) {
    window = new TForm_GenericProgress();
    window->SetProgressIndeterminate();
    window->SetCurrentTask("Checking for updates");
    window->BeginShowModal();
  }
  auto updater = fServices.Updater;
  // result and url are shared, so the worker writes them and the completion reads them without
  // going through this object.
  auto result = std::make_shared<TUpdateResult>(TUpdateResult::urUnknown);
  auto url = std::make_shared<std::string>();
  const TBuildNumbers version = fVersion;
  // The QPointer lets the completion notice that this object was deleted while the check ran.
  QPointer<TMainFormCommands> self(this);
  TExecuteAsync::Start(
      [updater, result, url, version, AAutomaticCheck] {
        const platform::Ending::TWaitingWork waiting(AAutomaticCheck ? "the automatic check for updates"
                                                                     : "checking for updates");
        if (!updater) throw std::runtime_error("The product updater is not available");
        *result = updater->CheckForUpdates(version, *url);
      },
      [self, window, AAutomaticCheck, result, url](std::exception_ptr AError) {
        std::string details;
        TUpdateResult outcome = *result;
        bool notConfigured = false;
        if (AError) {
          // Any exception turns the outcome into urUnknown with the exception's message as
          // details. ENotConfigured is kept apart so FinishCheck shows its own message, and a
          // non-standard exception leaves details empty.
          outcome = TUpdateResult::urUnknown;
          try {
            std::rethrow_exception(AError);
          } catch (const ENotConfigured& e) {
            details = e.what();
            notConfigured = true;
          } catch (const std::exception& e) {
            details = e.what();
          } catch (...) {
          }
        }
        // With this object gone, the window still has to be closed and freed here, because
        // FinishCheck cannot run.
        if (!self) {
          if (window) {
            window->EndShowModal();
            delete window;
          }
          return;
        }
        self->FinishCheck(AAutomaticCheck, window, outcome, *url, details, notConfigured);
        // FinishCheck can show modal boxes, during which this object may be deleted, so self is
        // checked again before emitting.
        if (self) emit self->UpdateCheckFinished();
      });
}

void TMainFormCommands::FinishCheck(bool AAutomatic, TForm_GenericProgress* AWindow, TUpdateResult AResult,
                                    const std::string& AUrl, const std::string& ADetails,
                                    bool ANotConfigured) {
  if (AWindow) {
    AWindow->EndShowModal();
    delete AWindow;
  }
  // A missing setting takes precedence over whatever result came back.
  if (ANotConfigured) {
    // This installation lacks a setting: that alone is said, in the words that name it.
    if (!AAutomatic) MessageBoxWarnOK("Lyrabox cannot check for updates.\n\n" + ADetails + ".");
    return;
  }
  // Each failure result shows a box only for a manual check; an automatic check stays silent
  // unless an update is available.
  switch (AResult) {
    case TUpdateResult::urServerUnreachable:
      if (!AAutomatic)
        MessageBoxWarnOK(
            "Lyrabox cannot check for updates because it cannot reach the update server.  If the problem persists, contact technical support.");
      return;
    case TUpdateResult::urUpToDate:
      if (!AAutomatic) MessageBoxInfoOK("You have the most recent version of Lyrabox.");
      return;
    case TUpdateResult::urError:
      if (!AAutomatic)
        MessageBoxWarnOK(
            "Lyrabox cannot check for updates because the update server encountered an error.  If the problem persists, contact technical support.");
      return;
    case TUpdateResult::urUnknown:
      if (!AAutomatic)
        MessageBoxWarnOK(FormatText(
            "Lyrabox cannot check for updates because of an unknown error.  If the problem persists, contact technical support.\n\n"
            "Details: %s",
            ADetails.empty() ? "None Available" : ADetails.c_str()));
      return;
    case TUpdateResult::urUpdateAvailable:
      break;
  }
  const std::string question = FormatText(
      "There is a new version of Lyrabox available (%s).\n\n"
      "You have version %s\n\n"
      "Do you want to update now?",
      VersionText(fServices.Updater->GetNewVersion()).c_str(), VersionText(fVersion).c_str());
  // Any answer but Yes ends here without downloading.
  if (MessageBoxConfirmYesNo(question, mbYes) != mrYes) return;
  try {
    fServices.Updater->DownloadAndProcessUpdate(AUrl, kMinimumPackageSize);
  } catch (const std::exception& e) {
    // The user asked for the update: say why it did not happen (the updater logged the details).
    MessageBoxWarnOK(FormatText("Lyrabox could not be updated.\n\nDetails: %s", e.what()));
  }
}

// --- Diagnostic upload ---

void TMainFormCommands::SubmitDebugInfo(TLyDevice* ADevice, bool AAskFirst) {
  if (!ADevice) {
    MessageBoxInfoOK(
        "You must have a device selected to use this feature.  Click on a device in the device tree to select a device.");
    return;
  }
  // Only one upload runs at a time; a second request while one is running returns silently.
  if (UploadRunning()) return;
  // Personal data leaves the computer only when the user has said yes to what goes.
  if (AAskFirst &&
      MessageBoxConfirmYesNo(TForm_ContentWithDeviceBase::kSubmitDeviceInformationQuestion, mbNo) != mrYes)
    return;
  WaitForUpload();  // a finished one
  auto* window = new TForm_GenericProgress();
  window->BeginShowModal();
  window->SetProgressIndeterminate();
  window->SetCurrentTask("Creating debug information file");
  window->SetCurrentItem("");
  window->Button_Cancel->setText(QStringLiteral("Cancel"));
  // Cancel is switched on only once RunUpload reaches the upload step, where a cancel made during
  // packaging is also read.
  window->SetSupportsCancel(false);
  // Cancel takes effect at once, also while the storage is silent.
  auto upload = fServices.Upload;
  connect(window->Button_Cancel, &QPushButton::clicked, window, [upload] {
    if (upload) upload->Cancel();
  });
  // This Retain pairs with the Release at the end of the thread, so the device is held for the
  // thread's whole run.
  ADevice->RetainDevice();
  // fUploadDone goes false before the thread starts and true as the thread's last step.
  fUploadDone = false;
  fUploadThread = std::thread([this, ADevice, window] {
    RunUpload(ADevice, window);
    ADevice->ReleaseDevice();
    fUploadDone = true;
  });
}

void TMainFormCommands::RunUpload(TLyDevice* ADevice, TForm_GenericProgress* AWindow) {
  std::string logFile, package, failure;
  bool cancelled = false;
  auto upload = fServices.Upload;
  try {
    if (!upload || !fServices.Client) throw std::runtime_error("The upload service is not available");
    // This runs on the upload thread. Each progress step is passed to the main thread, which moves
    // the bar and cancels the upload if the window was cancelled.
    upload->SetOnWork([AWindow, upload](void*, bool&, int64_t ACount, int64_t ATotal) {
      platform::MainThread::Synchronize([&] {
        // The 64-bit counts are narrowed to 32 bits for the window.
        AWindow->SetProgressPosition(static_cast<int32_t>(ATotal), static_cast<int32_t>(ACount));
        if (AWindow->Cancelled()) upload->Cancel();
      });
    });
    logFile = platform::Temp::CreateTempFile(".txt");
    // With an empty log no file is left and logFile is cleared, so the package gets an empty log
    // name and cleanup skips it.
    if (!SaveText(logFile, fServices.Log ? fServices.Log->ExportLogContent() : std::string()))
      logFile.clear();
    package = ADevice->BuildTelemetryPack(logFile);
    bool wasCancelled = false;
    // The cancel state is read once here, on the main thread, so a cancel made during packaging
    // skips the upload.
    platform::MainThread::Synchronize([&] {
      wasCancelled = AWindow->Cancelled();
      AWindow->SetCurrentTask("Uploading debug information file");
      AWindow->SetSupportsCancel(true);
      AWindow->SetProgressDeterminate(100);
    });
    const std::string remoteName = BuildDiagnosticRemoteName(platform::DateTime::NowLocal());
    // UploadFile returning false counts as cancelled: no report is sent and no message is shown.
    if (wasCancelled || !upload->UploadFile(remoteName, package)) {
      cancelled = true;
    } else {
      // Only a successful upload sends the short report that names the remote file.
      fServices.Client->SubmitBugReport(kProductId, VersionText(fVersion),
                                        "Debug package submitted: " + remoteName, "", "", "");
    }
  } catch (const EAbort&) {
    cancelled = true;
  } catch (const std::exception& e) {
    failure = e.what();
    if (fServices.Log) fServices.Log->WriteLineFmt("Submitting debug information failed: %s", e.what());
  } catch (...) {
    failure = "unknown error";
  }
  // The temporary files are removed on every path: success, cancel or error.
  RemoveQuietly(package);
  RemoveQuietly(logFile);
  // The window is freed on the main thread, and the work callback is reset so the upload service
  // no longer refers to the deleted window.
  platform::MainThread::Synchronize([&] {
    AWindow->EndShowModal();
    delete AWindow;
    if (upload) upload->SetOnWork({});
  });
  (void)cancelled;
  if (!failure.empty()) {
    // The user asked for this: one box says why it failed (a cancel says nothing).
    QPointer<TMainFormCommands> self(this);
    // Queue is used rather than Synchronize, so the thread does not wait on the box. The QPointer
    // drops the box if this object is gone.
    platform::MainThread::Queue([self, failure] {
      if (self) MessageBoxWarnOK("Lyrabox could not submit the debug information.\n\nDetails: " + failure);
    });
  }
}

// --- View Application Log ---

void TMainFormCommands::ViewLog() {
  const std::string file = platform::Temp::CreateTempFile(".txt");
  // A missing log service counts as an empty log, which gives the no-entries message.
  const bool saved = SaveText(file, fServices.Log ? fServices.Log->ExportLogContent() : std::string());
  if (saved && fs::exists(file))
    OpenWithDesktopOrSay(file, fServices.Log);
  else
    MessageBoxInfoOK("Lyrabox has not generated any log entries yet.");
}

// --- Problem report ---

void TMainFormCommands::HandleFullBugReport(const std::string& AReport) {
  // Report events can come from any thread; Synchronize shows the question on the main thread, and
  // OnBeforeProblemReport runs just before it.
  platform::MainThread::Synchronize([&] {
    if (OnBeforeProblemReport) OnBeforeProblemReport();
    const TModalResult answer = MessageBoxWarnYesNo(
        "An unexpected problem has occured.\r\n\r\n"
        "Please help us to improve Lyrabox by submitting information about this issue to Zentrin Development for analysis.*\r\n"
        "Submitting this information does not require you to close the program.\r\n\r\n"
        "Would you like to submit a problem report now? \r\n\r\n"
        "*Please note that the report does not contain any personal information.",
        mbYes);
    if (answer != mrYes) return;
    std::string folder, archive;
    try {
      folder = platform::Temp::CreateTempFolder("report");
      SaveText(folder + "BugReport.txt", AReport);
      archive = fServices.Log->ExportLogContentCompressed();
      const std::string body =
          FormatText("An unexpected error occured in %s (%s). The bug report is attached.", "Lyrabox",
                     VersionText(fVersion).c_str());
      fServices.Client->SubmitBugReport(kProductId, VersionText(fVersion), body, folder + "BugReport.txt", "",
                                        archive);
    } catch (const std::exception& e) {
      MessageBoxWarnOK(std::string("Lyrabox could not submit the problem report.\n\nDetails: ") + e.what());
    }
    // The compressed log's whole folder is removed, and so is the report folder, whether or not
    // the submit worked.
    if (!archive.empty()) RemoveQuietly(FolderOf(archive));
    RemoveQuietly(folder);
  });
}

// --- Debug log view ---

void TMainFormCommands::SetLogView(QPlainTextEdit* AMemo, QWidget* ASplitterHandle) {
  fLogView = AMemo;
  fLogSplitter = ASplitterHandle;
  if (fLogView) {
    fLogView->setReadOnly(true);
    // The view keeps at most kLogViewLines blocks, so the oldest lines drop off the top.
    fLogView->setMaximumBlockCount(kLogViewLines);
    fLogView->setVisible(fDebugViewerEnabled);
  }
  if (fLogSplitter) fLogSplitter->setVisible(fDebugViewerEnabled);
}

void TMainFormCommands::UpdateDebugViewerState(bool AEnabled) {
  // An unchanged state does nothing. Otherwise the view and the splitter handle are shown or
  // hidden together.
  if (AEnabled == fDebugViewerEnabled) return;
  fDebugViewerEnabled = AEnabled;
  if (fLogView) fLogView->setVisible(AEnabled);
  if (fLogSplitter) fLogSplitter->setVisible(AEnabled);
}

void TMainFormCommands::HandleLineWritten(const std::string& ALine) {
  // While the viewer is off, lines are dropped rather than buffered.
  if (!fDebugViewerEnabled) return;
  if (platform::MainThread::IsMainThread()) {
    DrainLogLines();  // lines of other threads came first
    AppendLine(ALine);
    return;
  }
  std::lock_guard lock(fPendingLock);
  fPendingLines.push_back(ALine);
  // Lines from other threads wait under fPendingLock, and only the newest kLogViewLines are kept:
  // at a limit of 1000, the 1001st line pushes out the oldest.
  if (fPendingLines.size() > static_cast<std::size_t>(kLogViewLines)) fPendingLines.pop_front();
  // fAppendQueued allows only one queued drain at a time; later lines are carried along with it.
  if (fAppendQueued) return;
  fAppendQueued = true;
  QPointer<TMainFormCommands> self(this);
  platform::MainThread::Queue([self] {
    if (self) self->DrainLogLines();
  });
}

void TMainFormCommands::DrainLogLines() {
  std::deque<std::string> lines;
  {
    std::lock_guard lock(fPendingLock);
    // Swapping under the lock and appending afterwards keeps the lock short. Resetting
    // fAppendQueued here lets the next line schedule a new drain.
    lines.swap(fPendingLines);
    fAppendQueued = false;
  }
  for (const std::string& line : lines) AppendLine(line);
}

void TMainFormCommands::AppendLine(const std::string& ALine) {
  if (!fLogView) return;
  fLogView->appendPlainText(QString::fromStdString(ALine));
  // Each appended line scrolls the view to the bottom.
  fLogView->verticalScrollBar()->setValue(fLogView->verticalScrollBar()->maximum());
}
