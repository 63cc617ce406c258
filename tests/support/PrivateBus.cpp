/*
 * Starts a dbus-daemon and reads, through a pipe on its fd 3, the address it prints; the address
 * stays empty when the pipe, the spawn or the read fails, so Ready answers false. The destructor
 * stops and reaps the daemon.
 */
#include "support/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/TempFiles.h"

extern char** environ;

TPrivateBus::TPrivateBus() {
  const std::string folder = platform::Temp::CreateTempFolder("bus");
  // The daemon prints its address on fd 3 once it accepts connections.
  const std::string addressArg = "--address=unix:path=" + folder + "bus";
  const char* argv[] = {"dbus-daemon",       "--session", addressArg.c_str(), "--nofork", "--nopidfile",
                        "--print-address=3", nullptr};
  int ready[2];
  // Close-on-exec keeps both pipe ends out of the daemon; only the dup2 copy on fd 3 survives the
  // exec.
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&fPid, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
    fPid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, a daemon that dies makes read return 0 and ends the loop.
  close(ready[1]);
  std::string printed;
  char chunk[256];
  pollfd entry{ready[0], POLLIN, 0};
  // Each poll waits up to five seconds for more output.
  while (fPid > 0 && printed.find('\n') == std::string::npos && poll(&entry, 1, 5000) == 1) {
    const ssize_t got = read(ready[0], chunk, sizeof chunk);
    if (got <= 0) break;
    printed.append(chunk, static_cast<std::size_t>(got));
  }
  close(ready[0]);
  if (printed.find('\n') != std::string::npos) fAddress = printed.substr(0, printed.find('\n'));
}

// SIGTERM, then waitpid, so no zombie is left.
TPrivateBus::~TPrivateBus() {
  if (fPid > 0) {
    kill(fPid, SIGTERM);
    waitpid(fPid, nullptr, 0);
  }
}
