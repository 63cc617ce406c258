#pragma once
// Runs a task from the main thread: keeps the computer awake, tells the view when the task
// starts and ends, copies the task's progress into the view and passes the user's cancel on to
// the task, polling both at their intervals until the task has finished.
//
// Each controller kind says what progress means (UpdateProgress) and what to do once the task
// has finished (TaskFinished).

#include <cstdint>
#include <memory>

#include "foundation/IAsyncTask.h"
#include "foundation/IAsyncTaskController.h"
#include "foundation/IAsyncTaskProgressView.h"
#include "foundation/IThreadExecutionStateService.h"

class TAsyncTaskController : public IAsyncTaskController {
 public:
  TAsyncTaskController(std::shared_ptr<IAsyncTask> ATask, std::shared_ptr<IAsyncTaskProgressView> AView,
                       std::shared_ptr<IThreadExecutionStateService> AThreadExecutionStateService);

  uint32_t GetCheckCancelMs() const override { return fCheckCancelMs; }
  void SetCheckCancelMs(uint32_t AValue) override { fCheckCancelMs = AValue; }
  uint32_t GetUpdateProgressMs() const override { return fUpdateProgressMs; }
  void SetUpdateProgressMs(uint32_t AValue) override { fUpdateProgressMs = AValue; }

  // On the main thread; returns once the task has finished. The view is told the task finished
  // and the computer may sleep again on every path; an exception then travels on.
  void Execute() override;

 protected:
  // Called once the task has finished, before the view is told.
  virtual void TaskFinished() = 0;
  // Copies the task's progress into the view.
  virtual void UpdateProgress() = 0;
  // The system tick count in milliseconds; it wraps like any 32-bit tick counter.
  virtual uint32_t GetTickCount() const;

  std::shared_ptr<IAsyncTask> fTask;
  std::shared_ptr<IAsyncTaskProgressView> fView;
  std::shared_ptr<IThreadExecutionStateService> fThreadExecutionStateService;
  uint32_t fCheckCancelMs = 10;
  uint32_t fUpdateProgressMs = 10;
  uint32_t fLastTickCount = 0;

 private:
  bool IsDue(uint32_t ANow, uint32_t AInterval) const;
};
