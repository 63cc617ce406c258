#pragma once
// A virtual X server (Xvfb) for tests that run the checker on a real display, and a helper
// process started without a shell.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

// A helper process started without a shell; ended and reaped at the end of the scope. AOutFd,
// when given, becomes the child's descriptor 3.
struct TChild {
  pid_t Pid = -1;
  explicit TChild(std::vector<std::string> AArgs, int AOutFd = -1) {
    std::vector<char*> argv;
    for (std::string& a : AArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (AOutFd >= 0) posix_spawn_file_actions_adddup2(&actions, AOutFd, 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TChild() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
};

// Xvfb on a free display number. Display() is ":<n>", empty when the server did not start.
class TVirtualDisplay {
 public:
  TVirtualDisplay() : TVirtualDisplay(MakePipe()) {}
  static bool Available() { return std::system("command -v Xvfb >/dev/null") == 0; }
  const std::string& Display() const { return fDisplay; }

 private:
  struct TPipe {
    int Read = -1, Write = -1;
  };
  static TPipe MakePipe() {
    int fds[2] = {-1, -1};
    if (pipe(fds) != 0) return {};
    return {fds[0], fds[1]};
  }
  explicit TVirtualDisplay(TPipe APipe)
      : fServer({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, APipe.Write) {
    if (APipe.Write >= 0) close(APipe.Write);
    if (APipe.Read < 0) return;
    std::string number;
    char c = 0;
    pollfd p{APipe.Read, POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(APipe.Read, &c, 1) == 1 && c != '\n') number += c;
    close(APipe.Read);
    if (!number.empty()) fDisplay = ":" + number;
  }
  TChild fServer;
  std::string fDisplay;
};
