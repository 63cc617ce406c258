#pragma once
// Lets a test wait until another of its threads is blocked (on a lock, a condition variable or a
// read), instead of sleeping a fixed time and hoping it got that far.

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace thread_probe {

// The kernel's id of the calling thread.
inline pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The scheduler state of thread ATid of this process ('R' running, 'S' sleeping, 'D' waiting on
// the disk, ...), or 0 when it has ended.
inline char ThreadState(pid_t ATid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(ATid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// Waits until thread ATid sleeps: it has reached a wait and stays there until someone wakes it.
inline bool WaitUntilBlocked(pid_t ATid, std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const char state = ThreadState(ATid);
    if (state == 'S' || state == 'D') return true;
    if (state == 0) return false;
    std::this_thread::yield();
  }
  return false;
}

// Waits until thread ATid has ended.
inline bool WaitUntilEnded(pid_t ATid, std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  while (ThreadState(ATid) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace thread_probe
