#pragma once
// Requests from outside the windows to end the program (SIGTERM, SIGINT, SIGHUP, another
// program's close event) end it as closing its main window does, in every state it is in. Once
// the main window runs, through that window's own close. Before it, while a box of the start-up
// is up, the loop quit() would end does not run yet: the boxes are dismissed and the program is
// marked as terminating, which the start-up tests before it goes on.

#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace ProgramCloseRequests {

// How the main window closes on such a request; set once it is shown, null again after the loop.
void SetMainWindowClose(std::function<void()> AClose);

// Ends the program as said above. On the main thread.
void Request();

// However the program's loop ended, it is ending now: begins the bounded end, and waits (running
// main-thread calls) until no named work is under way any more. Work called off while a dead
// disk holds its read keeps all it may touch that way, for nothing is freed before this returns;
// should the work never return, the bound ends the process meanwhile. On the main thread.
void EndAfterLoop();

// Calls Request() on the main thread each time the termination signals' descriptor ADescriptor
// reports one; null when ADescriptor < 0.
std::unique_ptr<QSocketNotifier> WatchTerminationSignals(int ADescriptor);

}  // namespace ProgramCloseRequests
