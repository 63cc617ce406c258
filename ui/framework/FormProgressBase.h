#pragma once
// What the progress windows share: the user's cancel request, and a window that only its owner
// can close (by ending the modal state); the close box and Escape are refused until then.

#include <atomic>
#include <vector>

#include "ui/framework/FormBase.h"

class QGridLayout;
class QLabel;
class QPushButton;
class TLyBusyIndicator;
class TLyElidedLabel;
class TProgressRefresh;

class TForm_ProgressBase : public TForm_Base {
  Q_OBJECT
 public:
  explicit TForm_ProgressBase(QWidget* AOwner = nullptr);

  TModalResult EndShowModal() override;
  bool Closing() const { return fClosing; }

  // The program is ending: the work is called off as the window's Cancel would, and every
  // question asked from now on is answered as a closed box. The window ends, as ever, when its
  // work returns; whoever ends the program waits for that.
  void ProgramEnding();
  bool ProgramEndingSeen() const { return fProgramEnding; }
  // The progress windows shown modally now.
  static std::vector<TForm_ProgressBase*> ModalWindows();
  // What the window's Cancel does to the work; the windows whose Cancel does more say so.
  virtual void CancelWork() { fCancelled = true; }
  // Shows the latest values the work reported now, rather than at the next refresh.
  void ShowLatest();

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
  bool fProgramEnding = false;
  TProgressRefresh* fRefresh = nullptr;  // made by each window, owned as its child
};
