#pragma once
// The progress sink of long operations, and its do-nothing form.
//
// Sinks are called from whatever thread does the work; a sink that shows a window hands each
// call to the main thread itself. The operation polls Cancelled and stops once it is true.

#include <cstdint>
#include <string>

// How an over-long item line is shortened: at its end, or in the middle of a path.
enum TLyProgressEllipsisType { etEnd, etPath };

class ILyProgress {
 public:
  virtual ~ILyProgress() = default;
  virtual bool Cancelled() = 0;
  // First status line: what is being done.
  virtual void SetCurrentTask(const std::string& AText) = 0;
  // Second status line: which item.
  virtual void SetCurrentItem(const std::string& AText) = 0;
  virtual void SetCurrentItemEllipsis(TLyProgressEllipsisType AEllipsis) = 0;
  // The overall bar shows activity without a measure.
  virtual void SetProgressIndeterminate() = 0;
  // The overall bar becomes measured, maximum AMax, position 0.
  virtual void SetProgressDeterminate(int32_t AMax) = 0;
  virtual void SetProgressPosition(int32_t AMax, int32_t APos) = 0;
  // The per-task bar, made visible, at APos of AMax.
  virtual void SetProgressPositionTask(int32_t AMax, int32_t APos) = 0;
  virtual void SetTaskProgressVisible(bool AVisible) = 0;
  virtual void SetSupportsCancel(bool ASupportsCancel) = 0;
  // Advances the overall bar by one step.
  virtual void StepProgress() = 0;
  virtual void HideProgress() = 0;
};

// For operations that need a sink when nothing is shown: does nothing, never cancelled.
class TLyProgressPlacebo : public ILyProgress {
 public:
  bool Cancelled() override { return false; }
  void SetCurrentTask(const std::string&) override {}
  void SetCurrentItem(const std::string&) override {}
  void SetCurrentItemEllipsis(TLyProgressEllipsisType) override {}
  void SetProgressIndeterminate() override {}
  void SetProgressDeterminate(int32_t) override {}
  void SetProgressPosition(int32_t, int32_t) override {}
  void SetProgressPositionTask(int32_t, int32_t) override {}
  void SetTaskProgressVisible(bool) override {}
  void SetSupportsCancel(bool) override {}
  void StepProgress() override {}
  void HideProgress() override {}
};
