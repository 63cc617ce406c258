/*
 * Wraps QApplication so that every event delivery runs inside a try block, which passes anything
 * thrown to the exception reporter. It also keeps a process-wide terminating flag: Terminate,
 * SetTerminating and the aboutToQuit signal set it, and ResetTerminated clears it. The same
 * handler is registered for main-thread calls at construction and unregistered at destruction.
 */
#include "ui/framework/Application.h"

#include <QStyleFactory>
#include <atomic>
#include <cstdio>

#include "foundation/ExceptionReporter.h"
#include "platform/MainThread.h"

namespace {

// Atomic, so it can be set and tested from any thread without a lock.
std::atomic<bool> gTerminated{false};

}  // namespace

TLyApplication::TLyApplication(int& argc, char** argv) : QApplication(argc, argv) {
  if (QStyle* style = QStyleFactory::create("Windows")) setStyle(style);
  connect(this, &QCoreApplication::aboutToQuit, [] { gTerminated = true; });
  platform::MainThread::SetUnhandledExceptionHandler(&TLyApplication::HandleException);
}

TLyApplication::~TLyApplication() { platform::MainThread::SetUnhandledExceptionHandler(nullptr); }

bool TLyApplication::notify(QObject* AReceiver, QEvent* AEvent) {
  try {
    return QApplication::notify(AReceiver, AEvent);
  } catch (...) {
    HandleException(std::current_exception());
    // The event counts as not handled, and the event loop carries on.
    return false;
  }
}

void TLyApplication::Terminate() {
  gTerminated = true;
  QCoreApplication::quit();
}

void TLyApplication::SetTerminating() { gTerminated = true; }

// Also true once Qt has begun shutting down, even when nothing set the flag.
bool TLyApplication::Terminated() { return gTerminated || QCoreApplication::closingDown(); }

void TLyApplication::ResetTerminated() { gTerminated = false; }

void TLyApplication::HandleException(std::exception_ptr AException) noexcept {
  try {
    TExceptionReporter::ProcessException(AException, true);
  } catch (...) {
    std::fputs("An exception escaped an event handler and could not be reported\n", stderr);
  }
}
