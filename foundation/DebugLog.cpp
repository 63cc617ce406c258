#include "foundation/DebugLog.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/TextUtils.h"

namespace {

constexpr const char* kBeginBugReport = "*******BEGIN BUG REPORT*******";
constexpr const char* kEndBugReport = "*******END BUG REPORT*******";

// How WriteException wants the report it is running: per thread, so reports on other threads
// keep their full form.
thread_local bool tOmitSystemSections = false;
thread_local bool tOmitBugReportEvent = false;

std::string FormatTimestamp() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  const int millis =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d:%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
  return buffer;
}

}  // namespace

TDebugLog::TDebugLog(std::vector<std::unique_ptr<TTextWriter>> AWriters, IDebugLogExporter* AExporter)
    : fOwnedWriters(std::move(AWriters)), fExporter(AExporter) {
  for (const auto& writer : fOwnedWriters) fWriters.push_back(writer.get());
  RegisterExceptionHook();
}

TDebugLog::TDebugLog(const std::vector<TTextWriter*>& AWriters, IDebugLogExporter* AExporter)
    : fWriters(AWriters), fExporter(AExporter) {
  RegisterExceptionHook();
}

TDebugLog::~TDebugLog() {
  // Waits for a report still being written on another thread.
  TExceptionReporter::UnregisterHook(fExceptionHook);
  fExporter = nullptr;
  fWriters.clear();
  fOwnedWriters.clear();
}

void TDebugLog::RegisterExceptionHook() {
  fExceptionHook = TExceptionReporter::RegisterHook(
      [this](const TExceptionInfo& AInfo, TExceptionStage AStage, bool& AExecute, bool& AContinue) {
        HandleExceptionAction(AInfo, AStage, AExecute, AContinue);
      });
}

std::string TDebugLog::FormatLine(const std::string& AText) {
  char prefix[96];
  std::snprintf(prefix, sizeof(prefix), "[%s] [0x%llx] ", FormatTimestamp().c_str(),
                static_cast<unsigned long long>(::gettid()));
  return prefix + AText;
}

std::string TDebugLog::ExportLogContent() {
  return fExporter ? fExporter->ExportLogContent() : std::string();
}

std::string TDebugLog::ExportLogContentCompressed() {
  return fExporter ? fExporter->ExportLogContentCompressed() : std::string();
}

int32_t TDebugLog::GetDebugLoggingLevel() { return fDebugLoggingLevel.load(); }

void TDebugLog::SetDebugLoggingLevel(int32_t ALevel) { fDebugLoggingLevel.store(ALevel); }

TMultiCastEvent<std::string>& TDebugLog::GetOnFullBugReportGenerated() { return fOnFullBugReportGenerated; }

TMultiCastEvent<std::string>& TDebugLog::GetOnWriteLine() { return fOnWriteLine; }

void TDebugLog::WriteLine(const std::string& AText) noexcept {
  try {
    // A line break in a device's or a file's name must not start a line of its own.
    WriteText(platform::Text::EscapeControlCharacters(AText));
  } catch (...) {
    // Out of memory while escaping: the line is lost, the caller goes on.
  }
}

void TDebugLog::WriteText(const std::string& AText) noexcept {
  try {
    const std::string line = FormatLine(AText);
    try {
      fOnWriteLine.Invoke(static_cast<IDebugLog*>(this), line);
    } catch (...) {
      // A failing subscriber must neither fail the caller nor keep the line from the files.
    }
    for (TTextWriter* writer : fWriters) {
      try {
        writer->WriteLine(line);
      } catch (...) {
        // One writer that cannot write (disk full, file gone) leaves the others writing.
      }
    }
  } catch (...) {
    // Out of memory while formatting: the line is lost, the caller goes on.
  }
}

void TDebugLog::WriteCurrentStackTrace() noexcept {
  try {
    WriteText(TExceptionReporter::GetCurrentCallStackText());
  } catch (...) {
  }
}

void TDebugLog::WriteException(const std::exception& E, bool AOmitSystemSections,
                               bool AOmitBugReportEvent) noexcept {
  struct TFlagScope {
    bool fOmitSystemSections = tOmitSystemSections;
    bool fOmitBugReportEvent = tOmitBugReportEvent;
    ~TFlagScope() {
      tOmitSystemSections = fOmitSystemSections;
      tOmitBugReportEvent = fOmitBugReportEvent;
    }
  } restore;
  tOmitSystemSections = AOmitSystemSections;
  tOmitBugReportEvent = AOmitBugReportEvent;
  try {
    TExceptionReporter::ProcessException(E);
  } catch (...) {
    // Called from exception handlers: reporting must not raise again.
  }
}

void TDebugLog::HandleExceptionAction(const TExceptionInfo& AInfo, TExceptionStage AStage, bool& AExecute,
                                      bool& AContinue) {
  if (AStage != TExceptionStage::esDisplay) return;
  // The log is where reports go: nothing is shown and the reporter stops here.
  AExecute = false;
  AContinue = false;
  const std::string report = TExceptionReporter::BuildReportText(AInfo, tOmitSystemSections);
  WriteText(kBeginBugReport);
  WriteText(report);
  WriteText(kEndBugReport);
  if (tOmitBugReportEvent) return;
  try {
    fOnFullBugReportGenerated.Invoke(static_cast<IDebugLog*>(this), report);
  } catch (...) {
    // A failing bug-report subscriber must not turn into another report.
  }
}
