#pragma once
// Small stand-ins for the services the model's classes talk to, shared by the test suites:
// a diagnostic log that keeps what it is told and a progress sink that counts.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/IDebugLog.h"
#include "foundation/LyProgress.h"

// Keeps every line and every exception message written to it.
class TRecordingDebugLog : public IDebugLog {
 public:
  std::string ExportLogContent() override { return {}; }
  std::string ExportLogContentCompressed() override { return {}; }
  int32_t GetDebugLoggingLevel() override { return fLevel; }
  TMultiCastEvent<std::string>& GetOnFullBugReportGenerated() override { return fOnBugReport; }
  TMultiCastEvent<std::string>& GetOnWriteLine() override { return fOnWriteLine; }
  void SetDebugLoggingLevel(int32_t ALevel) override { fLevel = ALevel; }
  void WriteCurrentStackTrace() noexcept override {}
  void WriteException(const std::exception& E, bool, bool) noexcept override {
    std::lock_guard lock(fSync);
    fExceptions.emplace_back(E.what());
  }
  void WriteLine(const std::string& AText) noexcept override {
    std::lock_guard lock(fSync);
    fLines.push_back(AText);
  }

  std::vector<std::string> Exceptions() {
    std::lock_guard lock(fSync);
    return fExceptions;
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(fSync);
    return fLines;
  }

 private:
  std::mutex fSync;
  std::vector<std::string> fExceptions;
  std::vector<std::string> fLines;
  int32_t fLevel = 0;
  TMultiCastEvent<std::string> fOnBugReport;
  TMultiCastEvent<std::string> fOnWriteLine;
};

// Counts steps, keeps the last maximum and answers Cancelled as the test says (from the Nth
// question on, when CancelAfterQuestions is set).
class TRecordingProgress : public ILyProgress {
 public:
  bool Cancelled() override {
    const int32_t asked = ++fQuestions;
    return fCancelled.load() || (fCancelAfter >= 0 && asked > fCancelAfter);
  }
  void SetCurrentTask(const std::string&) override {}
  void SetCurrentItem(const std::string&) override {}
  void SetCurrentItemEllipsis(TLyProgressEllipsisType) override {}
  void SetProgressIndeterminate() override {}
  void SetProgressDeterminate(int32_t AMax) override {
    fMax = AMax;
    ++fDeterminateCalls;
  }
  void SetProgressPosition(int32_t, int32_t) override {}
  void SetProgressPositionTask(int32_t, int32_t) override {}
  void SetTaskProgressVisible(bool) override {}
  void SetSupportsCancel(bool) override {}
  void StepProgress() override { ++fSteps; }
  void HideProgress() override {}

  void SetCancelled(bool ACancelled) { fCancelled = ACancelled; }
  // Cancelled answers false AQuestions times, then true.
  void CancelAfterQuestions(int32_t AQuestions) { fCancelAfter = AQuestions; }
  int32_t Max() const { return fMax; }
  int32_t Steps() const { return fSteps; }
  int32_t DeterminateCalls() const { return fDeterminateCalls; }

 private:
  std::atomic<bool> fCancelled{false};
  std::atomic<int32_t> fCancelAfter{-1};
  std::atomic<int32_t> fQuestions{0};
  std::atomic<int32_t> fMax{-1};
  std::atomic<int32_t> fSteps{0};
  std::atomic<int32_t> fDeterminateCalls{0};
};
