/*
 * Keeps each thread's execution state in a thread-local record and turns its keep-awake flags into
 * at most one hold on the platform keep-awake service per thread. The record's destructor releases
 * a hold still taken when the thread ends.
 */
#include "foundation/KeepAwakeState.h"

#include "platform/KeepAwake.h"

namespace {

constexpr uint32_t kAwakeFlags = ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_AWAYMODE_REQUIRED;

struct TThreadExecution {
  uint32_t State = ES_CONTINUOUS;
  bool Holding = false;

  ~TThreadExecution() {
    if (Holding) platform::KeepAwake::Release();
  }
};

thread_local TThreadExecution tThreadExecution;

}  // namespace

uint32_t TKernelImports::SetThreadExecutionState(uint32_t AExecutionState) {
  TThreadExecution& thread = tThreadExecution;
  const uint32_t prior = thread.State;
  // A state without ES_CONTINUOUS leaves the recorded state and the hold untouched and only
  // answers the prior state.
  if (!(AExecutionState & ES_CONTINUOUS)) return prior;
  thread.State = AExecutionState;
  const bool wanted = (AExecutionState & kAwakeFlags) != 0;
  if (wanted && !thread.Holding) {
    platform::KeepAwake::Acquire();
    thread.Holding = true;
  } else if (!wanted && thread.Holding) {
    platform::KeepAwake::Release();
    thread.Holding = false;
  }
  return prior;
}
