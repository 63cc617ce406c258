/*
 * Runs calls from any thread on the Qt main thread. Post counts each call under the mutex and
 * posts it as a private event to this object; event runs it and uncounts it, sending any exception
 * to the platform's handler. Pump waits up to a timeout for a pending call, delivers only these
 * call events and returns how many ran.
 */
#include "ui/QtMainThreadBackend.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

// One event type registered for the process and shared by every call event.
const QEvent::Type kCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TCallEvent final : public QEvent {
 public:
  explicit TCallEvent(platform::MainThread::Call ACall) : QEvent(kCallEvent), Call(std::move(ACall)) {}
  platform::MainThread::Call Call;
};

}  // namespace

TQtMainThreadBackend::TQtMainThreadBackend() { platform::MainThread::SetBackend(this); }

TQtMainThreadBackend::~TQtMainThreadBackend() { platform::MainThread::SetBackend(nullptr); }

void TQtMainThreadBackend::Post(platform::MainThread::Call ACall) {
  {
    std::lock_guard lock(fMutex);
    // Counted before posting, so the decrement in event can never come first and drive fPending
    // below zero.
    ++fPending;
  }
  QCoreApplication::postEvent(this, new TCallEvent(std::move(ACall)));
  fPosted.notify_all();
}

std::size_t TQtMainThreadBackend::Pump(std::chrono::milliseconds ATimeout) {
  std::size_t before;
  {
    std::unique_lock lock(fMutex);
    if (fPending == 0 && ATimeout.count() > 0)
      fPosted.wait_for(lock, ATimeout, [this] { return fPending != 0; });
    before = fPending;
  }
  // Only our call events: user input stays queued until the event loop runs again.
  QCoreApplication::sendPostedEvents(this, kCallEvent);
  std::lock_guard lock(fMutex);
  // Calls posted during the send can leave fPending above before; with before 3 and fPending 4,
  // min gives 3 - 3 = 0 instead of wrapping.
  return before - std::min(before, fPending);
}

bool TQtMainThreadBackend::event(QEvent* AEvent) {
  if (AEvent->type() != kCallEvent) return QObject::event(AEvent);
  auto* call = static_cast<TCallEvent*>(AEvent);
  {
    std::lock_guard lock(fMutex);
    --fPending;
  }
  try {
    call->Call();
  } catch (...) {
    platform::MainThread::ReportUnhandledException(std::current_exception());
  }
  return true;
}
