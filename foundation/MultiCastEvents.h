#pragma once
// Events with several subscribers.
//
// Subscribers add a handler and keep the returned handle to remove it again. Invoke calls the
// handlers in subscription order on the invoking thread while holding the event's re-entrant
// lock, walking a snapshot of the list: a handler may add or remove handlers of the same event
// (a handler removed during the walk is not called any more), and once RemoveHandler has
// returned on another thread the handler is neither running nor called again.
//
// A handler may wait for the main thread: the main thread keeps running main-thread calls while
// it waits for the event's lock.
//
// A handler that raises does not keep the others from running; after the walk the first
// exception travels on to the invoker.

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/MainThread.h"

template <typename... TArgs>
class TMultiCastEvent;

template <typename... TArgs>
using TEventDelegate = std::function<void(void* ASender, TArgs... AArgs)>;

// The subscription handle; the event owns it.
template <typename TDelegate>
class TDelegateWrapper {
 public:
  explicit TDelegateWrapper(TDelegate ADelegate) : fDelegate(std::move(ADelegate)) {}
  const TDelegate& Delegate() const { return fDelegate; }

 private:
  template <typename...>
  friend class TMultiCastEvent;
  TDelegate fDelegate;
  bool fRemoved = false;  // guarded by the event's lock
};

template <typename... TArgs>
class TMultiCastEvent {
 public:
  using TDelegate = TEventDelegate<TArgs...>;
  using THandle = TDelegateWrapper<TDelegate>*;

  TMultiCastEvent() = default;
  TMultiCastEvent(const TMultiCastEvent&) = delete;
  TMultiCastEvent& operator=(const TMultiCastEvent&) = delete;

  THandle AddHandler(TDelegate ADelegate) {
    auto wrapper = std::make_shared<TDelegateWrapper<TDelegate>>(std::move(ADelegate));
    std::unique_lock lock = Lock();
    fHandlers.push_back(wrapper);
    return wrapper.get();
  }

  // A handle this event did not hand out is ignored. A removed handle must not be passed again:
  // its address may since belong to a new subscription.
  void RemoveHandler(THandle AHandle) {
    std::unique_lock lock = Lock();
    auto it = std::find_if(fHandlers.begin(), fHandlers.end(),
                           [AHandle](const auto& wrapper) { return wrapper.get() == AHandle; });
    if (it == fHandlers.end()) return;
    (*it)->fRemoved = true;
    fHandlers.erase(it);
  }

  std::size_t HandlerCount() const {
    std::lock_guard lock(fSync);
    return fHandlers.size();
  }

  template <typename... TCallArgs>
  void Invoke(void* ASender, TCallArgs&&... AArgs) {
    std::unique_lock lock = Lock();
    const std::vector<std::shared_ptr<TDelegateWrapper<TDelegate>>> snapshot = fHandlers;
    std::exception_ptr first;
    for (const auto& wrapper : snapshot) {
      if (wrapper->fRemoved || !wrapper->fDelegate) continue;
      try {
        wrapper->fDelegate(ASender, AArgs...);
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
    if (first) std::rethrow_exception(first);
  }

 private:
  // Handlers run under the lock on the invoking thread; one of them may be waiting for the main
  // thread. So the main thread keeps running main-thread calls while it waits for the lock.
  std::unique_lock<std::recursive_mutex> Lock() {
    std::unique_lock lock(fSync, std::defer_lock);
    if (!platform::MainThread::IsMainThread()) {
      lock.lock();
      return lock;
    }
    while (!lock.try_lock()) platform::MainThread::WaitAndProcess(std::chrono::milliseconds(1));
    return lock;
  }

  mutable std::recursive_mutex fSync;
  std::vector<std::shared_ptr<TDelegateWrapper<TDelegate>>> fHandlers;
};
