#include "foundation/GlobalEvent.h"

#include <unistd.h>

#include <cstdio>

#include "platform/MainThread.h"
#include "platform/TempFiles.h"

using platform::Events::TWaitResult;

// The platform owns the naming rule: a leading "Global\" is dropped there, so the installer's
// bare identifier and a program's prefixed name reach the same event.
TGlobalEvent::TGlobalEvent(const std::string& AEventName) : fEvent(AEventName) {}

void TGlobalEvent::SetEvent() { fEvent.Signal(); }
void TGlobalEvent::ResetEvent() { fEvent.Reset(); }

std::function<void(int)> TGlobalEventWatcher::ExitProcess = [](int AExitCode) {
  // No orderly shutdown: the installer wants the program gone now. Only our private temporary
  // folder is cleaned, as nothing else would remove it.
  platform::Temp::RemovePrivateTempFolder();
  std::fflush(nullptr);
  _exit(AExitCode);
};

TGlobalEventWatcher::TGlobalEventWatcher(const std::string& AEventName, TNotifyWindow ANotifyWindow)
    : fEventName(AEventName), fNotifyWindow(std::move(ANotifyWindow)) {
  Start();
}

TGlobalEventWatcher::TGlobalEventWatcher(const std::string& AEventName, TEventCallback ACallback)
    : fEventName(AEventName), fCallbackEvent(std::move(ACallback)) {
  Start();
}

TGlobalEventWatcher::~TGlobalEventWatcher() {
  Terminate();
  platform::MainThread::JoinPumping(fThread);
}

void TGlobalEventWatcher::Start() {
  fThread = std::thread([this] { Execute(); });
}

void TGlobalEventWatcher::Terminate() {
  fTerminated = true;
  fStop.Signal();
}

bool TGlobalEventWatcher::WaitUntilWatching(std::chrono::milliseconds ATimeout) const {
  platform::MainThread::WaitUntil([this] { return fState.load() != 0; }, ATimeout);
  return fState.load() == 1;
}

std::string TGlobalEventWatcher::LastError() const {
  std::lock_guard lock(fErrorMutex);
  return fLastError;
}

void TGlobalEventWatcher::Execute() {
  try {
    TGlobalEvent event(fEventName);
    event.Handle().StartWatching();
    fState = 1;
    while (!fTerminated) {
      if (event.Handle().Wait(fStop) != TWaitResult::Signalled) break;
      event.ResetEvent();
      if (fTerminated) break;
      if (fCallbackEvent) {
        platform::MainThread::Synchronize([this] { fCallbackEvent(this); });
        continue;
      }
      if (fNotifyWindow.PostClose) fNotifyWindow.PostClose();
      ExitProcess(0);
      break;
    }
  } catch (const std::exception& e) {
    std::lock_guard lock(fErrorMutex);
    fLastError = e.what();
    std::fprintf(stderr, "[TGlobalEventWatcher] %s\n", e.what());
  } catch (...) {
    std::lock_guard lock(fErrorMutex);
    fLastError = "unknown error";
  }
  fState = 2;
}
