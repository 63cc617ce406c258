#pragma once
// A named event that other processes (the installer) may signal, and the thread that watches it.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/GlobalEvents.h"

// The global event AEventName: manual reset, not signalled at creation. The name may carry the
// "Global\" prefix or not; both forms name the same event, for watchers and signallers alike.
// Who may signal it is decided by the folder it lives in: the same user and root.
class TGlobalEvent {
 public:
  explicit TGlobalEvent(const std::string& AEventName);
  void SetEvent();
  void ResetEvent();
  platform::Events::TNamedGlobalEvent& Handle() { return fEvent; }

 private:
  platform::Events::TNamedGlobalEvent fEvent;
};

// The window a close-and-exit watcher notifies: posts a close request to it from any thread.
struct TNotifyWindow {
  std::function<void()> PostClose;
};

// A method with a sender argument, run on the main thread when the event is signalled.
using TEventCallback = std::function<void(void* ASender)>;

class TGlobalEventWatcher {
 public:
  // Close-and-exit form: on a signal, posts a close request to the window and ends the process
  // at once with exit code 0.
  TGlobalEventWatcher(const std::string& AEventName, TNotifyWindow ANotifyWindow);
  // Callback form: on a signal, runs the callback on the main thread and waits again.
  TGlobalEventWatcher(const std::string& AEventName, TEventCallback ACallback);
  // Terminate, then wait for the thread (main-thread calls keep running meanwhile).
  ~TGlobalEventWatcher();
  TGlobalEventWatcher(const TGlobalEventWatcher&) = delete;
  TGlobalEventWatcher& operator=(const TGlobalEventWatcher&) = delete;

  // Ends the wait at once; a signal after this has no effect.
  void Terminate();
  bool Terminated() const { return fTerminated; }
  // True once the thread is watching (the stale signal cleared); false when setting up the
  // event failed -- the program then runs on without it.
  bool WaitUntilWatching(std::chrono::milliseconds ATimeout) const;
  // The thread has ended: after Terminate, or early (see LastError).
  bool Ended() const { return fState.load() == 2; }
  // The failure that ended the thread early, or empty.
  std::string LastError() const;

  // How the close-and-exit form ends the process; tests replace it.
  static std::function<void(int AExitCode)> ExitProcess;

 private:
  void Start();
  void Execute();

  std::string fEventName;
  TNotifyWindow fNotifyWindow;
  TEventCallback fCallbackEvent;
  platform::Events::TStopEvent fStop;  // exists from construction on, so Terminate always works
  std::atomic<bool> fTerminated{false};
  std::atomic<int> fState{0};  // 0 starting, 1 watching, 2 ended
  mutable std::mutex fErrorMutex;
  std::string fLastError;
  std::thread fThread;
};
