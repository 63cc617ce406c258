#pragma once
// The progress sink of long operations, and its do-nothing form.
//
// Sinks are called from whatever thread does the work, and never make it wait: a sink that shows
// a window stores the latest values and returns, and the window shows them at a steady pace on
// the main thread. The operation polls Cancelled and stops once it is true.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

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

// The cancel question of the work running on this thread, for code far below it that waits on
// something outside the program (a device that stopped answering) and cannot reach the work's
// progress sink. A scope sets it for its lifetime; scopes nest.
class TLyCancelScope {
 public:
  explicit TLyCancelScope(std::function<bool()> ACancelled)
      : fCancelled(std::move(ACancelled)), fOuter(Current()) {
    Current() = this;
  }
  ~TLyCancelScope() { Current() = fOuter; }
  TLyCancelScope(const TLyCancelScope&) = delete;
  TLyCancelScope& operator=(const TLyCancelScope&) = delete;

  // Whether a scope is set on this thread.
  static bool Active() { return Current() != nullptr; }
  // The innermost scope's answer; false without one.
  static bool Cancelled() {
    const TLyCancelScope* scope = Current();
    return scope && scope->fCancelled && scope->fCancelled();
  }

 private:
  static TLyCancelScope*& Current() {
    static thread_local TLyCancelScope* current = nullptr;
    return current;
  }

  std::function<bool()> fCancelled;
  TLyCancelScope* fOuter;
};
