// A second process for the platform tests (kept as .cc so the test program's glob of *.cpp does
// not take it in).
//   signal <event>                 sets the named global event, exit 0
//   signal-as <uid> <event>        (root only) becomes that user first, then signals
//   hold <lock> <ready file>       takes the single-instance lock, writes "held" or "refused" to
//                                  the ready file and, when held, sleeps until killed
//   hold-ending <lock> <ready>     the same, and marks itself as ending once it holds the lock
//   end-stuck <bound ms> <ready> <report>
//                                  a program whose worker never returns: writes its private
//                                  temporary folder to <ready>, waits for SIGTERM or SIGINT, begins
//                                  to end (writes <ready>.ending) and joins the worker, which
//                                  wrote <ready>.writing (to go if the end is cut short) and
//                                  <ready>.kept (put in place); what its
//                                  last words hear goes to <report>
//   end-stuck-main <bound ms> <ready> <report>
//                                  the same, but its main thread joins the worker at once and
//                                  never sees the signals
//   end-stuck-closed <bound ms> <ready> <report>
//                                  the same, but it begins to end on its own first (as a closed
//                                  window does), writes <ready>.ending, then waits for the signal
//   end-words-changing <bound ms> <ready> <report>
//                                  begins to end at once (after writing <ready> as end-stuck
//                                  does), then gives the guard new last words over and over
//                                  until the while has passed
#include <grp.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <string>
#include <thread>

#include "platform/GlobalEvents.h"
#include "platform/ProgramEnding.h"
#include "platform/SingleInstance.h"
#include "platform/TempFiles.h"
#include "platform/TerminationSignals.h"

namespace {

void WriteReadyFile(const std::string& APath, const char* AText) {
  const std::string temp = APath + ".tmp";
  std::FILE* file = std::fopen(temp.c_str(), "w");
  if (!file) std::exit(4);
  std::fputs(AText, file);
  std::fclose(file);
  if (std::rename(temp.c_str(), APath.c_str()) != 0) std::exit(4);
}

void SetReportingWords(platform::Ending::TEndingGuard& AGuard, const std::string& AReport) {
  AGuard.SetLastWords([AReport](const std::vector<std::string>& AStillWaiting, int ASignal) {
    std::string text = "signal " + std::to_string(ASignal) + "\n";
    for (const std::string& work : AStillWaiting) text += work + "\n";
    WriteReadyFile(AReport, text.c_str());
  });
}

int EndStuck(int ABoundMs, const std::string& AReady, const std::string& AReport, bool AMainStuck,
             bool AClosedFirst) {
  const int requests = platform::TerminationSignals::Install();
  if (requests < 0) return 6;
  platform::Ending::TEndingGuard ending{std::chrono::milliseconds(ABoundMs)};
  SetReportingWords(ending, AReport);
  const std::string temp = platform::Temp::GetPrivateTempFolder();
  std::promise<void> started;
  std::thread stuck([&started, &AReady] {
    const platform::Ending::TWaitingWork waiting("listing \"/Music\" on \"iPod\"");
    // A copy's file half written when its device stopped answering, and one put in place before.
    WriteReadyFile(AReady + ".writing", "half");
    platform::Ending::RemoveIfCutShort(AReady + ".writing");
    WriteReadyFile(AReady + ".kept", "whole");
    platform::Ending::RemoveIfCutShort(AReady + ".kept");
    platform::Ending::ForgetIfCutShort(AReady + ".kept");
    started.set_value();
    for (;;) pause();
  });
  // Ready once every thread runs: the test signals the moment it reads the file, and under the
  // thread sanitizer a signal that comes to a thread still starting is lost.
  started.get_future().wait();
  if (AClosedFirst) {
    platform::Ending::Begin();
    WriteReadyFile(AReady + ".ending", "ending");
  }
  WriteReadyFile(AReady, temp.c_str());
  if (AMainStuck) stuck.join();
  pollfd request{requests, POLLIN, 0};
  while (::poll(&request, 1, -1) != 1) {
  }
  platform::TerminationSignals::Drain();
  platform::Ending::Begin();
  if (!AClosedFirst) WriteReadyFile(AReady + ".ending", "ending");
  stuck.join();  // never returns: the bound ends the process
  return 7;
}

int EndWhileWordsChange(int ABoundMs, const std::string& AReady, const std::string& AReport) {
  platform::Ending::TEndingGuard ending{std::chrono::milliseconds(ABoundMs)};
  const platform::Ending::TWaitingWork waiting("listing \"/Music\" on \"iPod\"");
  WriteReadyFile(AReady, platform::Temp::GetPrivateTempFolder().c_str());
  platform::Ending::Begin();
  for (;;) {
    SetReportingWords(ending, AReport);
    std::this_thread::yield();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "signal" && argc == 3) {
      platform::Events::TNamedGlobalEvent(argv[2]).Signal();
      return 0;
    }
    if (mode == "signal-as" && argc == 4) {
      const auto id = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
      if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) return 5;
      platform::Events::TNamedGlobalEvent(argv[3]).Signal();
      return 0;
    }
    if ((mode == "hold" || mode == "hold-ending") && argc == 4) {
      platform::Instance::TSingleInstanceLock lock(argv[2]);
      const bool held = lock.TryAcquire();
      if (held && mode == "hold-ending") lock.MarkEnding();
      WriteReadyFile(argv[3], held ? "held" : "refused");
      if (held)
        for (;;) pause();
      return 0;
    }
    if ((mode == "end-stuck" || mode == "end-stuck-main" || mode == "end-stuck-closed") && argc == 5)
      return EndStuck(std::atoi(argv[2]), argv[3], argv[4], mode == "end-stuck-main",
                      mode == "end-stuck-closed");
    if (mode == "end-words-changing" && argc == 5)
      return EndWhileWordsChange(std::atoi(argv[2]), argv[3], argv[4]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 3;
  }
  std::fprintf(stderr,
               "usage: signal <event> | signal-as <uid> <event> | hold[-ending] <lock> <ready file> | "
               "end-stuck[-main|-closed] | end-words-changing <bound ms> <ready> <report>\n");
  return 2;
}
