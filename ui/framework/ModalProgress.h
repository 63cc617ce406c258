#pragma once
// Busy indicators of a synchronous step on the main thread: the wait cursor, and the modal
// progress window in front of a load.

#include <memory>
#include <string>

#include "foundation/LyProgress.h"
#include "ui/framework/Form_GenericProgress.h"

class QWidget;

// The wait cursor while it lives.
class TWaitCursor {
 public:
  TWaitCursor();
  ~TWaitCursor();
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// The modal progress window of a synchronous step; ended and freed on every path.
class TModalProgress {
 public:
  // The window as it comes; whoever reports to it fills it in.
  explicit TModalProgress(QWidget* AOwner);
  // Indeterminate, with ATask as its task and no item.
  TModalProgress(QWidget* AOwner, const std::string& ATask);
  ~TModalProgress();
  TModalProgress(const TModalProgress&) = delete;
  TModalProgress& operator=(const TModalProgress&) = delete;

  TForm_GenericProgress* Window() const { return fWindow.get(); }
  // A face of the window for the loaders; it does not own the window.
  std::shared_ptr<ILyProgress> Progress() const;

 private:
  std::unique_ptr<TForm_GenericProgress> fWindow;
};
