#pragma once
// What the progress windows share: the user's cancel request, and a window that only its owner
// can close (by ending the modal state); the close box and Escape are refused until then.

#include <atomic>

#include "ui/framework/FormBase.h"

class QGridLayout;
class QLabel;
class QPushButton;
class TLyBusyIndicator;
class TLyElidedLabel;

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

  // The lines of the scan and transfer windows: the task and the item (a path) under their
  // captions in rows 0 to 3, the busy indicator beside them, a gap in row 4.
  QGridLayout* CreateTaskLines(QLabel*& ATaskCaption, TLyElidedLabel*& ATask, QLabel*& AItemCaption,
                               TLyElidedLabel*& AItem, TLyBusyIndicator*& ABusy);
  // A Cancel button that asks the work to stop.
  QPushButton* CreateCancelButton();

  std::atomic<bool> fCancelled{false};  // set on the main thread, read from any thread
  bool fClosing = false;                // set by EndShowModal: the only state in which we close
};
