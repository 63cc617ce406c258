/*
 * Keeps one process-wide TDebugLog that appends UTF-16LE lines to a file marked with a byte-order
 * mark. Each line carries a UTC timestamp, a context, and the thread when it is not the one that
 * made the log. The constructor opens or replaces the file, writes a header and asks the web
 * service for the product's published version. Each write checks the size and moves a full file to
 * its archive name. Writes go through fLock, taken by the public members and held by their callers
 * around WriteLine. The free functions forward to the global log and do nothing before
 * InitDebugLog or after FreeDebugLog.
 */
#include "checker/DebugLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "checker/BugSubmission.h"
#include "checker/WebServiceClient.h"
#include "foundation/BasicExceptions.h"
#include "foundation/BuildNumbers.h"
#include "foundation/IOUtils.h"
#include "platform/SpecialFolders.h"
#include "platform/TextUtils.h"

namespace checker {

namespace {

// Owned here; InitDebugLog replaces it and FreeDebugLog empties it, so GetDebugLog may return
// null.
std::unique_ptr<TDebugLog> gLog;

// Formats the current time in UTC as "YYYY-MM-DD HH:MM:SS:mmm", with the milliseconds after a
// colon: a time 12.345 s past a whole minute ends in ":12:345".
std::string UtcTimestamp() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  const int millis =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d:%03d", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return buffer;
}

// Lower-case hexadecimal with a 0x prefix: 255 gives "0xff".
std::string Hex(std::uint64_t AValue) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "0x%llx", static_cast<unsigned long long>(AValue));
  return buffer;
}

// A tracer is attached when the TracerPid field of /proc/self/status is not 0; an unreadable file
// or a missing field counts as none.
bool DebuggerPresent() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10)) != 0;
  }
  return false;
}

}  // namespace

TDebugLog::TDebugLog(const std::string& AFolder, const std::string& AProductName,
                     const std::string& AStartContext, std::uint32_t AMaxSize, std::int32_t AProductID)
    : fFileName(platform::Folders::IncludeTrailingPathDelimiter(AFolder) + AProductName + ".log"),
      fBugReportsFileName(platform::Folders::IncludeTrailingPathDelimiter(AFolder) + AProductName +
                          "_BugReports.txt"),
      fProductName(AProductName),
      fMaxSize(AMaxSize),
      fProductID(AProductID),
      fMainThread(static_cast<std::uint64_t>(::gettid())) {
  // Open creates the folder and the file, writes the mark into an empty file, and raises when it
  // cannot.
  Open();
  // A file that does not start with the mark is from somewhere else: start a new one.
  char mark[2] = {};
  // Reading needs the position at the start, as a+ leaves it at the end; the seek back to the end
  // puts a positioning call between this read and the writes that follow.
  std::fseek(fFile, 0, SEEK_SET);
  const bool marked = std::fread(mark, 1, 2, fFile) == 2 && mark[0] == '\xFF' && mark[1] == '\xFE';
  std::fseek(fFile, 0, SEEK_END);
  // Once deleted and opened again the file is empty, so Open writes the mark into it.
  if (!marked) {
    std::fclose(fFile);
    fFile = nullptr;
    DeleteFile(fFileName, DeleteRetries, DeleteDelayMs);
    Open();
  }
  // WriteLine expects the lock held, and LoadCurrentProductVersion writes through WriteLine for
  // that reason: LogMessage would take this non-recursive lock a second time.
  std::lock_guard<std::mutex> guard(fLock);
  const TBuildNumbers version = GetVersionNumbers(platform::Folders::GetProgramPath(), true);
  fProductVersion = version.ToStr();
  WriteLine("Begin logger initialization...");
  WriteLine("Initializing thread ID = " + Hex(fMainThread) + " - Context: " + AStartContext);
  WriteLine("Executable: " + platform::Folders::GetProgramPath());
  WriteLine("Version: " + version.ToStr());
  WriteLine("Maximum filesize set to " + std::to_string(fMaxSize) + " bytes");
  LoadCurrentProductVersion();
  WriteLine("ME not enabled");
  WriteLine("EL not enabled");
  WriteLine("End logger initialization");
  // The callbacks capture this, so the manager must not outlive the log; the destructor releases
  // it first.
  fManager = std::make_unique<TBugSubmissionManager>(*this);
  fManager->OnBeforeSubmit = [this] { SubmissionStarting(); };
  fManager->OnSubmitProgress = [this](int ADone, int ATotal) { SubmissionProgress(ADone, ATotal); };
  fManager->OnAfterSubmit = [this] { SubmissionEnded(); };
}

