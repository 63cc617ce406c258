#include "setuputil/SetupClipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ztlsetup {

namespace {

using TClock = std::chrono::steady_clock;

// Whole 32-bit units asked per property read; a longer text comes in several reads.
constexpr long kPropertyChunk = 1 << 20;

// When a connection breaks (the X server going away mid-call), Xlib calls the process's I/O error
// handler, whose default ends the process, and then the connection's exit handler, whose default
// ends it too. The first is the caller's to choose; ours returns, so a caller that keeps running
// on broken connections also outlives ours, which then answers nothing: no text.
void KeepRunningOnBrokenConnection(Display*, void*) {}

struct TDisplay {
  Display* Value = XOpenDisplay(nullptr);
  TDisplay() {
    if (Value) XSetIOErrorExitHandler(Value, KeepRunningOnBrokenConnection, nullptr);
  }
  ~TDisplay() {
    if (Value) XCloseDisplay(Value);
  }
};

// Waits for an event of AType on AWindow that AAccept takes, until ADeadline.
template <typename TAccept>
bool WaitForEvent(Display* ADisplay, Window AWindow, int AType, TClock::time_point ADeadline, XEvent& AEvent,
                  TAccept AAccept) {
  for (;;) {
    // Looks at the queue and at what the connection already holds, without blocking.
    while (XCheckTypedWindowEvent(ADisplay, AWindow, AType, &AEvent))
      if (AAccept(AEvent)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now());
    if (left.count() <= 0) return false;
    pollfd entry{ConnectionNumber(ADisplay), POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      // The server is gone: what it sent before leaving is all there is.
      while (XCheckTypedWindowEvent(ADisplay, AWindow, AType, &AEvent))
        if (AAccept(AEvent)) return true;
      return false;
    }
  }
}

// Reads and deletes the property; the owner of an incremental transfer takes the deletion as the
// request for its next piece. The server deletes it with the read that reaches its end, so a piece
// written after a look at a missing property is never deleted unread.
// AType is the property's type, AData its bytes when it holds 8-bit data (else empty).
bool TakeProperty(Display* ADisplay, Window AWindow, Atom AProperty, Atom& AType, std::string& AData) {
  AData.clear();
  long offset = 0;
  for (;;) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(ADisplay, AWindow, AProperty, offset, kPropertyChunk, True, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success)
      return false;
    if (data) {
      if (format == 8) AData.append(reinterpret_cast<const char*>(data), count);
      XFree(data);
    }
    AType = type;
    if (after == 0) break;
    offset += static_cast<long>(count / 4);
  }
  return true;
}

}  // namespace

std::optional<std::string> ReadClipboardText(std::chrono::milliseconds ATimeout) {
  const auto deadline = TClock::now() + ATimeout;
  TDisplay display;
  Display* d = display.Value;
  if (!d) return std::nullopt;
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom incremental = XInternAtom(d, "INCR", False);
  const Atom target = XInternAtom(d, "LY_ZTLSETUP_CLIPBOARD", False);
  if (XGetSelectionOwner(d, clipboard) == None) return std::nullopt;

  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  struct TWindow {
    Display* D;
    Window W;
    ~TWindow() { XDestroyWindow(D, W); }
  } windowGuard{d, window};
  XSelectInput(d, window, PropertyChangeMask);
  XConvertSelection(d, clipboard, utf8, target, window, CurrentTime);
  XFlush(d);

  XEvent event;
  if (!WaitForEvent(d, window, SelectionNotify, deadline, event,
                    [&](const XEvent& E) { return E.xselection.selection == clipboard; }))
    return std::nullopt;
  if (event.xselection.property == None) return std::nullopt;  // the owner has no text for us

  Atom type = None;
  std::string text;
  if (!TakeProperty(d, window, target, type, text)) return std::nullopt;
  if (type == utf8) return text;
  if (type != incremental) return std::nullopt;

  // A large text comes in pieces, each announced by a new value of the property; an empty piece
  // ends it. The time-out is the owner's silence: each piece gives it the whole time-out again
  // for the next (a busy owner serving megabytes is not cut off), up to ten time-outs in all.
  const auto last = TClock::now() + 10 * ATimeout;
  std::string whole;
  for (;;) {
    const auto pieceDeadline = std::min(last, TClock::now() + ATimeout);
    if (!WaitForEvent(d, window, PropertyNotify, pieceDeadline, event, [&](const XEvent& E) {
          return E.xproperty.atom == target && E.xproperty.state == PropertyNewValue;
        }))
      return std::nullopt;
    std::string piece;
    if (!TakeProperty(d, window, target, type, piece)) return std::nullopt;
    // Gone already: the notice was an old one, of a piece read before.
    if (type == None) continue;
    if (type != utf8) return std::nullopt;
    if (piece.empty()) return whole;
    whole += piece;
  }
}

void CopyTextToBuffer(const std::string& AText, char* ABuffer, int32_t* ALength) {
  if (!ABuffer || !ALength || *ALength < 1) return;
  std::size_t count =
      std::min<std::size_t>(std::strlen(AText.c_str()), static_cast<std::size_t>(*ALength) - 1);
  // Never half a character: step back to the start of the one that does not fit.
  if (count < AText.size())
    while (count > 0 && (static_cast<unsigned char>(AText[count]) & 0xC0) == 0x80) --count;
  std::memcpy(ABuffer, AText.data(), count);
  ABuffer[count] = '\0';
  *ALength = static_cast<int32_t>(count);
}

}  // namespace ztlsetup
