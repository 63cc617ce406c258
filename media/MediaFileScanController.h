#pragma once
// Runs a media file search from the main thread: the view's first line shows the search's
// current step, the second the file or folder it looks at.

#include <memory>

#include "foundation/AsyncTaskController.h"
#include "media/ILyMediaFileScanView.h"
#include "media/MediaFileScannerThread.h"

class TMediaFileScanController : public TAsyncTaskController {
 public:
  TMediaFileScanController(std::shared_ptr<IMediaFileScannerTask> ATask,
                           std::shared_ptr<IThreadExecutionStateService> AThreadExecutionStateService,
                           std::shared_ptr<ILyMediaFileScanView> AView);

 protected:
  void TaskFinished() override {}
  void UpdateProgress() override;

 private:
  std::shared_ptr<IMediaFileScannerTask> fScanTask;
  std::shared_ptr<ILyMediaFileScanView> fScanView;
};
