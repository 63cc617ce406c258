#pragma once
// The diagnostic log: stamps every line with the local time and the writing thread, announces
// it, and hands it to each writer in order. It also takes over the display of exception reports
// and writes them between the bug-report markers.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ExceptionReporter.h"
#include "foundation/IDebugLog.h"
#include "foundation/IDebugLogExporter.h"
#include "foundation/MultiCastEvents.h"
#include "foundation/TextWriter.h"

class TDebugLog final : public IDebugLog {
 public:
  // The log owns these writers.
  TDebugLog(std::vector<std::unique_ptr<TTextWriter>> AWriters, IDebugLogExporter* AExporter);
  // Writers owned elsewhere; they must outlive the log.
  TDebugLog(const std::vector<TTextWriter*>& AWriters, IDebugLogExporter* AExporter);
  TDebugLog(const TDebugLog&) = delete;
  TDebugLog& operator=(const TDebugLog&) = delete;
  ~TDebugLog() override;

  std::string ExportLogContent() override;
  std::string ExportLogContentCompressed() override;
  int32_t GetDebugLoggingLevel() override;
  TMultiCastEvent<std::string>& GetOnFullBugReportGenerated() override;
  TMultiCastEvent<std::string>& GetOnWriteLine() override;
  void SetDebugLoggingLevel(int32_t ALevel) override;
  void WriteCurrentStackTrace() noexcept override;
  void WriteException(const std::exception& E, bool AOmitSystemSections,
                      bool AOmitBugReportEvent) noexcept override;
  void WriteLine(const std::string& AText) noexcept override;

 private:
  // "[<yyyy-mm-dd hh:mm:ss:zzz>] [0x<thread>] <text>" for the current time and thread.
  static std::string FormatLine(const std::string& AText);
  // Writes AText as it stands: the program's own text of several lines (reports, stack traces).
  void WriteText(const std::string& AText) noexcept;
  void RegisterExceptionHook();
  void HandleExceptionAction(const TExceptionInfo& AInfo, TExceptionStage AStage, bool& AExecute,
                             bool& AContinue);

  // Declared first so they go last.
  TMultiCastEvent<std::string> fOnWriteLine;
  TMultiCastEvent<std::string> fOnFullBugReportGenerated;
  std::atomic<int32_t> fDebugLoggingLevel{0};
  std::vector<std::unique_ptr<TTextWriter>> fOwnedWriters;
  std::vector<TTextWriter*> fWriters;
  IDebugLogExporter* fExporter = nullptr;
  TExceptionReporter::THookHandle fExceptionHook = nullptr;
};
