#pragma once
// The window system's close request for a window that a modal window blocks. Qt drops such a
// request; a window that must answer it all the same (the main window while a transfer runs) is
// told here. X11 only: elsewhere nothing is watched.

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>

class TBlockedCloseRequests final : public QAbstractNativeEventFilter {
 public:
  // AOnRequest runs queued on the main thread each time AWindow is asked to close while another
  // window is modal.
  TBlockedCloseRequests(QWidget* AWindow, std::function<void()> AOnRequest);
  ~TBlockedCloseRequests() override;
  TBlockedCloseRequests(const TBlockedCloseRequests&) = delete;
  TBlockedCloseRequests& operator=(const TBlockedCloseRequests&) = delete;

  bool nativeEventFilter(const QByteArray& AEventType, void* AMessage, qintptr* AResult) override;

 private:
  QPointer<QWidget> fWindow;
  std::function<void()> fOnRequest;
  uint32_t fProtocolsAtom = 0;
  uint32_t fDeleteWindowAtom = 0;
  bool fInstalled = false;
};