// The window goes before the manager whose callbacks fill it, and the file is closed last.
TDebugLog::~TDebugLog() {
  fSubmissionProgress.reset();
  fManager.reset();
  if (fFile) std::fclose(fFile);
}

void TDebugLog::LoadCurrentProductVersion() {
  // Only products with an identifier above 0 are known to the service; the checker has none.
  if (fProductID <= 0) return;
  // A failed request is written to the log and leaves the version at zero; each field is narrowed
  // to 16 bits, so a value above 65535 wraps.
  try {
    TZTLWebServiceClientWrapper client;
    TZTLWebServiceProductArray products;
    client.GetProductVersions(products);
    for (const TZTLWebServiceProduct& product : products) {
      if (product.ProductID != fProductID) continue;
      fCurrentProductVersion.Major = static_cast<std::uint16_t>(product.MajorVersion);
      fCurrentProductVersion.Minor = static_cast<std::uint16_t>(product.MinorVersion);
      fCurrentProductVersion.Release = static_cast<std::uint16_t>(product.Release);
      fCurrentProductVersion.Build = static_cast<std::uint16_t>(product.Build);
      break;
    }
  } catch (const std::exception& error) {
    WriteLine("Failed to load current product version - " + ExceptionClassName(error) + ":" + error.what());
  }
}

// A new submission drops any window left from the last one; with no CreateSubmissionProgress it
// runs without a window.
void TDebugLog::SubmissionStarting() {
  fSubmissionProgress.reset();
  fSubmissionItemAdded = false;
  if (CreateSubmissionProgress) fSubmissionProgress = CreateSubmissionProgress();
}

void TDebugLog::SubmissionProgress(int ADone, int ATotal) {
  if (!fSubmissionProgress) return;
  // The status line is added at the first progress report and marked done, as item 0, once ADone
  // reaches ATotal; without a window every report is ignored.
  if (!fSubmissionItemAdded) {
    fSubmissionProgress->AddStatusItem("Communicating with ZTL Datacenter");
    fSubmissionItemAdded = true;
  }
  fSubmissionProgress->UpdateProgress(ADone, ATotal);
  if (ADone == ATotal) fSubmissionProgress->SetStatusItemDone(0, true);
}

void TDebugLog::SubmissionEnded() { fSubmissionProgress.reset(); }

void TDebugLog::CloseFile() {
  std::lock_guard<std::mutex> guard(fLock);
  if (fFile) std::fclose(fFile);
  fFile = nullptr;
}

// Opens only when the file is closed, so a second call changes nothing; WriteLine also opens a
// closed file on its own.
void TDebugLog::ReopenFile() {
  std::lock_guard<std::mutex> guard(fLock);
  if (!fFile) Open();
}

// The archive lies beside the log: "/logs/X.log" gives "/logs/archive_X.log". With no slash, npos
// + 1 wraps to 0 and the whole name is prefixed.
std::string TDebugLog::ArchiveFileName() const {
  const auto slash = fFileName.rfind('/');
  return fFileName.substr(0, slash + 1) + "archive_" + fFileName.substr(slash + 1);
}

// Leaves fFile open for appending, or raises std::system_error naming the path when the folder or
// file cannot be made.
void TDebugLog::Open() {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(fFileName).parent_path(), error);
  if (error) throw std::system_error(error, fFileName);
  fFile = std::fopen(fFileName.c_str(), "a+b");
  if (!fFile) throw std::system_error(errno, std::generic_category(), fFileName);
  std::fseek(fFile, 0, SEEK_END);
  // Only a new, empty file gets the mark; the flush makes it visible to the constructor's read.
  if (std::ftell(fFile) == 0) {
    std::fwrite("\xFF\xFE", 1, 2, fFile);
    std::fflush(fFile);
  }
}

