/*
 * On X11, watches raw xcb events for the WM_DELETE_WINDOW client message addressed to one window.
 * When another widget is the active modal window, it queues the callback on the main thread. The
 * constructor interns both atoms once and installs the filter only when both exist; the destructor
 * removes it again. nativeEventFilter returns false in every case, so Qt still processes each
 * event as it would without the filter.
 */
#include "ui/framework/BlockedCloseRequests.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>

namespace {

uint32_t InternAtom(xcb_connection_t* AConnection, const char* AName) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(AConnection, 1, static_cast<uint16_t>(std::strlen(AName)), AName);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(AConnection, cookie, nullptr);
  const uint32_t atom = reply ? reply->atom : static_cast<uint32_t>(XCB_ATOM_NONE);
  // xcb allocates the reply with malloc, so it is released with free; free(nullptr) does nothing.
  std::free(reply);
  return atom;
}

}  // namespace

TBlockedCloseRequests::TBlockedCloseRequests(QWidget* AWindow, std::function<void()> AOnRequest)
    : fWindow(AWindow), fOnRequest(std::move(AOnRequest)) {
  // Null when the application does not run on X11. Then nothing is installed and fInstalled stays
  // false, so the destructor removes nothing.
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return;
  fProtocolsAtom = InternAtom(x11->connection(), "WM_PROTOCOLS");
  fDeleteWindowAtom = InternAtom(x11->connection(), "WM_DELETE_WINDOW");
  if (fProtocolsAtom == 0 || fDeleteWindowAtom == 0) return;  // XCB_ATOM_NONE
  qApp->installNativeEventFilter(this);
  fInstalled = true;
}

TBlockedCloseRequests::~TBlockedCloseRequests() {
  if (fInstalled && qApp) qApp->removeNativeEventFilter(this);
}

bool TBlockedCloseRequests::nativeEventFilter(const QByteArray& AEventType, void* AMessage, qintptr*) {
  if (!fWindow || AEventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(AMessage);
  // The top bit marks an event sent by another client through SendEvent, which is how close
  // requests arrive. Masking it off keeps those events.
  if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
  const auto* message = static_cast<const xcb_client_message_event_t*>(AMessage);
  if (message->format != 32 || message->type != fProtocolsAtom ||
      message->data.data32[0] != fDeleteWindowAtom)
    return false;
  // A window without a native id yet cannot be the target, so it is skipped.
  if (!fWindow->internalWinId() || message->window != fWindow->internalWinId()) return false;
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal || modal == fWindow) return false;  // not blocked: Qt delivers it as usual
  // Not from inside the window system's event handling.
  QMetaObject::invokeMethod(
      fWindow, [request = fOnRequest] { request(); }, Qt::QueuedConnection);
  return false;
}
