#pragma once
// The end of the program, bounded. Once it is ending (its window closed, a termination signal), its
// workers get a short while to return; a worker stuck on a disk that stopped answering does not
// keep the process alive. When the while has passed, the work still waiting is reported and the
// process ends without unwinding: nothing a stuck worker could still touch is freed. A second
// SIGINT or SIGTERM ends it at once; a closed window followed by one signal is not that, nor is a
// hang-up ever.
//
// What must be kept is on disk already at that point: settings and the log are written through
// as they change, and files are written under a temporary name and renamed into place.

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace platform::Ending {

// How long an ending program waits for its workers.
inline constexpr std::chrono::milliseconds kWorkerWaitBound{3000};

// Given the work still waiting, and the signal that cut the end short (0: the while passed).
using TLastWords = std::function<void(const std::vector<std::string>& AStillWaiting, int ASignal)>;

// One per process, made by the program's entry before anything that may wait on a worker and
// kept until the end. While it lives, a thread of its own watches: the first termination signal,
// or Begin(), starts the bounded end (the signal is handed on to the program as usual, so its
// window closes; the while counts even when the main thread itself is stuck), a second SIGINT or SIGTERM
// ends the process at once. Destroying the guard means the program ended in time.
class TEndingGuard {
 public:
  explicit TEndingGuard(std::chrono::milliseconds ABound = kWorkerWaitBound);
  ~TEndingGuard();
  TEndingGuard(const TEndingGuard&) = delete;
  TEndingGuard& operator=(const TEndingGuard&) = delete;

  // Runs on the first Begin(), on the thread that calls it.
  void SetOnBegin(std::function<void()> AOnBegin);
  // Runs just before the process is ended without its workers, on a thread of its own.
  void SetLastWords(TLastWords ALastWords);

 private:
  void Watch();
  // The end has begun: marks it and starts the while. Under the guards' lock.
  void MarkBegun();
  [[noreturn]] void EndNow(int ASignal);

  std::chrono::milliseconds fBound;
  std::function<void()> fOnBegin;
  TLastWords fLastWords;
  int fStop[2] = {-1, -1};     // written when the program ended in time
  int fSignals[2] = {-1, -1};  // the termination signals, while the guard lives
  int fBegun[2] = {-1, -1};    // written when the end begins
  int fSignalsSeen = 0;        // by the watcher
  std::thread fWatcher;

  friend void Begin();
};

// The program is ending from now on. Any thread; later calls do nothing, and so does a call
// while no guard lives.
void Begin();
bool IsEnding();

// Names a piece of work that may wait on a device for as long as the object lives, so that an
// end cut short says what it left behind, e.g. "listing \"/Music\" on \"iPod\"". Any thread.
class TWaitingWork {
 public:
  explicit TWaitingWork(std::string AWhat);
  ~TWaitingWork();
  TWaitingWork(const TWaitingWork&) = delete;
  TWaitingWork& operator=(const TWaitingWork&) = delete;

 private:
  unsigned long long fId;
};

// What the live TWaitingWork objects name, oldest first.
std::vector<std::string> StillWaiting();

// A file this process is writing under a temporary name: should the process end without
// unwinding (a copy whose device stopped answering mid-file), the file is removed then, where its
// disk still answers within the end's while. Names whose files were put in place or removed
// meanwhile are let go of now and then; ForgetIfCutShort lets go of one at once. Any thread.
void RemoveIfCutShort(const std::string& APath);
void ForgetIfCutShort(const std::string& APath);

}  // namespace platform::Ending
