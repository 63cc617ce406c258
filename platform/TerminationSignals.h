#pragma once
// SIGTERM, SIGINT and SIGHUP as requests to close: a session's logout, a system shutdown, Ctrl+C
// or the closing of the terminal that started it end the program the way closing its window
// does, not in the middle of whatever runs.
//
// The handler only writes a byte into a pipe; the program watches the pipe's read end in its
// event loop and closes from there.

namespace platform::TerminationSignals {

// Catches the three signals from now on. Returns the descriptor that becomes readable when one
// arrives (non-blocking, closed on exec), the same one on every call; -1 when it cannot be set up.
int Install();
// Reads what has arrived; the number of signals since the last call.
int Drain();

// Each signal goes as one byte holding its number to AFd instead, for a watcher that must see
// it even while the main thread is stuck; -1 sends them back to the usual descriptor.
void RouteToWatcher(int AFd);
// Makes the usual descriptor report one request, as a signal would (a watcher hands one on).
void Post();

}  // namespace platform::TerminationSignals
