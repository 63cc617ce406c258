// Stands in for a product program that the installer stops: watches its global event and either
// ends when it is signalled ("close") or carries on regardless ("ignore"). Either way it ends by
// itself after 30 seconds, so a failed test never leaves it behind.
//   ly_setup_probe close|ignore <event name> <ready file>
// The ready file is made once the event is watched, so a signal sent after it is seen.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/GlobalEvents.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc != 4) return 2;
  const bool close = std::strcmp(argv[1], "close") == 0;
  try {
    platform::Events::TNamedGlobalEvent event(argv[2]);
    event.StartWatching();
    const int ready = ::open(argv[3], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (ready < 0) return 3;
    ::close(ready);
    if (!close) {
      std::this_thread::sleep_for(30s);
      return 1;
    }
    platform::Events::TStopEvent never;
    return event.Wait(never, 30s) == platform::Events::TWaitResult::Signalled ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 4;
  }
}
