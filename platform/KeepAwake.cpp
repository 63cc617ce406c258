#include "platform/KeepAwake.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/OwnedHandle.h"
#include "platform/ProgramEnding.h"

namespace platform::KeepAwake {
namespace {

// The bus call runs on the thread that takes the first hold (often the main thread): a bus that
// accepts the connection but never answers must not stall it for sd-bus's default 25 seconds.
constexpr uint64_t kCallTimeoutUsec = 2'000'000;

std::mutex gMutex;  // guards the hold count and the descriptor, and serialises the bus call
std::size_t gHolds = 0;
int gInhibitorFd = -1;

std::mutex gHookMutex;
TLogHook gLogHook;

void Log(const std::string& ALine) {
  TLogHook hook;
  {
    std::lock_guard lock(gHookMutex);
    hook = gLogHook;
  }
  if (!hook) {
    std::fprintf(stderr, "%s\n", ALine.c_str());
    return;
  }
  try {
    hook(ALine);
  } catch (...) {
    // A failing log sink must not turn a keep-awake request into a failure.
  }
}

using TBusPtr = platform::TOwnedHandle<sd_bus, sd_bus_flush_close_unref>;
using TMessagePtr = platform::TOwnedHandle<sd_bus_message, sd_bus_message_unref>;

std::string ErrorText(int ANegErrno) { return std::strerror(-ANegErrno); }

// Asks logind for a blocking sleep and idle inhibitor. Returns the descriptor that keeps it
// alive, or -1 with AError set.
int TakeInhibitor(std::string& AError) {
  sd_bus* rawBus = nullptr;
  int r = sd_bus_open_system(&rawBus);
  if (r < 0) {
    AError = "cannot connect to the system bus: " + ErrorText(r);
    return -1;
  }
  TBusPtr bus(rawBus);

  sd_bus_message* rawCall = nullptr;
  r = sd_bus_message_new_method_call(bus.get(), &rawCall, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit");
  if (r < 0) {
    AError = "cannot build the inhibitor request: " + ErrorText(r);
    return -1;
  }
  TMessagePtr call(rawCall);
  r = sd_bus_message_append(call.get(), "ssss", "sleep:idle", "Lyrabox", "Long-running work is in progress",
                            "block");
  if (r < 0) {
    AError = "cannot build the inhibitor request: " + ErrorText(r);
    return -1;
  }

  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* rawReply = nullptr;
  {
    const Ending::TWaitingWork waiting(
        "asking the login manager on the system bus to keep the computer awake");
    r = sd_bus_call(bus.get(), call.get(), kCallTimeoutUsec, &error, &rawReply);
  }
  if (r < 0) {
    AError = "logind refused or did not answer: ";
    AError += (error.message && *error.message) ? error.message : ErrorText(r);
    sd_bus_error_free(&error);
    return -1;
  }
  sd_bus_error_free(&error);
  TMessagePtr reply(rawReply);

  int replyFd = -1;
  r = sd_bus_message_read(reply.get(), "h", &replyFd);
  if (r < 0) {
    AError = "unexpected inhibitor answer: " + ErrorText(r);
    return -1;
  }
  // The message owns the descriptor it carries; keep a copy of our own.
  const int fd = fcntl(replyFd, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) {
    AError = std::string("cannot keep the inhibitor descriptor: ") + std::strerror(errno);
    return -1;
  }
  return fd;
}

}  // namespace

void SetLogHook(TLogHook AHook) {
  std::lock_guard lock(gHookMutex);
  gLogHook = std::move(AHook);
}

void Acquire() {
  std::string failure;
  {
    std::lock_guard lock(gMutex);
    if (gHolds++ > 0) return;
    try {
      gInhibitorFd = TakeInhibitor(failure);
    } catch (...) {
      gInhibitorFd = -1;
      failure = "the inhibitor request failed";
    }
  }
  if (!failure.empty()) Log("[KeepAwake] the computer may sleep during this work: " + failure);
}

void Release() {
  std::lock_guard lock(gMutex);
  if (gHolds == 0) return;
  if (--gHolds > 0) return;
  if (gInhibitorFd >= 0) {
    close(gInhibitorFd);
    gInhibitorFd = -1;
  }
}

std::size_t HoldCount() {
  std::lock_guard lock(gMutex);
  return gHolds;
}

bool IsInhibiting() {
  std::lock_guard lock(gMutex);
  return gInhibitorFd >= 0;
}

}  // namespace platform::KeepAwake
