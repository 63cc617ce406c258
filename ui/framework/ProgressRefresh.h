#pragma once
// How a progress window shows what its work reports without the work ever waiting for it: the
// work stores its latest values (under a lock of the window's own) and calls Changed, which only
// notes the change; the window applies the latest values on a steady timer, and at once on
// ChangedUrgently (a task starts or ends) or on the main thread's own ApplyNow. Any thread may
// call Changed and ChangedUrgently; the rest is for the main thread.

#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

// The pace at which a progress window follows its work.
constexpr int kProgressRefreshMs = 50;

class TProgressRefresh final : public QObject {
 public:
  // AApply shows the latest values; it runs on the main thread only. The timer runs while
  // AOwner (a window) is shown.
  TProgressRefresh(QObject* AOwner, std::function<void()> AApply, int AIntervalMs = kProgressRefreshMs);
  ~TProgressRefresh() override;
  TProgressRefresh(const TProgressRefresh&) = delete;
  TProgressRefresh& operator=(const TProgressRefresh&) = delete;

  void Changed() { fChanged.store(true, std::memory_order_release); }
  // Changed, and a refresh queued to the main thread unless one is queued already.
  void ChangedUrgently();
  // Applies what changed since the last time (main thread).
  void ApplyNow();
  // On the main thread while its loop does not run: applies, and reports whether the window
  // should paint now (the first time, then once per interval), so a step of work on the main
  // thread still shows its progress without paying for a paint per call.
  bool ApplyIfDue();
  void Start();
  void Stop();

 private:
  std::function<void()> fApply;
  QTimer fTimer;
  std::atomic<bool> fChanged{false};
  std::atomic<bool> fQueued{false};
  std::chrono::steady_clock::time_point fLastPaint{};
  int fIntervalMs;
  // Lets a queued refresh find out, on the main thread, whether this object still exists.
  std::shared_ptr<TProgressRefresh*> fSelf;
};
