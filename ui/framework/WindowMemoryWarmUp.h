#pragma once
// A large window's first frame waits mostly on the system handing out, one page at a time, the
// memory of the picture it is drawn into (about a thousand pages for the main window, each first
// touch a fault). This makes that picture for a window that is not shown yet and touches its
// pages on a thread of its own while the main thread builds the window's contents, so the first
// paint finds them in place. The pages keep what they hold.

#include <thread>

class QWidget;

class TWindowMemoryWarmUp {
 public:
  // AWindow: a top-level widget at the size it will first be shown at, not shown yet; its
  // native window is created here. Until Wait returns, nothing may show, paint, resize or
  // destroy it.
  explicit TWindowMemoryWarmUp(QWidget* AWindow);
  // Waits.
  ~TWindowMemoryWarmUp();
  TWindowMemoryWarmUp(const TWindowMemoryWarmUp&) = delete;
  TWindowMemoryWarmUp& operator=(const TWindowMemoryWarmUp&) = delete;

  // Returns once every page has been touched; the first call waits, later ones return at once.
  void Wait();

 private:
  std::thread fThread;
};
