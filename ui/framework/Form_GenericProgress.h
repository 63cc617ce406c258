#pragma once
// The progress window of loads, update checks and uploads. It is the progress sink of the
// work and may be called from any thread: a call stores the latest values and returns at once
// (the work never waits for the window); the window shows them every kProgressRefreshMs, at once
// when a task starts, and on the main thread's own calls, so a worker never touches a control.

#include <QLabel>
#include <QPushButton>
#include <memory>

#include "foundation/LatestProgress.h"
#include "foundation/LyProgress.h"
#include "ui/framework/FormProgressBase.h"
#include "ui/framework/LyProgressWidgets.h"
#include "ui/framework/ProgressRefresh.h"

class TForm_GenericProgress : public TForm_ProgressBase, public ILyProgress {
  Q_OBJECT
 public:
  explicit TForm_GenericProgress(QWidget* AOwner = nullptr);
  ~TForm_GenericProgress() override;

  // The sink the work reports to. It shares the values with the window, so work that is still
  // under way when the window goes reports into them harmlessly.
  std::shared_ptr<ILyProgress> Progress() const { return fLatest; }
  // Read directly: a flag the Cancel button (or the end of the program) sets.
  bool Cancelled() override { return fLatest->Cancelled(); }
  // As the shared values take them (see TLyLatestProgress).
  void SetCurrentTask(const std::string& AValue) override { fLatest->SetCurrentTask(AValue); }
  void SetCurrentItem(const std::string& AValue) override { fLatest->SetCurrentItem(AValue); }
  void SetCurrentItemEllipsis(TLyProgressEllipsisType AType) override {
    fLatest->SetCurrentItemEllipsis(AType);
  }
  void SetProgressIndeterminate() override { fLatest->SetProgressIndeterminate(); }
  void SetProgressDeterminate(int32_t AMax) override { fLatest->SetProgressDeterminate(AMax); }
  void SetProgressPosition(int32_t AMax, int32_t APos) override { fLatest->SetProgressPosition(AMax, APos); }
  // The task bar, made visible.
  void SetProgressPositionTask(int32_t AMax, int32_t APos) override {
    fLatest->SetProgressPositionTask(AMax, APos);
  }
  void SetTaskProgressVisible(bool AEnabled) override { fLatest->SetTaskProgressVisible(AEnabled); }
  void SetSupportsCancel(bool AValue) override { fLatest->SetSupportsCancel(AValue); }
  void StepProgress() override { fLatest->StepProgress(); }
  // Ends the modal state (at once on the main thread, at the next refresh from a worker).
  void HideProgress() override { fLatest->HideProgress(); }
  // Calls the work off as Cancel does, whether or not the work offers Cancel.
  void CancelWork() override;

  QLabel* Label_CurrentTask;
  TLyElidedLabel* Label_CurrentTaskValue;
  QLabel* Label_CurrentItem;
  TLyElidedLabel* Label_CurrentItemValue;
  TLyProgressBar* ProgressBarOverall;
  TLyProgressBar* ProgressBarTask;
  QPushButton* Button_Cancel;

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void hideEvent(QHideEvent* AEvent) override;

 private:
  // After a call on the main thread: shows it, painting at most once per refresh interval.
  void AfterCall(bool AUrgent);
  void Apply();

  std::shared_ptr<TLyLatestProgress> fLatest = std::make_shared<TLyLatestProgress>();
  uint64_t fShownGeneration = 0;
};
