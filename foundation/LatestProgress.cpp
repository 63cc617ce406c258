/*
 * Each setter hands Change a lambda that edits the stored values and answers whether anything
 * differs. Change runs it under fLock and, only for a real change, bumps the generation counter
 * and calls the change hook; it then calls the main-thread hook outside the lock. A setter that
 * repeats the current values therefore costs a lock and nothing else.
 */
#include "foundation/LatestProgress.h"

#include <utility>

#include "platform/MainThread.h"
#include "platform/TextUtils.h"

void TLyLatestProgress::SetOnChange(TOnChange AOnChange, TOnChange AOnMainThreadChange) {
  std::lock_guard<std::mutex> guard(fLock);
  fOnChange = std::move(AOnChange);
  fOnMainThreadChange = std::move(AOnMainThreadChange);
}

TLyProgressValues TLyLatestProgress::Values() const {
  std::lock_guard<std::mutex> guard(fLock);
  return fValues;
}

template <class TChange>
void TLyLatestProgress::Change(bool AUrgent, TChange&& AChange) {
  {
    std::lock_guard<std::mutex> guard(fLock);
    // A lambda answering false leaves the generation and both hooks untouched, so a window polling
    // Generation sees nothing new.
    if (!AChange(fValues)) return;
    fGeneration.fetch_add(1, std::memory_order_acq_rel);
    if (fOnChange) fOnChange(AUrgent);
  }
  // Only the main thread reads or writes this hook.
  if (platform::MainThread::IsMainThread() && fOnMainThreadChange) fOnMainThreadChange(AUrgent);
}

void TLyLatestProgress::SetCurrentTask(const std::string& AValue) {
  Change(true, [&](TLyProgressValues& V) {
    if (platform::Text::SameTextIgnoreCase(V.Task, AValue)) return false;
    V.Task = AValue;
    return true;
  });
}

void TLyLatestProgress::SetCurrentItem(const std::string& AValue) {
  Change(false, [&](TLyProgressValues& V) {
    if (AValue.empty()) {
      if (!V.ItemShown) return false;
      V.ItemShown = false;
      return true;
    }
    if (platform::Text::SameTextIgnoreCase(V.Item, AValue)) return false;
    V.Item = AValue;
    V.ItemShown = true;
    return true;
  });
}

void TLyLatestProgress::SetCurrentItemEllipsis(TLyProgressEllipsisType AType) {
  Change(false, [&](TLyProgressValues& V) {
    if (V.Ellipsis == AType) return false;
    V.Ellipsis = AType;
    return true;
  });
}

void TLyLatestProgress::SetProgressIndeterminate() {
  Change(false, [](TLyProgressValues& V) {
    if (V.Marquee) return false;
    V.Marquee = true;
    return true;
  });
}

void TLyLatestProgress::SetProgressDeterminate(int32_t AMax) {
  Change(false, [&](TLyProgressValues& V) {
    // When the bar is already measured, the call changes nothing: it neither resets Position nor
    // takes the new AMax.
    if (!V.Marquee) return false;
    V.Marquee = false;
    V.Max = AMax;
    V.Position = 0;
    return true;
  });
}

void TLyLatestProgress::SetProgressPosition(int32_t AMax, int32_t APos) {
  Change(false, [&](TLyProgressValues& V) {
    // Example: calling (100, 40) twice means the second call finds normal style, Max 100 and
    // Position 40, and counts as no change. From marquee style, the same values still count as a
    // change because the style flips.
    if (!V.Marquee && V.Max == AMax && V.Position == APos) return false;
    V.Marquee = false;
    V.Max = AMax;
    V.Position = APos;
    return true;
  });
}

void TLyLatestProgress::SetProgressPositionTask(int32_t AMax, int32_t APos) {
  Change(false, [&](TLyProgressValues& V) {
    // The task bar is also made visible and measured, so equal numbers count as no change only
    // when it is already shown and not in marquee style.
    if (V.TaskBarShown && !V.TaskBarMarquee && V.TaskMax == AMax && V.TaskPosition == APos) return false;
    V.TaskBarShown = true;
    V.TaskBarMarquee = false;
    V.TaskMax = AMax;
    V.TaskPosition = APos;
    return true;
  });
}

void TLyLatestProgress::SetTaskProgressVisible(bool AVisible) {
  Change(false, [&](TLyProgressValues& V) {
    if (V.TaskBarShown == AVisible) return false;
    V.TaskBarShown = AVisible;
    return true;
  });
}

void TLyLatestProgress::SetSupportsCancel(bool AValue) {
  Change(true, [&](TLyProgressValues& V) {
    if (V.SupportsCancel == AValue) return false;
    V.SupportsCancel = AValue;
    return true;
  });
}

void TLyLatestProgress::StepProgress() {
  Change(false, [](TLyProgressValues& V) {
    // Example: with Max 100 and Position 100 the step is dropped; with Position 99 it becomes 100.
    if (V.Position >= V.Max) return false;
    ++V.Position;
    return true;
  });
}

void TLyLatestProgress::HideProgress() {
  Change(true, [](TLyProgressValues& V) {
    // Recorded once and signalled as urgent; nothing here clears HideRequested again.
    if (V.HideRequested) return false;
    V.HideRequested = true;
    return true;
  });
}
