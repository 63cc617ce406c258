#pragma once
// Ending a helper process a test started: it is given AGrace to finish on its own (it has been
// told to quit), then killed, so a hung helper never hangs the test.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

// Answers the child's wait status (killed by SIGKILL when it outlived AGrace).
inline int WaitForChildOrKill(pid_t APid, std::chrono::milliseconds AGrace) {
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + AGrace;
  while (waitpid(APid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(APid, SIGKILL);
      waitpid(APid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}
