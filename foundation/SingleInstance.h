#pragma once
// One running copy of the program per user.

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

 private:
  std::unique_ptr<platform::Instance::TSingleInstanceLock> fMutexHandle;
};
