/*
 * Shows a media transfer task's state in its view. Each UpdateProgress copies the two status
 * lines, and when fCanUpdateProgress is set, the item and total percentages onto determinate bars
 * out of 100. The task and view are held by the base controller and also here as their media
 * interfaces.
 */
#include "transfer/UnitCode_MediaTransferController.h"

#include <utility>

TMediaTransferController::TMediaTransferController(
    std::shared_ptr<IMediaTransferAsyncTask> ATask, std::shared_ptr<IMediaTransferView> AView,
    std::shared_ptr<IThreadExecutionStateService> AThreadExecutionStateService)
    : TAsyncTaskController(ATask, AView, std::move(AThreadExecutionStateService)),
      fMediaTask(std::move(ATask)),
      fMediaView(std::move(AView)) {}

void TMediaTransferController::UpdateProgress() {
  fMediaView->SetStatusTextLine1(fMediaTask->GetCurrentTask());
  fMediaView->SetStatusTextLine2(fMediaTask->GetCurrentItemName());
  if (fCanUpdateProgress) {
    fMediaView->SetStepProgressDeterminate(fMediaTask->GetItemProgressPercent(), 100);
    fMediaView->SetProgressDeterminate(fMediaTask->GetTotalProgressPercent(), 100);
  }
}
