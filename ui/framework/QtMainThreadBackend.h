#pragma once
// Runs the platform's main-thread calls in the Qt event loop.

#include <QObject>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/MainThread.h"

class TQtMainThreadBackend final : public QObject, public platform::MainThread::IBackend {
 public:
  // Create on the main thread after the application object; installs itself, and uninstalls on
  // destruction, after posts under way on other threads have ended. Calls not run by then are
  // dropped: a worker waiting for one in Synchronize is told so.
  TQtMainThreadBackend();
  ~TQtMainThreadBackend() override;

  void Post(platform::MainThread::Call ACall) override;
  std::size_t Pump(std::chrono::milliseconds ATimeout) override;
  void Wake() override;

 protected:
  bool event(QEvent* AEvent) override;

 private:
  std::mutex fMutex;
  std::condition_variable fPosted;
  std::deque<platform::MainThread::Call> fCalls;  // posted, not yet run; guarded by fMutex
  bool fWoken = false;                            // guarded by fMutex
  std::size_t fRun = 0;                           // calls run; main thread only
};
