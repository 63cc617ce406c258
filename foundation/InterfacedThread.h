#pragma once
// A thread object that is shared by reference count.
//
// Made with std::make_shared and held through the task interfaces it implements: the last
// reference frees it. Creating it does not start the thread; its owner calls Start. While the
// thread runs it holds a reference to itself, so releasing the other references never blocks
// and never frees the object under the running thread; when that last reference goes on the
// thread itself, the object is freed there without waiting for itself.
//
// An exception raised by Execute does not leave the thread: it is kept in FatalException and the
// thread counts as finished.

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

class TIntefacedThread : public std::enable_shared_from_this<TIntefacedThread> {
 public:
  virtual ~TIntefacedThread();
  TIntefacedThread(const TIntefacedThread&) = delete;
  TIntefacedThread& operator=(const TIntefacedThread&) = delete;

  // Starts the thread once; raises std::logic_error when it was started before or when the
  // object is not held by a std::shared_ptr.
  void Start();

  // Asks Execute to stop; Execute polls Terminated.
  void Terminate() noexcept { fTerminated.store(true); }
  bool Terminated() const noexcept { return fTerminated.load(); }
  bool Started() const noexcept { return fStarted.load(); }
  // True once Execute has returned or raised.
  bool Finished() const noexcept { return fFinished.load(std::memory_order_acquire); }

  // Waits until Execute has ended; on the main thread, calls handed to it keep running
  // meanwhile. Returns at once when the thread was never started; raises std::logic_error on
  // the thread itself.
  void WaitFor();

  std::exception_ptr FatalException() const;

 protected:
  TIntefacedThread() = default;
  virtual void Execute() = 0;

 private:
  void Run();

  mutable std::mutex fMutex;  // guards fThread and fFatalException
  std::thread fThread;
  std::exception_ptr fFatalException;
  std::atomic<bool> fStarted{false};
  std::atomic<bool> fTerminated{false};
  std::atomic<bool> fFinished{false};
};
