#pragma once
// Keeps the computer from sleeping or idling into suspend while long work runs.
//
// The first hold takes one logind inhibitor ("sleep:idle", mode "block") over the system bus and
// keeps its file descriptor; nested holds share it; the last release closes the descriptor, which
// ends the inhibitor. Where no bus or no logind answers (containers, CI) a hold is counted but
// inhibits nothing: the failure is logged and never reaches the caller.

#include <cstddef>
#include <functional>
#include <string>

namespace platform::KeepAwake {

// Receives the service's diagnostic lines. Without a hook they go to stderr.
using TLogHook = std::function<void(const std::string& ALine)>;
void SetLogHook(TLogHook AHook);

// Takes one hold; the first one asks logind for the inhibitor. Never throws.
void Acquire();
// Gives one hold back; the last one releases the inhibitor. A release without a hold is ignored.
void Release();

// Holds currently taken, and whether an inhibitor is actually in force.
std::size_t HoldCount();
bool IsInhibiting();

// One hold for the lifetime of the object.
class THold {
 public:
  THold() { Acquire(); }
  ~THold() { Release(); }
  THold(const THold&) = delete;
  THold& operator=(const THold&) = delete;
};

}  // namespace platform::KeepAwake
