#pragma once
// A piece of work that runs on its own thread and is watched from the main thread.
// Implementations keep these answers safe to ask from another thread.

class IAsyncTask {
 public:
  virtual ~IAsyncTask() = default;
  virtual bool GetTaskCancelled() const = 0;
  // True once the work has ended, also after a failure.
  virtual bool GetTaskFinished() const = 0;
  virtual void StartTask() = 0;
  virtual void CancelTask() = 0;
};
