#pragma once
// The checker's own log: a UTF-16LE text file with byte-order mark and CR LF line ends, kept
// below a size by one archive generation ("archive_" + its name).

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/BasicExceptions.h"
#include "foundation/BuildNumbers.h"

namespace checker {

class TBugSubmissionManager;

// The window shown while a bug report is being sent: status lines over a progress bar. The program
// supplies it, as the log has no widgets of its own; it may be used from any thread.
class ISubmissionProgressWindow {
 public:
  virtual ~ISubmissionProgressWindow() = default;
  virtual int AddStatusItem(const std::string& AText) = 0;
  virtual void SetStatusItemDone(int AIndex, bool ADone) = 0;
  virtual void UpdateProgress(int ADone, int ATotal) = 0;
};

enum TErrorOption : unsigned {
  eoSilent = 1,
  eoAutoSendBugReport = 2,
  eoNoAttachments = 4,
  eoIgnoreVersion = 8
};
using TErrorOptions = unsigned;

class TDebugLog {
 public:
  // Raises std::system_error when the folder or the file cannot be created.
  TDebugLog(const std::string& AFolder, const std::string& AProductName, const std::string& AStartContext,
            std::uint32_t AMaxSize, std::int32_t AProductID);
  ~TDebugLog();
  TDebugLog(const TDebugLog&) = delete;
  TDebugLog& operator=(const TDebugLog&) = delete;

  void LogMessage(const std::string& AMessage, const std::string& AContext);
  // Shows (or, with eoSilent, only passes over) the exception being handled; without one, writes
  // "LogError called without an exception".
  void HandleException(TErrorOptions AOptions);
  // The box for errors that are not silent; the program sets it (none: nothing is shown).
  std::function<void(const std::string& ACaption, const std::string& AText)> ShowMessageBox;
  // Makes the top-most, parentless progress window of a submission, already showing; the program
  // sets it (none: a submission shows no window).
  std::function<std::unique_ptr<ISubmissionProgressWindow>()> CreateSubmissionProgress;

  // The log's own manager, whose submissions show their progress in the window above.
  TBugSubmissionManager& BugSubmissionManager() { return *fManager; }

  const std::string& FileName() const { return fFileName; }
  std::string ArchiveFileName() const;
  const std::string& BugReportsFileName() const { return fBugReportsFileName; }
  std::int32_t ProductID() const { return fProductID; }
  const std::string& ProductVersion() const { return fProductVersion; }  // "%d.%d.%d.%d"
  // The version the web service publishes for the product, asked at creation (zero otherwise).
  const TBuildNumbers& CurrentProductVersion() const { return fCurrentProductVersion; }
  // The file is closed while others read it whole (an attachment zip) and opened again after.
  void CloseFile();
  void ReopenFile();

  // How a file in the way is deleted: attempts and the pause between them.
  static inline int DeleteRetries = 10;
  static inline int DeleteDelayMs = 1000;

 private:
  void SubmissionStarting();
  void SubmissionProgress(int ADone, int ATotal);
  void SubmissionEnded();
  void LoadCurrentProductVersion();
  void Open();
  void WriteLine(const std::string& AText);
  void ShowErrorBox(TErrorOptions AOptions, const std::string& AClassName, const std::string& AMessage);

  std::string fFileName;
  std::string fBugReportsFileName;
  std::string fProductName;
  std::uint32_t fMaxSize;
  std::int32_t fProductID;
  std::string fProductVersion;
  TBuildNumbers fCurrentProductVersion;
  std::uint64_t fMainThread;
  std::FILE* fFile = nullptr;
  std::mutex fLock;
  std::unique_ptr<TBugSubmissionManager> fManager;
  std::unique_ptr<ISubmissionProgressWindow> fSubmissionProgress;
  bool fSubmissionItemAdded = false;
};

// The process-wide log; every routine does nothing while there is none.
void InitDebugLog(const std::string& AFolder, const std::string& AProductName,
                  const std::string& AStartContext, std::uint32_t AMaxSize, std::int32_t AProductID);
void FreeDebugLog();
TDebugLog* GetDebugLog();
void LogMessage(const std::string& AMessage, const std::string& AContext);
void LogMethodMessage(const std::string& AMessage, const std::string& AClassName,
                      const std::string& AMethodName);
// The same with a printf-style message; the context comes first, as variable arguments end the list.
void LogMessageFmt(const std::string& AContext, const char* AFormat, ...)
    __attribute__((format(printf, 2, 3)));
void LogMethodMessageFmt(const std::string& AClassName, const std::string& AMethodName, const char* AFormat,
                         ...) __attribute__((format(printf, 3, 4)));
void LogMethodError(const std::string& AMessage, TErrorOptions AOptions, const std::string& AMethodName,
                    const std::string& AClassName);

using ::ExceptionClassName;

}  // namespace checker
