/*
 * Checks handlers wrapped by OnMainThread. Raised on the main thread, such a handler runs at once.
 * Raised by a worker, it is queued and runs later on the main thread. A queued run is skipped once
 * the view's alive flag is cleared or released. Before counting runs, each test drains the main
 * thread's queue by queuing a marker call behind the handler.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/MultiCastEvents.h"
#include "platform/MainThread.h"
#include "ui/framework/MainThreadHandler.h"

using namespace std::chrono_literals;

namespace {

struct TRun {
  int Count = 0;
  bool OnMainThread = false;
};

// The handler captures ARun by reference, so the caller's TRun must outlive any queued run; the
// alive flag is what lets a test drop that run instead.
TEventDelegate<> Recording(const std::shared_ptr<bool>& AAlive, TRun& ARun) {
  return OnMainThread(AAlive, [&ARun] {
    ++ARun.Count;
    ARun.OnMainThread = platform::MainThread::IsMainThread();
  });
}

// Runs what the main thread was handed so far: a marker queued last has run.
bool DrainMainThread() {
  std::atomic<bool> reached = false;
  platform::MainThread::Queue([&reached] { reached = true; });
  return platform::MainThread::WaitUntil([&reached] { return reached.load(); }, 5s);
}

}  // namespace

TEST(MainThreadHandler, RunsAtOnceOnTheMainThreadAndLaterWhenRaisedByAWorker) {
  auto alive = std::make_shared<bool>(true);
  TMultiCastEvent<> event;
  TRun run;
  event.AddHandler(Recording(alive, run));

  event.Invoke(nullptr);
  EXPECT_EQ(run.Count, 1);
  EXPECT_TRUE(run.OnMainThread);

  run = {};
  std::thread worker([&event] { event.Invoke(nullptr); });
  worker.join();
  EXPECT_EQ(run.Count, 0) << "the worker must not run the view's handler";
  ASSERT_TRUE(DrainMainThread());
  EXPECT_EQ(run.Count, 1);
  EXPECT_TRUE(run.OnMainThread);
}

TEST(MainThreadHandler, QueuedCallIsSkippedOnceTheViewIsGone) {
  for (const bool dropped : {false, true}) {
    auto alive = std::make_shared<bool>(true);
    TMultiCastEvent<> event;
    TRun run;
    event.AddHandler(Recording(alive, run));
    std::thread worker([&event] { event.Invoke(nullptr); });
    worker.join();
    // Both ways a view can end are covered: the flag set to false while still held, and the last
    // shared owner released.
    if (dropped)
      alive.reset();
    else
      *alive = false;
    ASSERT_TRUE(DrainMainThread());
    EXPECT_EQ(run.Count, 0) << (dropped ? "flag released" : "flag cleared");
  }
}
