/*
 * Gathers attachment paths and a report body under one lock, packs the log's files and the
 * attachments into a zip, and sends it through the web service client. Prepare closes the log
 * while packing and puts the list of packed paths in place of the body's placeholder. Zips made
 * are remembered and deleted by the destructor. SendBugReport relays the client's events to the
 * manager's callbacks and ends a started submission even when the exchange fails.
 */
#include "checker/BugSubmission.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "foundation/IOUtils.h"
#include "platform/TextUtils.h"
#include "services/ZipFileBasedTelemetryPackBuilder.h"

namespace checker {

// Comparing lower-cased copies makes "A.log" and "a.log" one entry; the spelling inserted first is
// kept.
bool TBugSubmissionManager::TNoCase::operator()(const std::string& A, const std::string& B) const {
  return platform::Text::LowerCaseAscii(A) < platform::Text::LowerCaseAscii(B);
}

std::string ReplaceIgnoringCase(const std::string& AText, const std::string& APlaceholder,
                                const std::string& AReplacement) {
  const std::string lowerText = platform::Text::LowerCaseAscii(AText),
                    lowerPlaceholder = platform::Text::LowerCaseAscii(APlaceholder);
  std::string result;
  std::size_t from = 0;
  // Positions found in the lower-cased copy match AText, since ASCII lowering keeps every byte in
  // place; "x%%attachments%%y" becomes "x", the replacement, then "y".
  for (auto at = lowerText.find(lowerPlaceholder); at != std::string::npos;
       at = lowerText.find(lowerPlaceholder, from)) {
    result.append(AText, from, at - from);
    result += AReplacement;
    from = at + APlaceholder.size();
  }
  result.append(AText, from, std::string::npos);
  return result;
}

TBugSubmissionManager::TBugSubmissionManager(TDebugLog& ALog)
    : fLog(ALog),
      fBody(std::string("Bug report submission authorized by user.\r\nAdditional attachments:\r\n\r\n") +
            kAttachmentsPlaceholder) {}

TBugSubmissionManager::~TBugSubmissionManager() {
  for (const std::string& zip : fRecycleBin)
    DeleteFile(zip, TDebugLog::DeleteRetries, TDebugLog::DeleteDelayMs);
}

void TBugSubmissionManager::AddAttachment(const std::string& APath) {
  std::lock_guard<std::mutex> guard(fLock);
  fAttachments.insert(APath);
}

void TBugSubmissionManager::RemoveAttachment(const std::string& APath) {
  std::lock_guard<std::mutex> guard(fLock);
  fAttachments.erase(APath);
}

bool TBugSubmissionManager::AttachmentExists(const std::string& APath) const {
  std::lock_guard<std::mutex> guard(fLock);
  return fAttachments.count(APath) > 0;
}

std::string TBugSubmissionManager::Body() const {
  std::lock_guard<std::mutex> guard(fLock);
  return fBody;
}

void TBugSubmissionManager::SetBody(const std::string& ABody) {
  std::lock_guard<std::mutex> guard(fLock);
  fBody = ABody;
}

TBugSubmissionManager::TPrepared TBugSubmissionManager::Prepare() {
  TPrepared prepared;
  const std::string body = Body();
  std::vector<std::string> files{fLog.FileName()};
  std::error_code error;
  // The error_code overload does not throw; an error reads as the file being absent, so the file
  // is simply not packed.
  if (std::filesystem::exists(fLog.ArchiveFileName(), error)) files.push_back(fLog.ArchiveFileName());
  if (std::filesystem::exists(fLog.BugReportsFileName(), error)) files.push_back(fLog.BugReportsFileName());
  {
    std::lock_guard<std::mutex> guard(fLock);
    files.insert(files.end(), fAttachments.begin(), fAttachments.end());
  }
  std::string text;
  for (const std::string& file : files) text += file + "\r\n";
  // The log is closed while packing and reopened afterwards, whether the build succeeds or throws
  // a std::exception.
  fLog.CloseFile();
  try {
    // Made exclusively, under a new name, in the program's private temporary folder.
    prepared.ZipFile = TZipFileBasedTelemetryPackBuilder().BuildTelemetryPack(files);
    // Only a zip that was actually built is recorded for deletion.
    fRecycleBin.push_back(prepared.ZipFile);
  } catch (const std::exception&) {
    prepared.ZipFile.clear();
  }
  fLog.ReopenFile();
  // With no zip, the body says no attachments were sent instead of listing files that never went.
  if (prepared.ZipFile.empty() || text.empty()) text = "No additional attachments.";
  prepared.Body = ReplaceIgnoringCase(body, kAttachmentsPlaceholder, text);
  return prepared;
}

bool TBugSubmissionManager::SendBugReport(const std::string& ABugReportFile,
                                          const std::string& AScreenshotFile,
                                          const TZTLWebServiceClientWrapper::TSettingsSource& ASettings) {
  const TPrepared prepared = Prepare();
  TZTLWebServiceClientWrapper client(ASettings);
  // These record which client events fired, so TEnd can tell a start that had no end.
  bool before = false, after = false;
  client.OnBeforeWebServiceCall = [&](void*) {
    before = true;
    if (OnBeforeSubmit) OnBeforeSubmit();
  };
  client.OnProgress = [&](void*, TWebServiceDataDirection, std::int32_t ADone, std::int32_t ATotal) {
    if (OnSubmitProgress) OnSubmitProgress(ADone, ATotal);
  };
  client.OnAfterWebServiceCall = [&](void*) {
    after = true;
    if (OnAfterSubmit) OnAfterSubmit();
  };
  // The client tells of the end only when the service answered; a failed exchange must end what
  // its start began all the same.
  struct TEnd {
    TBugSubmissionManager& Manager;
    const bool& Before;
    const bool& After;
    ~TEnd() {
      try {
        // Runs however SendBugReport leaves, after the call and before the client is destroyed;
        // its exceptions are swallowed so a destructor never throws during unwinding.
        if (Before && !After && Manager.OnAfterSubmit) Manager.OnAfterSubmit();
      } catch (...) {
      }
    }
  } end{*this, before, after};
  return client.SubmitBugReport(fLog.ProductID(), fLog.ProductVersion(), prepared.Body, ABugReportFile,
                                AScreenshotFile, prepared.ZipFile);
}

}  // namespace checker
