#pragma once
// A main-thread call queue for tests that need to see calls arrive: calls wait until the test's
// main thread pumps, and the test can wait until another thread has posted a given number.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "platform/MainThread.h"

class TCountingBackend : public platform::MainThread::IBackend {
 public:
  void Post(platform::MainThread::Call ACall) override {
    std::lock_guard lock(fMutex);
    fCalls.push_back(std::move(ACall));
    if (!platform::MainThread::IsMainThread()) ++fPosted;
    fChanged.notify_all();
  }
  std::size_t Pump(std::chrono::milliseconds ATimeout) override {
    std::deque<platform::MainThread::Call> calls;
    {
      std::unique_lock lock(fMutex);
      fChanged.wait_for(lock, ATimeout, [&] { return !fCalls.empty(); });
      calls.swap(fCalls);
    }
    for (auto& call : calls) call();
    return calls.size();
  }
  // Calls posted by other threads so far.
  std::size_t Posted() {
    std::lock_guard lock(fMutex);
    return fPosted;
  }
  bool WaitForPosted(std::size_t ACount, std::chrono::milliseconds ATimeout) {
    std::unique_lock lock(fMutex);
    return fChanged.wait_for(lock, ATimeout, [&] { return fPosted >= ACount; });
  }

 private:
  std::mutex fMutex;
  std::condition_variable fChanged;
  std::deque<platform::MainThread::Call> fCalls;
  std::size_t fPosted = 0;
};

// Installs a backend for the scope and puts the default queue back at its end.
class TBackendScope {
 public:
  explicit TBackendScope(platform::MainThread::IBackend& ABackend) {
    platform::MainThread::SetBackend(&ABackend);
  }
  ~TBackendScope() { platform::MainThread::SetBackend(nullptr); }
  TBackendScope(const TBackendScope&) = delete;
  TBackendScope& operator=(const TBackendScope&) = delete;
};
