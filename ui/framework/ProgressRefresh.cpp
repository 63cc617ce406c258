/*
 * Applies a window's latest values on the main thread in three ways: from a timer, from one queued
 * urgent call, or from direct calls. fChanged notes that something changed, fQueued allows at most
 * one queued call at a time, and fSelf tells that call whether the object still exists.
 */
#include "ui/framework/ProgressRefresh.h"

#include <utility>

#include "platform/MainThread.h"

TProgressRefresh::TProgressRefresh(QObject* AOwner, std::function<void()> AApply, int AIntervalMs)
    : QObject(AOwner),
      fApply(std::move(AApply)),
      fIntervalMs(AIntervalMs),
      fSelf(std::make_shared<TProgressRefresh*>(this)) {
  fTimer.setInterval(AIntervalMs);
  connect(&fTimer, &QTimer::timeout, this, [this] { ApplyNow(); });
}

TProgressRefresh::~TProgressRefresh() = default;

void TProgressRefresh::ChangedUrgently() {
  Changed();
  // Only the first urgent change since the last ApplyNow queues a call; later changes are shown by
  // it.
  if (fQueued.exchange(true, std::memory_order_acq_rel)) return;
  // Checked on the main thread, where this object is also destroyed.
  std::weak_ptr<TProgressRefresh*> self = fSelf;
  platform::MainThread::Queue([self] {
    if (std::shared_ptr<TProgressRefresh*> alive = self.lock()) (*alive)->ApplyNow();
  });
}

void TProgressRefresh::ApplyNow() {
  fQueued.store(false, std::memory_order_release);
  if (!fChanged.exchange(false, std::memory_order_acq_rel)) return;
  fApply();
}

bool TProgressRefresh::ApplyIfDue() {
  ApplyNow();
  const auto now = std::chrono::steady_clock::now();
  // fLastPaint starts at the clock's epoch, so the first call reports true. With 50 ms, later
  // calls report true only when 50 ms have passed since the last true.
  if (now - fLastPaint < std::chrono::milliseconds(fIntervalMs)) return false;
  fLastPaint = now;
  return true;
}

void TProgressRefresh::Start() {
  ApplyNow();
  fTimer.start();
}

void TProgressRefresh::Stop() {
  fTimer.stop();
  ApplyNow();
}
