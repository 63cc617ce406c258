/*
 * Opens the session bus on a detached thread. The future, set only at thread exit, lets the
 * destructor wait for it.
 */
#include "ui/framework/StartupWarmUp.h"

#include <QDBusConnection>
#include <thread>
#include <utility>

TSessionBusWarmUp::TSessionBusWarmUp() {
  std::promise<void> done;
  fDone = done.get_future();
  std::thread([done = std::move(done)]() mutable {
    QDBusConnection::sessionBus();
    done.set_value_at_thread_exit();
  }).detach();
}

TSessionBusWarmUp::~TSessionBusWarmUp() { fDone.wait(); }
