#include "platform/MainThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <future>
#include <mutex>

namespace platform::MainThread {
namespace {

class TDefaultQueue final : public IBackend {
 public:
  void Post(Call ACall) override {
    {
      std::lock_guard lock(fMutex);
      fCalls.push_back(std::move(ACall));
    }
    fCondition.notify_all();
  }

  std::size_t Pump(std::chrono::milliseconds ATimeout) override {
    std::deque<Call> calls;
    {
      std::unique_lock lock(fMutex);
      if (fCalls.empty() && ATimeout.count() > 0)
        fCondition.wait_for(lock, ATimeout, [this] { return !fCalls.empty() || fWoken; });
      fWoken = false;
      calls.swap(fCalls);
    }
    for (auto& call : calls) {
      try {
        call();
      } catch (...) {
        ReportUnhandledException(std::current_exception());
      }
    }
    return calls.size();
  }

  void Wake() override {
    {
      std::lock_guard lock(fMutex);
      fWoken = true;
    }
    fCondition.notify_all();
  }

 private:
  std::mutex fMutex;
  std::condition_variable fCondition;
  std::deque<Call> fCalls;
  bool fWoken = false;  // guarded by fMutex
};

// Never destroyed: a detached worker may still post to it (and notify its condition) while the
// process runs its static destructors at exit.
TDefaultQueue& DefaultQueue() {
  static TDefaultQueue* const queue = new TDefaultQueue();
  return *queue;
}

std::atomic<IBackend*> gBackend{nullptr};
// Posts under way: SetBackend waits for them, so a replaced backend can be destroyed at once
// while workers (a detached one at exit, say) still post.
std::atomic<int> gPostsUnderWay{0};
std::atomic<std::uint64_t> gReplacementWaits{0};

std::mutex gHandlerMutex;
std::function<void(std::exception_ptr)> gUnhandledHandler;  // guarded by gHandlerMutex

std::thread::id& MainId() {
  static std::thread::id id = std::this_thread::get_id();
  return id;
}
std::mutex gMainIdMutex;

// Touch the main-thread id during static initialisation, which runs on the main thread.
[[maybe_unused]] const bool gMainIdInitialised = (MainId(), true);

IBackend& Backend() {
  IBackend* backend = gBackend.load(std::memory_order_acquire);
  return backend ? *backend : DefaultQueue();
}

// Runs AUse on the current backend, counted as a post under way so SetBackend waits for it.
template <class TUse>
void WithBackend(TUse&& AUse) {
  gPostsUnderWay.fetch_add(1);  // before the backend is read (sequentially consistent)
  struct TDone {
    ~TDone() { gPostsUnderWay.fetch_sub(1); }
  } done;
  IBackend* backend = gBackend.load();
  AUse(backend ? *backend : DefaultQueue());
}

void Post(Call ACall) {
  WithBackend([&](IBackend& ABackend) { ABackend.Post(std::move(ACall)); });
}

}  // namespace

void SetUnhandledExceptionHandler(std::function<void(std::exception_ptr)> AHandler) {
  std::lock_guard lock(gHandlerMutex);
  gUnhandledHandler = std::move(AHandler);
}

void ReportUnhandledException(std::exception_ptr AError) {
  std::function<void(std::exception_ptr)> handler;
  {
    std::lock_guard lock(gHandlerMutex);
    handler = gUnhandledHandler;
  }
  try {
    if (handler) {
      handler(AError);
      return;
    }
    std::rethrow_exception(AError);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Unhandled exception in a main-thread call: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Unhandled exception in a main-thread call\n");
  }
}

void SetMainThread(std::thread::id AId) {
  std::lock_guard lock(gMainIdMutex);
  MainId() = AId;
}

std::thread::id GetMainThreadId() {
  std::lock_guard lock(gMainIdMutex);
  return MainId();
}

bool IsMainThread() { return std::this_thread::get_id() == GetMainThreadId(); }

void SetBackend(IBackend* ABackend) {
  gBackend.store(ABackend);
  // A post that read the old backend counted itself before reading it: wait for it to end, so
  // the caller may destroy the old backend right afterwards.
  if (gPostsUnderWay.load() == 0) return;
  gReplacementWaits.fetch_add(1);
  while (gPostsUnderWay.load() != 0) std::this_thread::yield();
}

std::uint64_t BackendReplacementWaits() { return gReplacementWaits.load(); }

void Synchronize(const Call& ACall) {
  if (IsMainThread()) {
    ACall();
    return;
  }
  // What the call raised comes back as a value, and the worker owns it last: the main thread
  // lets go of its own references (its catch block ends, the pointer is moved into the promise)
  // before the worker is woken, and get() moves it out of the shared result. The exception's
  // count of references lives in the C++ runtime, where the thread sanitizer cannot see it; were
  // a reference left in the result, the main thread could free the exception when it drops the
  // posted call, after the worker read it, with no order the sanitizer knows of.
  auto done = std::make_shared<std::promise<std::exception_ptr>>();
  std::future<std::exception_ptr> result = done->get_future();
  Post([done, &ACall] {
    std::exception_ptr error;
    try {
      ACall();
    } catch (...) {
      error = std::current_exception();
    }
    done->set_value(std::move(error));
  });
  // A call dropped without running (the backend went away) breaks the promise: get() raises.
  if (std::exception_ptr error = result.get()) std::rethrow_exception(error);
}

void Queue(Call ACall) { Post(std::move(ACall)); }

void Wake() {
  WithBackend([](IBackend& ABackend) { ABackend.Wake(); });
}

std::size_t ProcessPendingCalls() {
  if (!IsMainThread()) return 0;
  return Backend().Pump(std::chrono::milliseconds(0));
}

std::size_t WaitAndProcess(std::chrono::milliseconds ATimeout) {
  if (!IsMainThread()) return 0;
  return Backend().Pump(ATimeout);
}

bool WaitUntil(const std::function<bool()>& APredicate, std::chrono::milliseconds ATimeout) {
  using Clock = std::chrono::steady_clock;
  const bool endless = ATimeout.count() < 0;
  const auto deadline = Clock::now() + (endless ? std::chrono::milliseconds(0) : ATimeout);
  const bool main = IsMainThread();
  constexpr auto slice = std::chrono::milliseconds(5);
  while (!APredicate()) {
    if (!endless && Clock::now() >= deadline) return false;
    if (main)
      Backend().Pump(slice);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void JoinPumping(std::thread& AThread) {
  if (!AThread.joinable()) return;
  if (AThread.get_id() == std::this_thread::get_id()) {
    AThread.detach();
    return;
  }
  if (IsMainThread()) {
    // std::thread offers no timed join: the thread's entry sets no flag we could see, so poll
    // the native handle through a helper that joins it on the side.
    std::atomic<bool> ended{false};
    std::thread joiner([&] {
      AThread.join();
      ended = true;
      Wake();
    });
    WaitUntil([&] { return ended.load(); });
    joiner.join();
  } else {
    AThread.join();
  }
}

}  // namespace platform::MainThread
