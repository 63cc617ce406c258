#pragma once
// A bound of a test's own around statements that a defence of the code under test is meant to
// stop (a view that counts for ever, a statement past its budget of steps). Were the defence
// gone, the statement would run on and the test program would hang; with the bound the
// connection is interrupted once AGrace is over and the case fails, saying which defence did not
// hold. The grace is far above what the stopped statement takes, so it only ever marks a missing
// defence, never a slow machine.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class TStatementBound {
 public:
  // AInterrupt stops the statements of the connection from another thread (sqlite3_interrupt).
  TStatementBound(std::function<void()> AInterrupt, std::string AWhat,
                  std::chrono::seconds AGrace = std::chrono::seconds(60))
      : fWhat(std::move(AWhat)), fThread([this, AInterrupt = std::move(AInterrupt), AGrace] {
          std::unique_lock lock(fMutex);
          if (fChanged.wait_for(lock, AGrace, [this] { return fDone; })) return;
          ADD_FAILURE() << fWhat << ": not stopped by the code under test; interrupted by the test";
          AInterrupt();
        }) {}
  ~TStatementBound() {
    {
      std::lock_guard lock(fMutex);
      fDone = true;
    }
    fChanged.notify_all();
    fThread.join();
  }
  TStatementBound(const TStatementBound&) = delete;
  TStatementBound& operator=(const TStatementBound&) = delete;

 private:
  std::string fWhat;
  std::mutex fMutex;
  std::condition_variable fChanged;
  bool fDone = false;
  std::thread fThread;  // last: it starts once the rest is set
};
