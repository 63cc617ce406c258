#pragma once
// The keep-awake service: keeps the computer awake for the calling thread until the state it
// replaced is restored.

#include <cstdint>

#include "foundation/IThreadExecutionStateService.h"
#include "foundation/KeepAwakeState.h"

class TThreadExecutionState : public IThreadExecutionStateService {
 public:
  TThreadExecutionState() = default;

  void DisableHibernate() override;
  void RestorePriorState() override;

 private:
  TKernelImports fKernelApi;
  uint32_t fPriorThreadState = 0;
};
