/*
 * Feeds the scanner task and its view to the generic async controller. On each progress update, it
 * copies the task's step and item texts into the view's two status lines.
 */
#include "media/MediaFileScanController.h"

TMediaFileScanController::TMediaFileScanController(
    std::shared_ptr<IMediaFileScannerTask> ATask,
    std::shared_ptr<IThreadExecutionStateService> AThreadExecutionStateService,
    std::shared_ptr<ILyMediaFileScanView> AView)
    : TAsyncTaskController(ATask, AView, std::move(AThreadExecutionStateService)),
      fScanTask(std::move(ATask)),
      fScanView(std::move(AView)) {}

void TMediaFileScanController::UpdateProgress() {
  fScanView->SetStatusTextLine1(fScanTask->GetCurrentTask());
  fScanView->SetStatusTextLine2(fScanTask->GetCurrentItemName());
}
