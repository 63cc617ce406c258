#pragma once
// The window that shows a running task. Called on the main thread only.

class IAsyncTaskProgressView {
 public:
  virtual ~IAsyncTaskProgressView() = default;
  // The user asked to cancel.
  virtual bool GetCancelled() const = 0;
  virtual void TaskStarted() = 0;
  virtual void TaskFinished() = 0;
  // Gives the user interface its turn while the main thread watches the task.
  virtual void TaskWorking() = 0;
};
