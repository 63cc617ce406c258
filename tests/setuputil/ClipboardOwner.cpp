// Apart from the tests: Xlib's macros (None, Bool, ...) collide with GoogleTest's names.
#include <X11/Xlib.h>

#include <string>

bool HasClipboardOwner(const std::string& ADisplay) {
  ::Display* display = XOpenDisplay(ADisplay.c_str());
  if (!display) return false;
  const bool owned = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False)) != None;
  XCloseDisplay(display);
  return owned;
}
