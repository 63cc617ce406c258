#pragma once
// The progress window of loads, update checks and uploads. It is the progress sink of the
// work and may be called from any thread: every change runs on the main thread while the
// caller waits (inline when called there), so a worker never touches a control.

#include <QLabel>
#include <QPushButton>

#include "foundation/LyProgress.h"
#include "ui/framework/FormProgressBase.h"
#include "ui/framework/LyProgressWidgets.h"

class TForm_GenericProgress : public TForm_ProgressBase, public ILyProgress {
  Q_OBJECT
 public:
  explicit TForm_GenericProgress(QWidget* AOwner = nullptr);

  // Read directly: a flag the Cancel button sets.
  bool Cancelled() override { return fCancelled; }
  // Unchanged when the label shows the same text already (A-Z case ignored).
  void SetCurrentTask(const std::string& AValue) override;
  // "" hides the item line; any other text shows it, unless the label holds that text already.
  void SetCurrentItem(const std::string& AValue) override;
  void SetCurrentItemEllipsis(TLyProgressEllipsisType AType) override;
  // Switches the overall bar to marquee style unless it is in it.
  void SetProgressIndeterminate() override;
  // Only from marquee style: normal style, maximum AMax, position 0.
  void SetProgressDeterminate(int32_t AMax) override;
  void SetProgressPosition(int32_t AMax, int32_t APos) override;
  // The task bar, made visible.
  void SetProgressPositionTask(int32_t AMax, int32_t APos) override;
  void SetTaskProgressVisible(bool AEnabled) override;
  void SetSupportsCancel(bool AValue) override;
  void StepProgress() override;
  // Ends the modal state.
  void HideProgress() override;

  QLabel* Label_CurrentTask;
  TLyElidedLabel* Label_CurrentTaskValue;
  QLabel* Label_CurrentItem;
  TLyElidedLabel* Label_CurrentItemValue;
  TLyProgressBar* ProgressBarOverall;
  TLyProgressBar* ProgressBarTask;
  QPushButton* Button_Cancel;
};
