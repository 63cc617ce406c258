#include "setuputil/SetupPrograms.h"

#include <array>
#include <chrono>
#include <thread>

#include "foundation/GlobalEvent.h"
#include "foundation/ProcessUtils.h"

// The program files can be named by the build, so that a test build stops programs of its own.
#ifndef LY_ZTLSETUP_MAIN_PROGRAM
#define LY_ZTLSETUP_MAIN_PROGRAM "lyrabox"
#endif
#ifndef LY_ZTLSETUP_CHECKER_PROGRAM
#define LY_ZTLSETUP_CHECKER_PROGRAM "ztlchecker"
#endif

namespace ztlsetup {

namespace {

using namespace std::chrono_literals;

constexpr std::array<TProgramEntry, 3> kPrograms{{
    {"{476C4866-C377-4BA8-BA19-892BA01FF796}", LY_ZTLSETUP_MAIN_PROGRAM},
    // The checker's stop event, then its check-now event.
    {"{AF467791-7FB5-4B7E-B34E-95A3EEBDD91D}", LY_ZTLSETUP_CHECKER_PROGRAM},
    {"{9E8B8683-D595-42CE-A832-04C55BEB3DD3}", LY_ZTLSETUP_CHECKER_PROGRAM},
}};

// How long a killed program is given to disappear after a timeout under a second.
constexpr auto kKilledProgramWait = 1000ms;
constexpr auto kKilledProgramPoll = 10ms;

bool IsRunning(const std::string& AProgramFile) {
  return !AProgramFile.empty() && ::ProcessIsRunning(AProgramFile);
}

// Sleeps a second, then asks; ASteps times. True as soon as the program is not running.
bool WaitWholeSeconds(const std::string& AProgramFile, uint32_t ASteps) {
  for (uint32_t step = 0; step < ASteps; ++step) {
    std::this_thread::sleep_for(1s);
    if (!IsRunning(AProgramFile)) return true;
  }
  return false;
}

bool WaitUntilEnded(const std::string& AProgramFile, std::chrono::milliseconds ATimeout) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  for (;;) {
    if (!IsRunning(AProgramFile)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kKilledProgramPoll);
  }
}

void Kill(const std::string& AProgramFile) {
  if (!AProgramFile.empty()) ::KillProcess(AProgramFile);
}

}  // namespace

std::span<const TProgramEntry> ProgramTable() { return kPrograms; }

std::string_view ProgramFileFor(std::string_view AIdentifier) {
  for (const auto& entry : kPrograms)
    if (entry.Identifier == AIdentifier) return entry.ProgramFile;
  return {};
}

bool TerminateProgram(const std::string& AIdentifier, uint32_t ATimeout) {
  std::string programFile(ProgramFileFor(AIdentifier));
  programFile.erase(0, programFile.rfind('/') + 1);

  // The event is closed when this object goes, on every path.
  TGlobalEvent event(AIdentifier);
  event.SetEvent();

  const uint32_t steps = ATimeout / 1000;
  if (steps == 0) {
    // Too short for a whole-second step: give the program its time once, then end it.
    std::this_thread::sleep_for(std::chrono::milliseconds(ATimeout));
    if (!IsRunning(programFile)) return true;
    Kill(programFile);
    return WaitUntilEnded(programFile, kKilledProgramWait);
  }
  if (WaitWholeSeconds(programFile, steps)) return true;
  Kill(programFile);
  return WaitWholeSeconds(programFile, steps);
}

}  // namespace ztlsetup
