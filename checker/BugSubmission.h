#pragma once
// Sending a bug report with the log files and further attachments packed into one zip file.

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "checker/DebugLog.h"
#include "checker/WebServiceClient.h"

namespace checker {

inline constexpr const char* kAttachmentsPlaceholder = "%%ATTACHMENTS%%";

class TBugSubmissionManager {
 public:
  explicit TBugSubmissionManager(TDebugLog& ALog);
  // Deletes the zip files it made.
  ~TBugSubmissionManager();
  TBugSubmissionManager(const TBugSubmissionManager&) = delete;
  TBugSubmissionManager& operator=(const TBugSubmissionManager&) = delete;

  // Attachments: sorted, duplicates (ignoring case) kept once.
  void AddAttachment(const std::string& APath);
  void RemoveAttachment(const std::string& APath);
  bool AttachmentExists(const std::string& APath) const;
  std::string Body() const;
  void SetBody(const std::string& ABody);

  struct TPrepared {
    std::string ZipFile;  // empty when no zip could be made
    std::string Body;     // the placeholder replaced by the packed files' paths
  };
  // Packs the log, its archive and bug-reports file when they exist, then the attachments.
  TPrepared Prepare();
  // Prepares and sends; answers the service's result.
  bool SendBugReport(
      const std::string& ABugReportFile, const std::string& AScreenshotFile,
      const TZTLWebServiceClientWrapper::TSettingsSource& ASettings = &ReadCheckerServiceSettings);

  // Raised on the sending thread around the report's exchange with the service: before it, with
  // the bytes sent and received (done, total), and after it -- also when it failed, so a window
  // opened before is always closed.
  std::function<void()> OnBeforeSubmit;
  std::function<void(int ADone, int ATotal)> OnSubmitProgress;
  std::function<void()> OnAfterSubmit;

 private:
  struct TNoCase {
    bool operator()(const std::string& A, const std::string& B) const;
  };
  TDebugLog& fLog;
  mutable std::mutex fLock;
  std::string fBody;
  std::set<std::string, TNoCase> fAttachments;
  std::vector<std::string> fRecycleBin;
};

// Replaces every APlaceholder in AText, ignoring A-Z case; the replacement is inserted as it is.
std::string ReplaceIgnoringCase(const std::string& AText, const std::string& APlaceholder,
                                const std::string& AReplacement);

}  // namespace checker
