/*
 * Exercises TMultiCastEvent, whose handlers receive a void* sender followed by the event's
 * template argument types. The tests check that handlers run in the order they were added and that
 * RemoveHandler works with the handle AddHandler returned. They also check that an exception
 * thrown by one handler does not stop the others, that handlers may change the handler list during
 * a walk, and that reference arguments carry results back to the invoker. The last two tests use
 * real threads. A remover on another thread must block until a running Invoke ends. The main
 * thread changing handlers must not deadlock with a worker's handler that needs the main thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/MultiCastEvents.h"
#include "platform/MainThread.h"
#include "support/ThreadProbe.h"

TEST(MultiCastEvent, CallsHandlersInOrderAndRemovesByHandle) {
  TMultiCastEvent<std::string> event;
  std::string calls;
  event.Invoke(nullptr, std::string("ignored"));  // no handlers: nothing happens
  event.AddHandler([&](void*, std::string s) { calls += "A" + s; });
  auto b = event.AddHandler([&](void*, std::string s) { calls += "B" + s; });
  event.AddHandler([&](void*, std::string s) { calls += "C" + s; });
  event.Invoke(nullptr, std::string("1"));
  EXPECT_EQ(calls, "A1B1C1");
  event.RemoveHandler(b);
  TMultiCastEvent<std::string> other;
  // A handle from another event is ignored, so both A and C of this event still run.
  event.RemoveHandler(other.AddHandler([](void*, std::string) {}));  // foreign handle: ignored
  calls.clear();
  event.Invoke(nullptr, std::string("2"));
  EXPECT_EQ(calls, "A2C2");
}

TEST(MultiCastEvent, RaisingHandlerDoesNotStopOthersAndFirstErrorReachesInvoker) {
  TMultiCastEvent<> event;
  int later = 0;
  event.AddHandler([](void*) { throw std::runtime_error("first"); });
  event.AddHandler([](void*) { throw std::logic_error("second"); });
  event.AddHandler([&](void*) { ++later; });
  // Both of the first two handlers throw, but only the first exception, the runtime_error, reaches
  // the caller, and that happens after the third handler has run.
  EXPECT_THROW(event.Invoke(nullptr), std::runtime_error);
  EXPECT_EQ(later, 1);
  // A walk that threw leaves nothing behind that changes the next Invoke.
  EXPECT_THROW(event.Invoke(nullptr), std::runtime_error);  // usable again
  EXPECT_EQ(later, 2);
}

TEST(MultiCastEvent, HandlerMayAddAndRemoveHandlersOfSameEvent) {
  TMultiCastEvent<> event;
  std::string calls;
  TMultiCastEvent<>::THandle second = nullptr;
  event.AddHandler([&](void*) {
    calls += "1";
    // The removed handler is skipped in this same walk, and the one added here waits for the next
    // walk, giving "1" and then "11N".
    event.RemoveHandler(second);  // removed during the walk: not called any more
    event.AddHandler([&](void*) { calls += "N"; });
  });
  second = event.AddHandler([&](void*) { calls += "2"; });
  event.Invoke(nullptr);
  EXPECT_EQ(calls, "1");
  event.Invoke(nullptr);
  EXPECT_EQ(calls, "11N");
}

TEST(MultiCastEvent, AbortFlagByReferenceSeenByInvoker) {
  TMultiCastEvent<int32_t, int32_t, bool&> progress;
  progress.AddHandler([](void*, int32_t, int32_t, bool&) {});
  // Setting read to 60 gives 120 > 100, which sets abort; 10 gives 20, which does not. The third
  // handler leaves the flag as the second one set it.
  progress.AddHandler([](void*, int32_t total, int32_t read, bool& abort) { abort = read * 2 > total; });
  progress.AddHandler([](void*, int32_t, int32_t, bool&) {});
  bool abort = false;
  progress.Invoke(nullptr, 100, 10, abort);
  EXPECT_FALSE(abort);
  progress.Invoke(nullptr, 100, 60, abort);
  EXPECT_TRUE(abort);
}

TEST(MultiCastEvent, DestroyingReleasesHandlers) {
  auto token = std::make_shared<int>(0);
  {
    TMultiCastEvent<> event;
    event.AddHandler([token](void*) {});
    // The one extra reference is the copy captured by the handler the event stores.
    EXPECT_EQ(token.use_count(), 2);
  }
  // Destroying the event freed the stored handler and, with it, the captured copy.
  EXPECT_EQ(token.use_count(), 1);
}

TEST(MultiCastEvent, RemoveOnOtherThreadWaitsForRunningInvoke) {
  TMultiCastEvent<> event;
  std::atomic<bool> inside{false}, release{false}, removed{false};
  auto handle = event.AddHandler([&](void*) {
    inside = true;
    while (!release) std::this_thread::yield();
  });
  // The handler spins until release, so the walk stays open while the remover runs.
  std::thread invoker([&] { event.Invoke(nullptr); });
  while (!inside) std::this_thread::yield();
  std::atomic<pid_t> removerId{0};
  std::thread remover([&] {
    removerId = thread_probe::CurrentThreadId();
    event.RemoveHandler(handle);
    removed = true;
  });
  // The remover waits for the walk to end (one that did not wait would have ended by now).
  while (removerId == 0) std::this_thread::yield();
  (void)thread_probe::WaitUntilBlocked(removerId);
  EXPECT_FALSE(removed.load());
  release = true;
  invoker.join();
  remover.join();
  EXPECT_TRUE(removed.load());
  // Once the walk ends, the removal completes and the event has no handlers left.
  EXPECT_EQ(event.HandlerCount(), 0u);
}

TEST(MultiCastEvent, MainThreadChangingHandlersDoesNotDeadlockWithWorkerHandlerWaitingForIt) {
  TMultiCastEvent<> event;
  std::atomic<bool> inside{false};
  event.AddHandler([&](void*) {
    inside = true;
    // The Synchronize call can only finish once the main thread runs it, and the worker is still
    // inside the walk at that point.
    platform::MainThread::Synchronize([] {});  // needs the main thread while the lock is held
  });
  std::thread worker([&] { event.Invoke(nullptr); });
  while (!inside) std::this_thread::yield();
  auto handle = event.AddHandler([](void*) {});  // waits for the lock, running the worker's call
  // Removing the handler just added leaves only the worker's original handler, hence a count of 1.
  event.RemoveHandler(handle);
  platform::MainThread::JoinPumping(worker);
  EXPECT_EQ(event.HandlerCount(), 1u);
}
