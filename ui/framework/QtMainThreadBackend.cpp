#include "ui/framework/QtMainThreadBackend.h"

#include <QCoreApplication>
#include <QEvent>

#include "platform/HandOver.h"

namespace {

const QEvent::Type kCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

TQtMainThreadBackend::TQtMainThreadBackend() { platform::MainThread::SetBackend(this); }

TQtMainThreadBackend::~TQtMainThreadBackend() {
  // Waits for posts still under way on other threads (the update check's detached thread may
  // post at exit); later ones go to the default queue, which nobody runs any more.
  platform::MainThread::SetBackend(nullptr);
  std::deque<platform::MainThread::Call> dropped;
  {
    std::lock_guard lock(fMutex);
    dropped.swap(fCalls);
  }
  // Dropped without running: a worker waiting for one of them is told so and ends.
  dropped.clear();
}

void TQtMainThreadBackend::Post(platform::MainThread::Call ACall) {
  {
    std::lock_guard lock(fMutex);
    fCalls.push_back(std::move(ACall));
  }
  // The call itself goes through fMutex, which every checker of threads sees; the event only
  // wakes the event loop.
  // Made here, read and freed on the main thread.
  auto* wake = new QEvent(kCallEvent);
  LY_HAND_OVER_RELEASE(wake);
  QCoreApplication::postEvent(this, wake);
  fPosted.notify_all();
}

std::size_t TQtMainThreadBackend::Pump(std::chrono::milliseconds ATimeout) {
  {
    std::unique_lock lock(fMutex);
    if (fCalls.empty() && ATimeout.count() > 0)
      fPosted.wait_for(lock, ATimeout, [this] { return !fCalls.empty() || fWoken; });
    fWoken = false;
  }
  // Only our call events: user input stays queued until the event loop runs again.
  const std::size_t before = fRun;
  QCoreApplication::sendPostedEvents(this, kCallEvent);
  return fRun - before;
}

void TQtMainThreadBackend::Wake() {
  {
    std::lock_guard lock(fMutex);
    fWoken = true;
  }
  fPosted.notify_all();
}

bool TQtMainThreadBackend::event(QEvent* AEvent) {
  LY_HAND_OVER_ACQUIRE(AEvent);
  if (AEvent->type() != kCallEvent) return QObject::event(AEvent);
  platform::MainThread::Call call;
  {
    std::lock_guard lock(fMutex);
    if (fCalls.empty()) return true;  // dropped at shutdown
    call = std::move(fCalls.front());
    fCalls.pop_front();
  }
  ++fRun;
  try {
    call();
  } catch (...) {
    platform::MainThread::ReportUnhandledException(std::current_exception());
  }
  return true;
}
