#include "foundation/InterfacedThread.h"

#include <stdexcept>
#include <utility>

#include "platform/MainThread.h"

TIntefacedThread::~TIntefacedThread() {
  std::thread thread;
  {
    std::lock_guard lock(fMutex);
    thread = std::move(fThread);
  }
  // On the thread itself this detaches: a thread never waits for itself.
  platform::MainThread::JoinPumping(thread);
}

void TIntefacedThread::Start() {
  std::shared_ptr<TIntefacedThread> self = weak_from_this().lock();
  if (!self) throw std::logic_error("A thread object must be held by a std::shared_ptr before it starts");
  if (fStarted.exchange(true)) throw std::logic_error("The thread was already started");
  std::lock_guard lock(fMutex);
  try {
    fThread = std::thread([self = std::move(self)]() mutable {
      self->Run();
      self.reset();  // may free the object, here on its own thread
      // A main thread waiting for the end sees it now, not at the end of its current wait; only
      // once this thread holds the object no more, so that a waiter's reference is the last.
      platform::MainThread::Wake();
    });
  } catch (...) {
    fStarted.store(false);
    throw;
  }
}

void TIntefacedThread::Run() {
  try {
    Execute();
  } catch (...) {
    std::lock_guard lock(fMutex);
    fFatalException = std::current_exception();
  }
  fFinished.store(true, std::memory_order_release);
}

void TIntefacedThread::WaitFor() {
  {
    std::lock_guard lock(fMutex);
    if (fThread.get_id() == std::this_thread::get_id())
      throw std::logic_error("A thread cannot wait for itself");
  }
  if (!fStarted.load()) return;
  platform::MainThread::WaitUntil([this] { return Finished(); });
}

std::exception_ptr TIntefacedThread::FatalException() const {
  std::lock_guard lock(fMutex);
  return fFatalException;
}
