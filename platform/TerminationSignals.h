#pragma once
// SIGTERM and SIGINT as requests to close: a session's logout, a system shutdown or Ctrl+C end
// the program the way closing its window does, not in the middle of whatever runs.
//
// The handler only writes a byte into a pipe; the program watches the pipe's read end in its
// event loop and closes from there.

namespace platform::TerminationSignals {

// Catches both signals from now on. Returns the descriptor that becomes readable when one
// arrives (non-blocking, closed on exec), the same one on every call; -1 when it cannot be set up.
int Install();
// Reads what has arrived; the number of signals since the last call.
int Drain();

// While the program is ending, each signal goes as one byte holding its number to AFd instead
// (nobody may read the usual descriptor any more); -1 sends them back to the usual one.
void RouteWhileEnding(int AFd);

}  // namespace platform::TerminationSignals
