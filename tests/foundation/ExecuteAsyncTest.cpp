/*
 * Checks that TExecuteAsync::Start runs the work on a thread other than the test's, and hands the
 * finish procedure whatever the work threw, on the main thread. It also checks that both
 * procedures, and what they capture, are released once the run is over. The finish procedure
 * itself is released on the main thread. Each test waits up to five seconds through
 * MainThread::WaitUntil for a flag or an expiry that only the started run can bring about.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/ExecuteAsync.h"
#include "platform/MainThread.h"

namespace {

using namespace std::chrono_literals;
namespace MainThread = platform::MainThread;

TEST(ExecuteAsync, FinishGetsWhateverTheWorkRaisedOnTheMainThread) {
  struct TCase {
    const char* Name;
    std::function<void()> Work;
    std::string Expected;  // empty: no exception
  };
  // Expected is what the finish should report: "" for a normal return, what() for a
  // std::exception, and the decimal text of a thrown int, so 42 gives "42".
  const TCase cases[] = {
      {"returns", [] {}, ""},
      {"std exception", [] { throw std::runtime_error("work failed"); }, "work failed"},
      {"other object", [] { throw 42; }, "42"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    std::thread::id workThread;
    std::atomic<bool> finished{false};
    bool onMain = false;
    // The sentinel makes even the "returns" case fail if the finish never ran, because "not
    // called" differs from "".
    std::string got = "not called";
    TExecuteAsync::Start(
        [&] {
          workThread = std::this_thread::get_id();
          test.Work();
        },
        [&](std::exception_ptr AException) {
          onMain = MainThread::IsMainThread();
          // Clearing first means a normal return leaves "", matching the first case.
          got.clear();
          if (AException) {
            try {
              std::rethrow_exception(AException);
            } catch (const std::exception& e) {
              got = e.what();
            } catch (int value) {
              got = std::to_string(value);
            }
          }
          // Set last, so that onMain and got are already written when the wait sees the flag.
          finished = true;
        });
    ASSERT_TRUE(MainThread::WaitUntil([&] { return finished.load(); }, 5000ms));
    EXPECT_TRUE(onMain);
    EXPECT_NE(workThread, std::this_thread::get_id());
    EXPECT_EQ(got, test.Expected);
  }
}

TEST(ExecuteAsync, FreesItselfAfterARaisingFinishOrWithoutOne) {
  for (bool withFinish : {true, false}) {
    SCOPED_TRACE(withFinish);
    // Both procedures capture token, so watch expires only after every captured copy has been
    // destroyed.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::atomic<int> finishCalls{0};
    TThreadFinishProcedure finish;
    if (withFinish)
      finish = [&finishCalls, token](std::exception_ptr) {
        ++finishCalls;
        throw std::runtime_error("finish failed");  // discarded
      };
    TExecuteAsync::Start([token] { ++*token; }, std::move(finish));
    // Dropping the test's own copy leaves only the procedures' copies holding the int alive.
    token.reset();
    // Both procedures (and what they hold) go with the thread object once it has ended.
    ASSERT_TRUE(MainThread::WaitUntil([&] { return watch.expired(); }, 5000ms));
    // With a finish given, it runs exactly once, and its exception does not keep the procedures
    // alive.
    EXPECT_EQ(finishCalls, withFinish ? 1 : 0);
  }
}

// What the finish procedure holds may belong to the main thread (a guarded pointer to a window):
// it goes on the main thread, right after the finish has run.
TEST(ExecuteAsync, TheFinishProcedureIsFreedOnTheMainThread) {
  class TWitness {
   public:
    explicit TWitness(std::atomic<int>& AFreedOn) : fFreedOn(AFreedOn) {}
    // Records which thread destroys it: 1 for the main thread, 2 for any other.
    ~TWitness() { fFreedOn = MainThread::IsMainThread() ? 1 : 2; }

   private:
    std::atomic<int>& fFreedOn;
  };
  std::atomic<int> freedOn{0};  // 1: the main thread, 2: another
  auto witness = std::make_shared<TWitness>(freedOn);
  TExecuteAsync::Start([] {}, [witness](std::exception_ptr) {});
  // From here the finish lambda's copy is the only owner, so the destructor runs wherever that
  // lambda is freed.
  witness.reset();
  ASSERT_TRUE(MainThread::WaitUntil([&] { return freedOn.load() != 0; }, 5000ms));
  EXPECT_EQ(freedOn.load(), 1);
}

}  // namespace
