#pragma once
// What the progress windows share: the user's cancel request, and a window that only its owner
// can close (by ending the modal state); the close box and Escape are refused until then.

#include <atomic>

#include "ui/UnitCode_FormBase.h"

class TForm_ProgressBase : public TForm_Base {
  Q_OBJECT
 public:
  explicit TForm_ProgressBase(QWidget* AOwner = nullptr);

  TModalResult EndShowModal() override;
  bool Closing() const { return fClosing; }

 protected:
  bool CloseQuery() override { return fClosing; }
  void closeEvent(QCloseEvent* AEvent) override;
  void reject() override;

  std::atomic<bool> fCancelled{false};  // set on the main thread, read from any thread
  bool fClosing = false;                // set by EndShowModal: the only state in which we close
};
