/*
 * Saves the state that the kernel call returns, and passes it back again when the prior state is
 * restored.
 */
#include "foundation/ThreadExecutionState.h"

void TThreadExecutionState::DisableHibernate() {
  // The returned value is kept so that RestorePriorState can hand it back; calling
  // RestorePriorState before this passes 0.
  fPriorThreadState =
      fKernelApi.SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED);
}

void TThreadExecutionState::RestorePriorState() { fKernelApi.SetThreadExecutionState(fPriorThreadState); }
