#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/MainThread.h"

using namespace platform;
using namespace std::chrono_literals;

TEST(MainThread, TestThreadIsMainThread) { EXPECT_TRUE(MainThread::IsMainThread()); }

TEST(MainThread, SynchronizeFromMainThreadRunsInline) {
  bool ran = false;
  MainThread::Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(MainThread::ProcessPendingCalls(), 0u);
}

TEST(MainThread, SynchronizeFromWorkerRunsOnPumpingThread) {
  std::thread::id ranOn;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    MainThread::Synchronize([&] { ranOn = std::this_thread::get_id(); });
    done = true;
  });
  EXPECT_TRUE(MainThread::WaitUntil([&] { return done.load(); }, 5000ms));
  worker.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// Many rounds: the exception is made on the main thread and read on the worker, and whichever
// thread lets go of it last frees it; the thread sanitizer build must see that as ordered every
// time, whichever thread that is.
TEST(MainThread, SynchronizeCarriesExceptionBack) {
  for (int round = 0; round < 50; ++round) {
    std::string caught;
    std::thread worker([&] {
      try {
        MainThread::Synchronize([] { throw std::runtime_error("boom"); });
      } catch (const std::runtime_error& e) {
        caught = e.what();
      }
    });
    MainThread::JoinPumping(worker);  // would deadlock without pumping
    ASSERT_EQ(caught, "boom") << "round " << round;
  }
}

TEST(MainThread, QueueRunsLaterOnMainThread) {
  int count = 0;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) MainThread::Queue([&] { ++count; });
  });
  worker.join();
  EXPECT_EQ(count, 0);
  EXPECT_EQ(MainThread::WaitAndProcess(100ms), 3u);
  EXPECT_EQ(count, 3);
}

TEST(MainThread, PumpingDoesNothingOffMainThread) {
  MainThread::Queue([] {});
  std::size_t processed = 99;
  std::thread worker([&] { processed = MainThread::ProcessPendingCalls(); });
  worker.join();
  EXPECT_EQ(processed, 0u);
  EXPECT_EQ(MainThread::ProcessPendingCalls(), 1u);
}

TEST(MainThread, WaitUntilTimesOut) {
  EXPECT_FALSE(MainThread::WaitUntil([] { return false; }, 20ms));
}

TEST(MainThread, RaisingQueuedCallIsReportedAndLaterCallsStillRun) {
  std::string reported;
  MainThread::SetUnhandledExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      reported = ex.what();
    }
  });
  bool later = false;
  MainThread::Queue([] { throw std::runtime_error("queued failure"); });
  MainThread::Queue([&] { later = true; });
  EXPECT_EQ(MainThread::ProcessPendingCalls(), 2u);
  EXPECT_EQ(reported, "queued failure");
  EXPECT_TRUE(later);
  MainThread::SetUnhandledExceptionHandler(nullptr);
}

// A backend may be destroyed right after it is replaced, while a worker (a detached one at exit)
// is still inside a post to it: replacing it waits for that post to end.
TEST(MainThread, ReplacingABackendWaitsForPostsUnderWay) {
  class TSlowBackend final : public MainThread::IBackend {
   public:
    void Post(MainThread::Call) override {
      Inside = true;
      while (!Release) std::this_thread::yield();
      Ended = true;
    }
    std::size_t Pump(std::chrono::milliseconds) override { return 0; }
    std::atomic<bool> Inside{false}, Release{false}, Ended{false};
  };
  auto backend = std::make_unique<TSlowBackend>();
  MainThread::SetBackend(backend.get());
  std::thread worker([] { MainThread::Queue([] {}); });
  while (!backend->Inside) std::this_thread::yield();
  // The post ends only once the replacement has been seen waiting for it (or, should it never
  // wait, long after it has returned).
  const std::uint64_t waits = MainThread::BackendReplacementWaits();
  std::thread releaser([&] {
    MainThread::WaitUntil([&] { return MainThread::BackendReplacementWaits() > waits; }, 10s);
    backend->Release = true;
  });
  MainThread::SetBackend(nullptr);
  EXPECT_TRUE(backend->Ended);
  releaser.join();
  worker.join();
}
