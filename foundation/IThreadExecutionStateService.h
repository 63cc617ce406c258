#pragma once
// Keeps the computer awake while the calling thread does long work.

class IThreadExecutionStateService {
 public:
  virtual ~IThreadExecutionStateService() = default;
  virtual void DisableHibernate() = 0;
  virtual void RestorePriorState() = 0;
};
