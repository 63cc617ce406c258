#pragma once
// One running copy of the program per user.

#include <chrono>
#include <memory>
#include <string>

namespace platform::Instance {
class TSingleInstanceLock;
}

class TSingleInstanceApp {
 public:
  // Opens the named guard without taking it.
  explicit TSingleInstanceApp(const std::string& AMutexName);
  ~TSingleInstanceApp();
  TSingleInstanceApp(const TSingleInstanceApp&) = delete;
  TSingleInstanceApp& operator=(const TSingleInstanceApp&) = delete;

  // True when this copy may run: the guard was free, or its owner died; this object holds it
  // from then on. False while another copy holds it.
  bool OkToRun();
  // When another copy holds the guard but is ending, waits up to ATimeout for it to be gone and
  // then holds the guard: true. False at once while the other copy runs on.
  bool OkToRunAfterEndingCopy(std::chrono::milliseconds ATimeout);
  // This copy is ending: a new start waits for it rather than giving way to it.
  void MarkEnding();
  // Takes the mark away when the process is about to be gone without unwinding.
  void ClearEndingMark();

 private:
  std::unique_ptr<platform::Instance::TSingleInstanceLock> fMutexHandle;
};
