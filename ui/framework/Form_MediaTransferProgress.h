#pragma once
// The progress window of transfers. Its task controller drives it on the main thread:
// TaskStarted begins the modal state, TaskWorking gives the user interface its turn,
// TaskFinished ends it. The controller's progress calls only store the latest values; the window
// shows them at a steady pace, and at once when the task starts or ends.

#include <QLabel>
#include <QPushButton>
#include <functional>
#include <string>

#include "transfer/IMediaTransferView.h"
#include "ui/framework/FormProgressBase.h"
#include "ui/framework/LyProgressWidgets.h"
#include "ui/framework/ProgressRefresh.h"

class TForm_MediaTransferProgress : public TForm_ProgressBase, public IMediaTransferView {
  Q_OBJECT
 public:
  explicit TForm_MediaTransferProgress(QWidget* AOwner = nullptr);

  bool GetCancelled() const override { return fCancelled; }
  void TaskStarted() override;
  void TaskFinished() override;
  void TaskWorking() override { HandleMessage(); }
  // Cancel: the task is asked to stop, and the window says at once that it is ending (the task
  // may be waiting for a device that stopped answering).
  void CancelWork() override;

  void SetProgressIndeterminate() override;
  void SetProgressDeterminate(int32_t APosition, int32_t AMaximum) override;
  void SetStepProgressDeterminate(int32_t APosition, int32_t AMaximum) override;
  void SetHelpId(int32_t) override {}
  void SetStatusTextLine1(const std::string& AText) override;
  void SetStatusTextLine2(const std::string& AText) override;
  void BlockedByiTunesDialog() override;
  // Asks the user to close iTunes, then checks once a second, ten times, before asking again.
  // The window stays responsive meanwhile; a cancel of the transfer ends the wait.
  void UserMustCloseiTunes() override;

  // Whether iTunes runs, and the pause between two checks (the program's own process query and
  // one second unless set otherwise).
  void SetiTunesCheck(std::function<bool()> AIsRunning, int AIntervalMs);

  QLabel* Label_CurrentTask;
  TLyElidedLabel* StaticText_CurrentTaskDescription;
  QLabel* Label_CurrentItemName;
  TLyElidedLabel* StaticText_CurrentItemFilename;
  QLabel* Label_CurrentItemProgress;
  TLyProgressBar* ProgressBar_CurrentItem;
  QLabel* Label_TotalProgress;
  TLyProgressBar* ProgressBar_StatusOverall;
  TLyBusyIndicator* AdvSmoothCircularProgress_File;
  QPushButton* Button_Cancel;

 private:
  // Waits AMs while the events go on; false when the transfer was cancelled or the program is
  // ending meanwhile.
  bool WaitResponsive(int AMs);
  void Apply();

  // The latest values; the controller sets them on the main thread.
  struct TValues {
    std::string Line1, Line2;
    bool Marquee = false;
    int32_t Position = 0, Maximum = 100;
    int32_t StepPosition = 0, StepMaximum = 100;
  } fValues;

  std::function<bool()> fIsiTunesRunning;
  int fCheckIntervalMs = 1000;
};
