#pragma once
// Calls onto the program's main thread.
//
// Synchronize blocks until the call has run on the main thread (inline when already there) and
// carries an exception back; Queue runs a call later. The default backend is a plain queue that
// the main thread pumps (ProcessPendingCalls, WaitAndProcess); the Qt program installs a backend
// that runs the calls in its event loop. Code on the main thread that waits for a worker uses
// WaitUntil, which keeps running pending calls so a worker blocked in Synchronize cannot
// deadlock it.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>

namespace platform::MainThread {

using Call = std::function<void()>;

// Where calls go when a worker posts them.
class IBackend {
 public:
  virtual ~IBackend() = default;
  // Deliver the call to the main thread; it must run exactly once there (or be dropped at exit).
  virtual void Post(Call ACall) = 0;
  // Run pending calls on the main thread, waiting up to ATimeout for the first one.
  // Returns the number of calls run.
  virtual std::size_t Pump(std::chrono::milliseconds ATimeout) = 0;
  // Ends the Pump waiting now, or else the next one, without a call. A backend without it lets
  // a waiting main thread notice only at the end of its wait.
  virtual void Wake() {}
};

// The thread that ran the program's static initialisation is the main thread until
// SetMainThread names another.
void SetMainThread(std::thread::id AId = std::this_thread::get_id());
std::thread::id GetMainThreadId();
bool IsMainThread();

// Installs a backend (nullptr restores the default queue). The caller keeps ownership and must
// keep the backend alive until it is replaced. Calls still pending in the default queue stay there.
void SetBackend(IBackend* ABackend);
// How many times SetBackend has found a post to the replaced backend under way and waited for
// it to end.
std::uint64_t BackendReplacementWaits();

// A queued call that raises must not take the calls after it down, nor escape into the event
// loop: backends hand the exception here. The default handler writes it to standard error;
// the program installs one that logs it.
void SetUnhandledExceptionHandler(std::function<void(std::exception_ptr)> AHandler);
void ReportUnhandledException(std::exception_ptr AError);

void Synchronize(const Call& ACall);
void Queue(Call ACall);

// Tells a main thread waiting (WaitUntil, JoinPumping, WaitAndProcess) to look again now:
// something it may be waiting for has changed. Any thread.
void Wake();

// Default queue: run what is pending / wait up to ATimeout for a call (or a Wake) and run all
// pending. Main thread only (elsewhere they return 0 and do nothing).
std::size_t ProcessPendingCalls();
std::size_t WaitAndProcess(std::chrono::milliseconds ATimeout);

// Waits until APredicate is true. On the main thread pending calls keep running meanwhile;
// elsewhere it simply polls. Returns false when ATimeout passed first (a negative timeout waits
// without end).
bool WaitUntil(const std::function<bool()>& APredicate,
               std::chrono::milliseconds ATimeout = std::chrono::milliseconds(-1));

// Joins a thread; on the main thread pending calls keep running until the thread has ended.
// A thread never joins itself: joining from inside the thread detaches it instead.
void JoinPumping(std::thread& AThread);

}  // namespace platform::MainThread
