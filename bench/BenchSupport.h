#pragma once
// Set-up the benchmark programs share: a size taken from the environment, and a log that keeps
// nothing (so logging costs no memory or disk in a timed run) but counts the exceptions it is
// handed.

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "foundation/IDebugLog.h"

// A smoke run (LY_BENCH_SMOKE set; the tests run every benchmark so): each benchmark once, at its
// smallest size, only to see that it runs to its end. It times nothing.
inline bool LyBenchSmoke() {
  const char* value = std::getenv("LY_BENCH_SMOKE");
  return value && *value;
}

// AFull, or ASmoke in a smoke run: a size that keeps the smoke run short where even a
// benchmark's smallest size takes long.
inline int LyBenchSmokeOr(int AFull, int ASmoke) { return LyBenchSmoke() ? ASmoke : AFull; }

// A benchmark's own number of iterations, or one in a smoke run.
inline int LyBenchIterations(int AIterations) { return LyBenchSmokeOr(AIterations, 1); }

// The positive whole number in the environment variable AName, else ADefault.
inline int LyBenchSizeFromEnvironment(const char* AName, int ADefault) {
  const char* value = std::getenv(AName);
  return value && std::atoi(value) > 0 ? std::atoi(value) : ADefault;
}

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
