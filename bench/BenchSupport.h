#pragma once
// Set-up the benchmark programs share: a log that keeps nothing (so logging costs no memory or
// disk in a timed run) but counts the exceptions it is handed.

#include <cstdint>
#include <exception>
#include <string>

#include "foundation/UnitCode_IDebugLog.h"

class TLyBenchNullLog : public IDebugLog {
 public:
  std::string ExportLogContent() override { return {}; }
  std::string ExportLogContentCompressed() override { return {}; }
  int32_t GetDebugLoggingLevel() override { return 0; }
  TMultiCastEvent<std::string>& GetOnFullBugReportGenerated() override { return fEvent; }
  TMultiCastEvent<std::string>& GetOnWriteLine() override { return fEvent; }
  void SetDebugLoggingLevel(int32_t) override {}
  void WriteCurrentStackTrace() noexcept override {}
  void WriteException(const std::exception&, bool, bool) noexcept override { ++Exceptions; }
  void WriteLine(const std::string&) noexcept override {}
  int Exceptions = 0;

 private:
  TMultiCastEvent<std::string> fEvent;
};
