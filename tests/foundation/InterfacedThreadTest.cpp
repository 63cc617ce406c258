#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "foundation/InterfacedThread.h"
#include "platform/MainThread.h"

namespace {

using namespace std::chrono_literals;
namespace MainThread = platform::MainThread;

class TProcThread : public TIntefacedThread {
 public:
  explicit TProcThread(std::function<void(TProcThread&)> AProc) : fProc(std::move(AProc)) {}
  std::atomic<int> Runs{0};
  std::thread::id RanOn;

 protected:
  void Execute() override {
    ++Runs;
    RanOn = std::this_thread::get_id();
    fProc(*this);
  }

 private:
  std::function<void(TProcThread&)> fProc;
};

TEST(IntefacedThread, RunsOnlyWhenStartedOnItsOwnThreadAndOnlyOnce) {
  auto thread = std::make_shared<TProcThread>([](TProcThread&) {});
  EXPECT_FALSE(thread->Started());  // no thread of its own yet
  EXPECT_EQ(thread->Runs, 0);
  EXPECT_FALSE(thread->Finished());
  thread->WaitFor();  // never started: nothing to wait for

  thread->Start();
  thread->WaitFor();
  EXPECT_TRUE(thread->Finished());
  EXPECT_EQ(thread->Runs, 1);
  EXPECT_NE(thread->RanOn, std::this_thread::get_id());
  EXPECT_FALSE(thread->FatalException());
  EXPECT_THROW(thread->Start(), std::logic_error);

  TProcThread unshared([](TProcThread&) {});
  EXPECT_THROW(unshared.Start(), std::logic_error);
  EXPECT_EQ(unshared.Runs, 0);
}

TEST(IntefacedThread, ExceptionOfExecuteIsKeptAndTheThreadFinishes) {
  auto thread = std::make_shared<TProcThread>([](TProcThread&) { throw std::runtime_error("broke"); });
  thread->Start();
  thread->WaitFor();
  EXPECT_TRUE(thread->Finished());
  ASSERT_TRUE(thread->FatalException());
  try {
    std::rethrow_exception(thread->FatalException());
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "broke");
  }
}

TEST(IntefacedThread, ReleasingWhileRunningNeitherBlocksNorFreesUnderTheThread) {
  std::atomic<bool> release{false};
  std::atomic<bool> sawTerminate{false};
  std::atomic<bool> mayEnd{false};
  auto thread = std::make_shared<TProcThread>([&](TProcThread& self) {
    while (!self.Terminated() && !release) std::this_thread::sleep_for(1ms);
    sawTerminate = self.Terminated();
    // Runs on until the test has looked (for 10 s at most, should the release wait for it).
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!mayEnd && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    self.Runs += 10;  // still alive although every other reference is gone
  });
  std::weak_ptr<TProcThread> watch = thread;
  thread->Start();
  thread->Terminate();
  thread.reset();  // the last outside reference: returns at once
  EXPECT_FALSE(watch.expired());
  mayEnd = true;
  // The thread drops the last reference itself and frees the object without waiting for itself.
  EXPECT_TRUE(MainThread::WaitUntil([&] { return watch.expired(); }, 5000ms));
  EXPECT_TRUE(sawTerminate);
}

TEST(IntefacedThread, WaitForOnTheMainThreadRunsTheThreadsSynchronisedCalls) {
  std::thread::id ranOn;
  auto thread = std::make_shared<TProcThread>(
      [&](TProcThread&) { MainThread::Synchronize([&] { ranOn = std::this_thread::get_id(); }); });
  thread->Start();
  thread->WaitFor();  // would deadlock without running the call
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  bool raised = false;
  auto selfWaiter = std::make_shared<TProcThread>([&](TProcThread& self) {
    try {
      self.WaitFor();
    } catch (const std::logic_error&) {
      raised = true;
    }
  });
  selfWaiter->Start();
  selfWaiter->WaitFor();
  EXPECT_TRUE(raised);
}

// A main thread waiting for calls while a thread works (a task's progress loop) hears of its end
// at once, not when its wait runs out.
TEST(IntefacedThread, ItsEndWakesTheMainThreadWaitingForCalls) {
  MainThread::ProcessPendingCalls();
  auto thread = std::make_shared<TProcThread>([](TProcThread&) {});
  const auto start = std::chrono::steady_clock::now();
  thread->Start();
  // No call is posted: the only other way out of the wait is its end, ten seconds on. A thread
  // that ended before the wait began ends it at once all the same.
  EXPECT_EQ(MainThread::WaitAndProcess(10s), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(thread->Finished());
  thread->WaitFor();
}

}  // namespace
