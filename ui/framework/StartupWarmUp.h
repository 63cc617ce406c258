#pragma once
// Start-up work that the first shown window needs but that does not have to run on the main
// thread: the session bus connection, which the accessibility support asks for when a window is
// first shown, is made on a thread of its own while the main thread builds the services and the
// first box, and the main thread finds it made.
//
// The bus library allows calls from any thread and keeps the first result: a connection not made
// yet when the main thread asks is waited for there, and a failure is found where it was found
// before; nothing else changes.

#include <future>

// Make it once the application object exists (the bus needs it), and end it before that object.
class TSessionBusWarmUp {
 public:
  TSessionBusWarmUp();
  // Waits for the connection if it is still being made.
  ~TSessionBusWarmUp();
  TSessionBusWarmUp(const TSessionBusWarmUp&) = delete;
  TSessionBusWarmUp& operator=(const TSessionBusWarmUp&) = delete;

 private:
  // Ready once the thread has made the connection and ended. The thread itself is detached: a
  // program that ends at once (the installer's close request) leaves no thread to be joined.
  std::future<void> fDone;
};
