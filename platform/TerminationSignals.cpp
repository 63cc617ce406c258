/*
 * Turns SIGTERM, SIGINT and SIGHUP into bytes on a non-blocking pipe that Install makes once.
 * Handler writes to that pipe, or to the watcher descriptor set by RouteToWatcher. Drain empties
 * the pipe and counts the bytes, and Post writes a byte as a signal would.
 */
#include "platform/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace platform::TerminationSignals {

namespace {

int gPipe[2] = {-1, -1};
std::atomic<int> gEndingFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

void Handler(int ASignal) {
  // write may change errno under the interrupted code, so it is restored.
  const int saved = errno;
  const int ending = gEndingFd.load();
  // A watcher gets the signal number; the pipe gets 1.
  const char byte = ending >= 0 ? static_cast<char>(ASignal) : 1;
  // A full pipe already says that a request is pending.
  [[maybe_unused]] const ssize_t written = ::write(ending >= 0 ? ending : gPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

int Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      gPipe[0] = gPipe[1] = -1;
      return;
    }
    struct sigaction action {};
    action.sa_handler = Handler;
    sigemptyset(&action.sa_mask);
    // Calls the signal interrupts resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // The terminal that started the program went away: the same request to close.
    ::sigaction(SIGHUP, &action, nullptr);
  });
  return gPipe[0];
}

int Drain() {
  if (gPipe[0] < 0) return 0;
  int count = 0;
  char buffer[64];
  ssize_t got;
  while ((got = ::read(gPipe[0], buffer, sizeof buffer)) > 0) count += static_cast<int>(got);
  return count;
}

void RouteToWatcher(int AFd) { gEndingFd.store(AFd); }

void Post() {
  if (gPipe[1] < 0) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
}

}  // namespace platform::TerminationSignals
