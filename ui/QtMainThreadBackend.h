#pragma once
// Runs the platform's main-thread calls in the Qt event loop.

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/MainThread.h"

class TQtMainThreadBackend final : public QObject, public platform::MainThread::IBackend {
 public:
  // Create on the main thread after the application object; installs itself, and uninstalls on
  // destruction.
  TQtMainThreadBackend();
  ~TQtMainThreadBackend() override;

  void Post(platform::MainThread::Call ACall) override;
  std::size_t Pump(std::chrono::milliseconds ATimeout) override;

 protected:
  bool event(QEvent* AEvent) override;

 private:
  std::mutex fMutex;
  std::condition_variable fPosted;
  std::size_t fPending = 0;  // call events posted but not yet run; guarded by fMutex
};
