#pragma once
// The progress window of media-file scans, driven by the scan's controller on the main thread
// as the transfer window is by its controller: its calls store the latest lines, which the window
// shows at a steady pace and at once when the scan starts or ends.

#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <string>

#include "media/ILyMediaFileScanView.h"
#include "ui/framework/FormProgressBase.h"
#include "ui/framework/LyProgressWidgets.h"

class TForm_MediaFileScanProgress : public TForm_ProgressBase, public ILyMediaFileScanView {
  Q_OBJECT
 public:
  explicit TForm_MediaFileScanProgress(QWidget* AOwner = nullptr);

  bool GetCancelled() const override {
    ++fCancelChecks;
    return fCancelled;
  }
  // How often the scan's controller has asked whether the user cancelled.
  int CancelChecks() const { return fCancelChecks; }
  void TaskStarted() override;
  void TaskFinished() override;
  void TaskWorking() override { HandleMessage(); }
  void SetStatusTextLine1(const std::string& AText) override;
  void SetStatusTextLine2(const std::string& AText) override;

  QLabel* Label_CurrentTask;
  TLyElidedLabel* StaticText_CurrentTaskDescription;
  QLabel* Label_CurrentItemName;
  TLyElidedLabel* StaticText_CurrentItemFilename;
  TLyBusyIndicator* AdvSmoothCircularProgress_File;
  QPushButton* Button_Cancel;

 private:
  void Apply();

  mutable std::atomic<int> fCancelChecks{0};
  std::string fLine1, fLine2;
};
