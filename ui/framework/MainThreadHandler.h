#pragma once
// Views subscribe to events that a worker may raise (a list filled or filtered off the main
// thread); the view itself is only touched on the main thread.

#include <functional>
#include <memory>

#include "foundation/MultiCastEvents.h"
#include "platform/MainThread.h"

// A handler that runs AHandler on the main thread: at once when the event is raised there, else
// queued to it, and then skipped when AAlive is false or gone by the time it would run.
inline TEventDelegate<> OnMainThread(std::weak_ptr<bool> AAlive, std::function<void()> AHandler) {
  return [AAlive = std::move(AAlive), AHandler = std::move(AHandler)](void*) {
    if (platform::MainThread::IsMainThread()) {
      AHandler();
      return;
    }
    platform::MainThread::Queue([AAlive, AHandler] {
      if (auto flag = AAlive.lock(); flag && *flag) AHandler();
    });
  };
}
