#pragma once
// Events with several subscribers.
//
// Subscribers add a handler and keep the returned handle to remove it again. Invoke calls the
// handlers in subscription order on the invoking thread while holding the event's re-entrant
// lock, walking a snapshot of the list: a handler may add or remove handlers of the same event
// (a handler removed during the walk is not called any more), and once RemoveHandler has
// returned on another thread the handler is neither running nor called again.
//
// A handler that raises does not keep the others from running; after the walk the first
// exception travels on to the invoker.

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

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
    std::lock_guard lock(fSync);
    fHandlers.push_back(wrapper);
    return wrapper.get();
  }

  // A handle this event did not hand out, or already removed, is ignored.
  void RemoveHandler(THandle AHandle) {
    std::lock_guard lock(fSync);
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
    std::lock_guard lock(fSync);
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
  mutable std::recursive_mutex fSync;
  std::vector<std::shared_ptr<TDelegateWrapper<TDelegate>>> fHandlers;
};
