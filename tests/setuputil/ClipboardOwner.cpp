/*
 * Thin Xlib helpers for the clipboard tests. One is a one-shot check whether any client owns
 * CLIPBOARD. Another sets a process-wide I/O error handler that returns instead of exiting. The
 * last is an owner object that takes the selection on its own connection and then only drains
 * events until a SelectionRequest arrives or a deadline passes. The owner's connection lives from
 * constructor to destructor, and WaitForRequest returns false at once if the constructor could not
 * open it.
 */
#include "ClipboardOwner.h"

#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>

bool HasClipboardOwner(const std::string& ADisplay) {
  Display* display = XOpenDisplay(ADisplay.c_str());
  if (!display) return false;
  const bool owned = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False)) != None;
  XCloseDisplay(display);
  return owned;
}

void KeepRunningOnBrokenXConnections() {
  XSetIOErrorHandler([](Display*) { return 0; });
}

TSilentClipboardOwner::TSilentClipboardOwner(const std::string& ADisplay) {
  Display* display = XOpenDisplay(ADisplay.c_str());
  fDisplay = display;
  if (!display) return;
  // Its server may be killed under it.
  XSetIOErrorExitHandler(
      display, [](Display*, void*) {}, nullptr);
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  XSetSelectionOwner(display, clipboard, window, CurrentTime);
  // XSetSelectionOwner reports no failure, so ownership is read back and compared with our window
  // to learn whether the grab took.
  fOwns = XGetSelectionOwner(display, clipboard) == window;
}

TSilentClipboardOwner::~TSilentClipboardOwner() {
  if (fDisplay) XCloseDisplay(static_cast<Display*>(fDisplay));
}

bool TSilentClipboardOwner::WaitForRequest(int ATimeoutMs) {
  Display* display = static_cast<Display*>(fDisplay);
  if (!display) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    // Events Xlib has already read off the socket are drained first, because poll on the socket
    // would not wake for them.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == SelectionRequest) return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return false;
    pollfd entry{ConnectionNumber(display), POLLIN, 0};
    // The wait is capped by the time left, so a request arriving late still ends the wait, and
    // silence ends it at the deadline.
    poll(&entry, 1, static_cast<int>(left));
  }
}
