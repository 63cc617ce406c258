#include "ClipboardOwner.h"

#include <X11/Xlib.h>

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
  XSetIOErrorExitHandler(display, [](Display*, void*) {}, nullptr);
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  XSetSelectionOwner(display, clipboard, window, CurrentTime);
  fOwns = XGetSelectionOwner(display, clipboard) == window;
}

TSilentClipboardOwner::~TSilentClipboardOwner() {
  if (fDisplay) XCloseDisplay(static_cast<Display*>(fDisplay));
}
