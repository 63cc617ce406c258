#pragma once
// The main window's commands that run background work or read the diagnostic log: the update
// check (after start-up and from the Help menu) with the package download window, the problem
// report after an unexpected error, "Submit Debug Information", "View Application Log" and the
// debug log view at the bottom of the window. The main window owns one object of this class and
// forwards its menu actions and messages to it.

#include <QObject>
#include <QPointer>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/BuildNumbers.h"
#include "foundation/IDebugLog.h"
#include "services/ICloudUploadService.h"
#include "services/IZtlWebServiceClient.h"
#include "services/ZtlProductUpdater.h"

class QPlainTextEdit;
class QWidget;
class TLyDevice;
class TForm_UpdateDownloadProgress;

class TMainFormCommands : public QObject {
  Q_OBJECT
 public:
  static constexpr int32_t kProductId = 13;
  static constexpr uint32_t kMinimumPackageSize = 5242880;
  static constexpr int kLogViewLines = 1500;

  struct TServices {
    std::shared_ptr<IDebugLog> Log;
    std::shared_ptr<IZtlProductUpdater> Updater;
    std::shared_ptr<IZtlWebServiceClient> Client;
    std::shared_ptr<ICloudUploadService> Upload;
  };

  // AMainForm owns the download window; AVersion is the running program's version.
  TMainFormCommands(QWidget* AMainForm, TServices AServices, TBuildNumbers AVersion);
  ~TMainFormCommands() override;

  // Update check: automatic (after start-up: silent unless an update is there) or from the menu.
  void DoCheckForUpdates(bool AAutomaticCheck);
  // "Submit Debug Information" for the device selected in the tree (none: an information box).
  // With AAskFirst the user is asked first (No is the default); a caller that has asked already
  // passes false. The device is retained until the upload has ended.
  void SubmitDebugInfo(TLyDevice* ADevice, bool AAskFirst = true);
  // "View Application Log".
  void ViewLog();
  // The log's full-bug-report event (any thread).
  void HandleFullBugReport(const std::string& AReport);
  // Run on the main thread before the problem-report question (the window ends its splash).
  std::function<void()> OnBeforeProblemReport;

  // The debug log view: the memo (and the splitter handle shown with it) belong to the window.
  void SetLogView(QPlainTextEdit* AMemo, QWidget* ASplitterHandle);
  void UpdateDebugViewerState(bool AEnabled);
  bool DebugViewerEnabled() const { return fDebugViewerEnabled; }

  // True while a diagnostic upload runs (tests, and the window's close).
  bool UploadRunning() const { return fUploadThread.joinable() && !fUploadDone; }
  // Joins a finished or running upload, keeping main-thread calls running.
  void WaitForUpload();

  // Emitted once an update check's finish step has run (its box answered, a download ended).
  Q_SIGNAL void UpdateCheckFinished();

 private:
  void HandleLineWritten(const std::string& ALine);
  void DrainLogLines();
  void AppendLine(const std::string& ALine);
  void FinishCheck(bool AAutomatic, class TForm_GenericProgress* AWindow, TUpdateResult AResult,
                   const std::string& AUrl, const std::string& ADetails, bool ANotConfigured = false);
  void RunUpload(TLyDevice* ADevice, class TForm_GenericProgress* AWindow);

  QWidget* fMainForm;
  TServices fServices;
  TBuildNumbers fVersion;

  TUpdaterNotifyEvent::THandle fBeforeDownload = nullptr;
  TUpdaterNotifyEvent::THandle fAfterDownload = nullptr;
  TMultiCastDownloadUpdateProgressEvent::THandle fDownloadProgress = nullptr;
  TMultiCastEvent<std::string>::THandle fBugReportHandle = nullptr;
  TMultiCastEvent<std::string>::THandle fLineWrittenHandle = nullptr;
  QPointer<TForm_UpdateDownloadProgress> fUpdateDownloadProgress;

  std::thread fUploadThread;
  std::atomic<bool> fUploadDone{true};

  // Debug view: lines from other threads wait here (at most kLogViewLines, the oldest dropped)
  // for the one queued append; a logging thread never waits for the main thread.
  QPointer<QPlainTextEdit> fLogView;
  QPointer<QWidget> fLogSplitter;
  std::atomic<bool> fDebugViewerEnabled{false};
  std::mutex fPendingLock;
  std::deque<std::string> fPendingLines;
  bool fAppendQueued = false;
};
