#include "platform/ProgramEnding.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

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

std::mutex gLeftSync;
std::unordered_set<std::string> gLeft;
// Past this many names the ones whose files are gone are let go of (a copy of many files hands
// each on to be renamed without saying when it was).
std::size_t gLeftPruneAt = 256;

void RemoveWhatWasLeft() {
  std::vector<std::string> left;
  {
    std::lock_guard lock(gLeftSync);
    left.assign(gLeft.begin(), gLeft.end());
  }
  for (const std::string& path : left) ::unlink(path.c_str());
}

void CloseBoth(int (&APipe)[2]) {
  for (int& fd : APipe)
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
}

}  // namespace

TEndingGuard::TEndingGuard(std::chrono::milliseconds ABound) : fBound(ABound) {
  // Without the pipes or the watcher the end is simply not bounded: the program runs as before.
  if (::pipe2(fStop, O_CLOEXEC) != 0) fStop[0] = fStop[1] = -1;
  if (::pipe2(fSignals, O_CLOEXEC | O_NONBLOCK) != 0) fSignals[0] = fSignals[1] = -1;
  if (::pipe2(fBegun, O_CLOEXEC | O_NONBLOCK) != 0) fBegun[0] = fBegun[1] = -1;
  std::lock_guard lock(gGuardSync);
  gGuard = this;
  if (fStop[0] < 0 || fSignals[0] < 0 || fBegun[0] < 0) return;
  try {
    fWatcher = std::thread([this] { Watch(); });
    // From now on the signals come here first: the main thread may be the one that is stuck.
    TerminationSignals::RouteToWatcher(fSignals[1]);
  } catch (...) {
  }
}

TEndingGuard::~TEndingGuard() {
  TerminationSignals::RouteToWatcher(-1);
  if (fWatcher.joinable()) {
    // The watcher never waits on anything but its pipes; should it be ending the process
    // meanwhile, this join lasts until the process is gone, and nothing here is freed.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(fStop[1], &byte, 1);
    fWatcher.join();
  }
  {
    std::lock_guard lock(gGuardSync);
    gGuard = nullptr;
  }
  CloseBoth(fStop);
  CloseBoth(fSignals);
  CloseBoth(fBegun);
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

void TEndingGuard::MarkBegun() {
  if (fOnBegin) {
    try {
      fOnBegin();
    } catch (...) {
      // Marking the end is a courtesy to a new start; the end goes on without it.
    }
  }
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(fBegun[1], &byte, 1);
}

void TEndingGuard::Watch() {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) EndNow(0);
      timeout = static_cast<int>(left.count());
    }
    pollfd watched[3] = {{fStop[0], POLLIN, 0}, {fSignals[0], POLLIN, 0}, {fBegun[0], POLLIN, 0}};
    const int ready = ::poll(watched, 3, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      if (deadline) EndNow(0);
      return;  // no way to watch: the end is not bounded
    }
    if (watched[0].revents != 0) return;  // the program ended in time
    if (watched[2].revents != 0) {
      char drained[16];
      while (::read(fBegun[0], drained, sizeof drained) > 0) {
      }
      if (!deadline) deadline = Clock::now() + fBound;
    }
    if (watched[1].revents != 0) {
      unsigned char signal = 0;
      while (::read(fSignals[0], &signal, 1) == 1) {
        // Only a second interrupt or terminate cuts the end short: one after a closed window is
        // the first, and a hang-up never is a second request. Closing a terminal hangs up twice
        // (the shell passes its own on), and a session that stops sends a terminate followed by
        // a hang-up: each of those is one request to end.
        if (signal != SIGHUP && ++fSignalsSeen > 1) EndNow(signal);
        // The first one: the program ends from now on, as its main thread is asked to, and the
        // while counts from here even when the main thread never gets to it.
        if (!gEnding.exchange(true)) {
          std::lock_guard lock(gGuardSync);
          MarkBegun();
        }
        TerminationSignals::Post();
      }
    }
  }
}

void TEndingGuard::EndNow(int ASignal) {
  // Under the guard's lock: its owner cannot take the last words away meanwhile. They get a
  // moment of their own: a log that waits on something stuck must not keep the process either.
  gGuardSync.lock();
  try {
    auto said = std::make_shared<std::promise<void>>();
    std::future<void> done = said->get_future();
    std::thread([this, ASignal, said] {
      try {
        if (fLastWords) fLastWords(StillWaiting(), ASignal);
      } catch (...) {
      }
      // What the stuck copies were writing goes, where its disk still answers.
      RemoveWhatWasLeft();
      said->set_value();
    }).detach();
    done.wait_for(std::chrono::seconds(1));
  } catch (...) {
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
  guard->MarkBegun();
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

void RemoveIfCutShort(const std::string& APath) {
  std::vector<std::string> known;
  {
    std::lock_guard lock(gLeftSync);
    gLeft.insert(APath);
    if (gLeft.size() < gLeftPruneAt) return;
    known.assign(gLeft.begin(), gLeft.end());
  }
  // Looked up without the lock: the disk may be slow to answer.
  std::vector<std::string> gone;
  for (const std::string& path : known)
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) gone.push_back(path);
  std::lock_guard lock(gLeftSync);
  for (const std::string& path : gone) gLeft.erase(path);
  gLeftPruneAt = std::max<std::size_t>(256, 2 * gLeft.size());
}

void ForgetIfCutShort(const std::string& APath) {
  std::lock_guard lock(gLeftSync);
  gLeft.erase(APath);
}

std::vector<std::string> StillWaiting() {
  std::lock_guard lock(gWorkSync);
  std::vector<std::string> still;
  still.reserve(gWork.size());
  for (const auto& [id, what] : gWork) still.push_back(what);
  return still;
}

}  // namespace platform::Ending
