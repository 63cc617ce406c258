#pragma once
// The thread execution state: what the calling thread needs of the machine while it works.
//
// A continuous state that requires the system, the display or away mode keeps the computer
// awake (one hold on the platform's keep-awake service per thread, however often it is set);
// a continuous state without them lets it sleep again. A state without ES_CONTINUOUS only
// resets the idle timer once and leaves nothing in force. A thread's hold ends with the thread.

#include <cstdint>

constexpr uint32_t ES_SYSTEM_REQUIRED = 0x00000001;
constexpr uint32_t ES_DISPLAY_REQUIRED = 0x00000002;
constexpr uint32_t ES_USER_PRESENT = 0x00000004;
constexpr uint32_t ES_AWAYMODE_REQUIRED = 0x00000040;
constexpr uint32_t ES_CONTINUOUS = 0x80000000;

class TKernelImports {
 public:
  // Sets the calling thread's state and returns the one it had (ES_CONTINUOUS alone at first).
  uint32_t SetThreadExecutionState(uint32_t AExecutionState);
};
