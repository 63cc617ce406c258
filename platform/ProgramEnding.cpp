#include "platform/ProgramEnding.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/TempFiles.h"
#include "platform/TerminationSignals.h"

namespace platform::Ending {

namespace {

std::atomic<bool> gEnding{false};
std::mutex gGuardSync;
TEndingGuard* gGuard = nullptr;

std::mutex gWorkSync;
std::map<unsigned long long, std::string> gWork;
unsigned long long gNextWork = 0;

void CloseBoth(int (&APipe)[2]) {
  for (int& fd : APipe)
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
}

}  // namespace

TEndingGuard::TEndingGuard(std::chrono::milliseconds ABound) : fBound(ABound) {
  // Without the pipes the end is simply not bounded: the program runs on as it always did.
  if (::pipe2(fStop, O_CLOEXEC) != 0) fStop[0] = fStop[1] = -1;
  if (::pipe2(fSignals, O_CLOEXEC | O_NONBLOCK) != 0) fSignals[0] = fSignals[1] = -1;
  std::lock_guard lock(gGuardSync);
  gGuard = this;
}

TEndingGuard::~TEndingGuard() {
  {
    std::lock_guard lock(gGuardSync);
    gGuard = nullptr;
  }
  TerminationSignals::RouteWhileEnding(-1);
  if (fWatcher.joinable()) {
    // The watcher never waits on anything but these pipes; should it be ending the process
    // meanwhile, this join lasts until the process is gone, and nothing here is freed.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(fStop[1], &byte, 1);
    fWatcher.join();
  }
  CloseBoth(fStop);
  CloseBoth(fSignals);
  gEnding = false;
}

void TEndingGuard::SetOnBegin(std::function<void()> AOnBegin) {
  std::lock_guard lock(gGuardSync);
  fOnBegin = std::move(AOnBegin);
}

void TEndingGuard::SetLastWords(TLastWords ALastWords) {
  std::lock_guard lock(gGuardSync);
  fLastWords = std::move(ALastWords);
}

void TEndingGuard::Watch() {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + fBound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) EndNow(0);
    pollfd watched[2] = {{fStop[0], POLLIN, 0}, {fSignals[0], POLLIN, 0}};
    const int ready = ::poll(watched, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) EndNow(0);
    if (watched[0].revents != 0) return;  // the program ended in time
    if (watched[1].revents != 0) {
      unsigned char signal = 0;
      if (::read(fSignals[0], &signal, 1) == 1) EndNow(signal);
    }
  }
}

void TEndingGuard::EndNow(int ASignal) {
  // Last words under the guard's lock: the guard's owner cannot take them away meanwhile.
  gGuardSync.lock();
  if (fLastWords) {
    try {
      fLastWords(StillWaiting(), ASignal);
    } catch (...) {
      // Ending regardless.
    }
  }
  try {
    Temp::RemovePrivateTempFolder();
  } catch (...) {
  }
  std::fflush(stdout);
  // Ended, not unwound: the stuck workers keep what they use until the kernel takes it all.
  ::_exit(ASignal > 0 ? 128 + ASignal : 0);
}

void Begin() {
  std::lock_guard lock(gGuardSync);
  TEndingGuard* guard = gGuard;
  if (!guard || gEnding.exchange(true)) return;
  if (guard->fOnBegin) {
    try {
      guard->fOnBegin();
    } catch (...) {
      // Marking the end is a courtesy to a new start; the end goes on without it.
    }
  }
  if (guard->fStop[0] < 0 || guard->fSignals[0] < 0) return;
  TerminationSignals::RouteWhileEnding(guard->fSignals[1]);
  try {
    guard->fWatcher = std::thread([guard] { guard->Watch(); });
  } catch (...) {
    TerminationSignals::RouteWhileEnding(-1);
  }
}

bool IsEnding() { return gEnding.load(); }

TWaitingWork::TWaitingWork(std::string AWhat) {
  std::lock_guard lock(gWorkSync);
  fId = ++gNextWork;
  gWork.emplace(fId, std::move(AWhat));
}

TWaitingWork::~TWaitingWork() {
  std::lock_guard lock(gWorkSync);
  gWork.erase(fId);
}

std::vector<std::string> StillWaiting() {
  std::lock_guard lock(gWorkSync);
  std::vector<std::string> still;
  still.reserve(gWork.size());
  for (const auto& [id, what] : gWork) still.push_back(what);
  return still;
}

}  // namespace platform::Ending
