#pragma once
// A progress sink that only keeps the latest values: each call stores what it says under a
// small lock and returns at once, whatever thread makes it and whatever the main thread does.
// A window reads the values at its own pace (Values) and shows them; the cancel flag is an atomic
// read without a round trip. Shared by the window and the work, so work that outlives its window
// still reports into something that exists.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/LyProgress.h"

// What a progress window shows.
struct TLyProgressValues {
  std::string Task;
  std::string Item;
  bool ItemShown = true;
  TLyProgressEllipsisType Ellipsis = etEnd;
  bool Marquee = true;  // the overall bar
  int32_t Max = 100;
  int32_t Position = 0;
  bool TaskBarShown = false;
  bool TaskBarMarquee = true;
  int32_t TaskMax = 100;
  int32_t TaskPosition = 0;
  bool SupportsCancel = false;
  bool HideRequested = false;
};

class TLyLatestProgress final : public ILyProgress {
 public:
  // How a change is signalled: AUrgent when a task starts or the window is to go, which should
  // show at once; otherwise the window's steady refresh picks it up.
  using TOnChange = std::function<void(bool AUrgent)>;

  // AOnChange runs on the calling thread with the values' lock held, so it must only note the
  // change (never call back into this object). AOnMainThreadChange runs after it, without the
  // lock, for calls made on the main thread only (a step of work there, whose window's timer
  // cannot run meanwhile). Set and cleared on the main thread.
  void SetOnChange(TOnChange AOnChange, TOnChange AOnMainThreadChange = nullptr);
  TLyProgressValues Values() const;
  // The number of changes so far: a window that saw this number has nothing new to show.
  uint64_t Generation() const { return fGeneration.load(std::memory_order_acquire); }

  // The user's cancel (or the program's end): read by Cancelled from any thread.
  void Cancel() { fCancelled.store(true, std::memory_order_release); }
  bool Cancelled() override { return fCancelled.load(std::memory_order_acquire); }

  // Unchanged when the task is the same text already (A-Z case ignored).
  void SetCurrentTask(const std::string& AValue) override;
  // "" hides the item line; any other text shows it, unless it is the text held already.
  void SetCurrentItem(const std::string& AValue) override;
  void SetCurrentItemEllipsis(TLyProgressEllipsisType AType) override;
  void SetProgressIndeterminate() override;
  // Only from marquee style: normal style, maximum AMax, position 0.
  void SetProgressDeterminate(int32_t AMax) override;
  void SetProgressPosition(int32_t AMax, int32_t APos) override;
  void SetProgressPositionTask(int32_t AMax, int32_t APos) override;
  void SetTaskProgressVisible(bool AVisible) override;
  void SetSupportsCancel(bool AValue) override;
  // One step up, never past the maximum.
  void StepProgress() override;
  void HideProgress() override;

 private:
  // Runs AChange on the values under the lock; a change that reports true is counted and told.
  template <class TChange>
  void Change(bool AUrgent, TChange&& AChange);

  mutable std::mutex fLock;
  TLyProgressValues fValues;      // guarded by fLock
  TOnChange fOnChange;            // guarded by fLock
  TOnChange fOnMainThreadChange;  // touched on the main thread only
  std::atomic<uint64_t> fGeneration{0};
  std::atomic<bool> fCancelled{false};
};