// The caller holds fLock. A line that cannot get an open file is dropped.
void TDebugLog::WriteLine(const std::string& AText) {
  if (!fFile) {
    try {
      Open();
    } catch (const std::exception&) {
      return;
    }
  }
  std::fseek(fFile, 0, SEEK_END);
  // The size is taken before writing, so the line that finds the file full still goes into it, and
  // the file may pass fMaxSize by one line. With a limit of 1000 and 1000 bytes present, the line
  // is appended, the file is renamed to the archive, and a new file holding only the mark is
  // started.
  const bool full = std::ftell(fFile) >= static_cast<long>(fMaxSize);
  const std::string bytes = platform::Text::Utf8ToUtf16LEBytes(AText + "\r\n");
  std::fwrite(bytes.data(), 1, bytes.size(), fFile);
  std::fflush(fFile);
  if (!full) return;
  // The old archive is deleted first so the rename can take its name; a failed reopen is ignored,
  // and the next WriteLine tries again.
  std::fclose(fFile);
  fFile = nullptr;
  DeleteFile(ArchiveFileName(), DeleteRetries, DeleteDelayMs);
  std::rename(fFileName.c_str(), ArchiveFileName().c_str());
  try {
    Open();
  } catch (const std::exception&) {
  }
}

// Builds "[time] [thread] [context] message", with the thread part only off the creating thread.
// The line is built before the lock is taken, so only the write is serialized.
void TDebugLog::LogMessage(const std::string& AMessage, const std::string& AContext) {
  const auto thread = static_cast<std::uint64_t>(::gettid());
  std::string line = "[" + UtcTimestamp() + "] ";
  if (thread != fMainThread) line += "[" + Hex(thread) + "] ";
  line += "[" + AContext + "] " + AMessage;
  std::lock_guard<std::mutex> guard(fLock);
  WriteLine(line);
}

// Must run inside a catch block to see the exception: rethrowing it recovers the class name and
// message of a std::exception, or "unknown exception" for anything else.
void TDebugLog::HandleException(TErrorOptions AOptions) {
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      ShowErrorBox(AOptions, ExceptionClassName(error), error.what());
    } catch (...) {
      ShowErrorBox(AOptions, "Exception", "unknown exception");
    }
    return;
  }
  // Without an exception, an attached debugger gets the box; otherwise the note goes only to the
  // log.
  if (DebuggerPresent()) {
    ShowErrorBox(AOptions, "Exception", "LogError called without an exception");
    return;
  }
  LogMessage("LogError called without an exception", "TDebugLog.HandleException");
}

void TDebugLog::ShowErrorBox(TErrorOptions AOptions, const std::string& AClassName,
                             const std::string& AMessage) {
  // eoSilent is the only option looked at here.
  if ((AOptions & eoSilent) || !ShowMessageBox) return;
  ShowMessageBox(fProductName + " Error",
                 "An unexpected error has occured:\r\n\r\n" + AClassName + " : " + AMessage +
                     "\r\n\r\nIf this continues, please contact ZTL technical support.");
}

// The new log is built before the old one is released, so a constructor that raises leaves the
// previous log in place.
void InitDebugLog(const std::string& AFolder, const std::string& AProductName,
                  const std::string& AStartContext, std::uint32_t AMaxSize, std::int32_t AProductID) {
  gLog = std::make_unique<TDebugLog>(AFolder, AProductName, AStartContext, AMaxSize, AProductID);
}

void FreeDebugLog() { gLog.reset(); }

TDebugLog* GetDebugLog() { return gLog.get(); }

void LogMessage(const std::string& AMessage, const std::string& AContext) {
  if (gLog) gLog->LogMessage(AMessage, AContext);
}

void LogMethodMessage(const std::string& AMessage, const std::string& AClassName,
                      const std::string& AMethodName) {
  LogMessage(AMessage, AClassName + "." + AMethodName);
}

void LogMessageFmt(const std::string& AContext, const char* AFormat, ...) {
  if (!gLog) return;
  va_list args;
  va_start(args, AFormat);
  const std::string message = FormatTextV(AFormat, args);
  va_end(args);
  gLog->LogMessage(message, AContext);
}

void LogMethodMessageFmt(const std::string& AClassName, const std::string& AMethodName, const char* AFormat,
                         ...) {
  if (!gLog) return;
  va_list args;
  va_start(args, AFormat);
  const std::string message = FormatTextV(AFormat, args);
  va_end(args);
  gLog->LogMessage(message, AClassName + "." + AMethodName);
}

// The method name comes before the class name here, unlike in LogMethodMessage. The message is
// logged first, then HandleException shows the exception being handled, so this call belongs in a
// catch block.
void LogMethodError(const std::string& AMessage, TErrorOptions AOptions, const std::string& AMethodName,
                    const std::string& AClassName) {
  if (!gLog) return;
  gLog->LogMessage(AMessage, AClassName + "." + AMethodName);
  gLog->HandleException(AOptions);
}

}  // namespace checker
