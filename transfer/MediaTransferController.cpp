/*
 * Keeps the transfer progress window in step with a running task: the base controller drives the
 * loop, and UpdateProgress copies the task's two status lines into the window on each turn, plus
 * its item and total percentages (out of 100) while fCanUpdateProgress is set. The send-to-iTunes
 * controller hooks four task events in its constructor and unhooks them in its destructor. Its
 * "before import" event clears fCanUpdateProgress, and nothing here sets it again, so from then on
 * only the status lines move. The total bar shows activity until the "after import" event fills
 * it.
 */
#include "transfer/MediaTransferController.h"

#include <utility>

TMediaTransferController::TMediaTransferController(
    std::shared_ptr<IMediaTransferAsyncTask> ATask, std::shared_ptr<IMediaTransferView> AView,
    std::shared_ptr<IThreadExecutionStateService> AThreadExecutionStateService)
    : TAsyncTaskController(ATask, AView, std::move(AThreadExecutionStateService)),
      fMediaTask(std::move(ATask)),
      fMediaView(std::move(AView)) {}

// The status lines are copied on every turn, even after the iTunes kind has stopped the bars.
void TMediaTransferController::UpdateProgress() {
  fMediaView->SetStatusTextLine1(fMediaTask->GetCurrentTask());
  fMediaView->SetStatusTextLine2(fMediaTask->GetCurrentItemName());
  // The bars are fed only while the flag is set, so percentages cannot overwrite the indeterminate
  // bar that HandleBeforeImportIntoiTunes puts up.
  if (fCanUpdateProgress) {
    fMediaView->SetStepProgressDeterminate(fMediaTask->GetItemProgressPercent(), 100);
    fMediaView->SetProgressDeterminate(fMediaTask->GetTotalProgressPercent(), 100);
  }
}

TSendToiTunesMediaTransferController::TSendToiTunesMediaTransferController(
    std::shared_ptr<ITransferMediaToiTunesTask> ATask, std::shared_ptr<IMediaTransferView> AView,
    std::shared_ptr<IThreadExecutionStateService> AThreadExecutionStateService)
    : TMediaTransferController(ATask, std::move(AView), std::move(AThreadExecutionStateService)),
      fiTunesTask(std::move(ATask)) {
  // Each callback captures this, so the destructor must clear all four before the controller goes
  // away.
  fiTunesTask->SetOnAfterTransferToiTunes(
      [this](ITransferMediaToiTunesTask& A) { HandleAfterImportIntoiTunes(A); });
  fiTunesTask->SetOnBeforeTransferToiTunes(
      [this](ITransferMediaToiTunesTask& A) { HandleBeforeImportIntoiTunes(A); });
  fiTunesTask->SetOnBlockedByiTunesDialog(
      [this](ITransferMediaToiTunesTask& A) { HandleBlockedByiTunesDialog(A); });
  fiTunesTask->SetOnUserMustCloseiTunes(
      [this](ITransferMediaToiTunesTask& A) { HandleUserMustCloseiTunes(A); });
}

// The task may outlive the controller; it must not call back into it then.
TSendToiTunesMediaTransferController::~TSendToiTunesMediaTransferController() {
  fiTunesTask->SetOnAfterTransferToiTunes({});
  fiTunesTask->SetOnBeforeTransferToiTunes({});
  fiTunesTask->SetOnBlockedByiTunesDialog({});
  fiTunesTask->SetOnUserMustCloseiTunes({});
}

// The flag is cleared before the bar is switched, so the next progress turn leaves the activity
// display alone.
void TSendToiTunesMediaTransferController::HandleBeforeImportIntoiTunes(ITransferMediaToiTunesTask&) {
  fCanUpdateProgress = false;
  fMediaView->SetProgressIndeterminate();
}

// Only the total bar is filled; the item bar keeps the last percentage it was given.
void TSendToiTunesMediaTransferController::HandleAfterImportIntoiTunes(ITransferMediaToiTunesTask&) {
  fMediaView->SetProgressDeterminate(100, 100);
}

void TSendToiTunesMediaTransferController::HandleBlockedByiTunesDialog(ITransferMediaToiTunesTask&) {
  fMediaView->BlockedByiTunesDialog();
}

void TSendToiTunesMediaTransferController::HandleUserMustCloseiTunes(ITransferMediaToiTunesTask&) {
  fMediaView->UserMustCloseiTunes();
}
