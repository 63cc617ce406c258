/*
 * Tests TerminateProgram and ProcessIsRunning against probe child programs. A TProbe spawns a
 * probe with a mode, an event identifier and a ready-file path, then waits until the probe creates
 * that file, exits, or ten seconds pass. Its destructor terminates and reaps the probe. Each test
 * gets a fresh event folder through LY_GLOBAL_EVENT_DIR. Terminate times TerminateProgram, so the
 * cases can check both its answer and how long it waited.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "SetupLibrary.h"
#include "platform/Processes.h"
#include "platform/TempFiles.h"
#include "platform/TextUtils.h"

// Stopping programs, against the test build of the library, whose table names two probe programs
// (LY_SETUP_PROBE_MAIN for the main program, LY_SETUP_PROBE_CHECKER for the checker) in place of
// the product's programs, in a global-event folder of the test's own. All cases that stop programs
// share those names, so they run one after the other in one test.

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
namespace Proc = platform::Processes;

constexpr const char* kMainId = "{476C4866-C377-4BA8-BA19-892BA01FF796}";
constexpr const char* kCheckerStopId = "{AF467791-7FB5-4B7E-B34E-95A3EEBDD91D}";
constexpr const char* kCheckerCheckId = "{9E8B8683-D595-42CE-A832-04C55BEB3DD3}";

bool Exists(const std::string& APath) {
  struct stat st {};
  return ::stat(APath.c_str(), &st) == 0;
}

class TProbe {
 public:
  TProbe(const std::string& AProgram, const char* AMode, const std::string& AEvent) {
    // A fresh temp folder per probe, so a ready file left by an earlier probe cannot be taken for
    // this one's.
    const std::string ready = platform::Temp::CreateTempFolder("probe") + "ready";
    fChild = Proc::Spawn(AProgram, {AProgram, AMode, AEvent, ready});
    const auto deadline = TClock::now() + 10s;
    // Wait(10ms) also ends the loop once the child has exited, since a probe that died will never
    // write its ready file.
    while (!Exists(ready) && TClock::now() < deadline && !fChild.Wait(10ms)) {
    }
    fReady = Exists(ready);
  }
  ~TProbe() {
    // Only a child still running is terminated. The Wait reaps it either way, so it is gone before
    // the next case asks whether it runs.
    if (!fChild.HasEnded()) fChild.Terminate();
    fChild.Wait(5s);
  }
  bool Ready() const { return fReady; }
  // The exit code once it has ended within ATimeout (137: killed), else nothing.
  std::optional<int> ExitCode(std::chrono::milliseconds ATimeout = 5s) {
    if (!fChild.Wait(ATimeout)) return std::nullopt;
    return fChild.ExitCode();
  }

 private:
  Proc::TChildProcess fChild;
  bool fReady = false;
};

// Everything after the last slash. With no slash, rfind gives npos and npos + 1 wraps to 0, so the
// whole string comes back.
std::string FileName(const std::string& APath) { return APath.substr(APath.rfind('/') + 1); }

class SetupProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new folder per test, so an event signalled in one run cannot reach a program started in
    // another.
    setenv("LY_GLOBAL_EVENT_DIR", platform::Temp::CreateTempFolder("events").c_str(), 1);
  }
  void TearDown() override { unsetenv("LY_GLOBAL_EVENT_DIR"); }

  // Runs TerminateProgram and gives its answer and how long it took.
  std::pair<bool, std::chrono::milliseconds> Terminate(const char* AId, uint32_t ATimeout) {
    const auto start = TClock::now();
    const bool result = fLibrary.TerminateProgram(AId, ATimeout);
    return {result, std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start)};
  }

  TSetupLibrary fLibrary{LY_ZTLSETUP_PROBE_LIBRARY};
};

TEST_F(SetupProgramsTest, StopsProgramsThatCloseAndKillsThoseThatDoNot) {
  {
    SCOPED_TRACE("a program that closes on its event: true after the first second");
    TProbe probe(LY_SETUP_PROBE_MAIN, "close", kMainId);
    ASSERT_TRUE(probe.Ready());
    EXPECT_TRUE(fLibrary.ProcessIsRunning(LY_SETUP_PROBE_MAIN));
    const auto [result, took] = Terminate(kMainId, 5000);
    EXPECT_TRUE(result);
    // Even a program that closes at once is only reported after about one second, hence the lower
    // bound.
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 4000ms);
    EXPECT_EQ(probe.ExitCode(), 0) << "it should have closed, not been killed";
  }
  for (const char* id : {kCheckerStopId, kCheckerCheckId}) {
    SCOPED_TRACE(std::string("either checker event stops the checker: ") + id);
    TProbe probe(LY_SETUP_PROBE_CHECKER, "close", id);
    ASSERT_TRUE(probe.Ready());
    EXPECT_TRUE(Terminate(id, 3000).first);
    EXPECT_EQ(probe.ExitCode(), 0);
  }
  {
    SCOPED_TRACE("a program that ignores its event: killed after the timeout, then true");
    TProbe probe(LY_SETUP_PROBE_MAIN, "ignore", kMainId);
    ASSERT_TRUE(probe.Ready());
    const auto [result, took] = Terminate(kMainId, 2000);
    EXPECT_TRUE(result);
    EXPECT_GE(took, 3000ms);  // two whole seconds, the kill, one more second
    EXPECT_LT(took, 6000ms);
    EXPECT_EQ(probe.ExitCode(), 137);
  }
  {
    SCOPED_TRACE("nothing running: true after one second");
    const auto [result, took] = Terminate(kMainId, 3000);
    EXPECT_TRUE(result);
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 2500ms);
  }
  {
    SCOPED_TRACE("an unknown identifier is signalled, then true after one second");
    TProbe bystander(LY_SETUP_PROBE_MAIN, "close", kMainId);
    ASSERT_TRUE(bystander.Ready());
    // An identifier the table does not hold: the call still answers true after the usual second,
    // and the bystander must keep running.
    const auto [result, took] = Terminate("{00000000-0000-0000-0000-000000000000}", 3000);
    EXPECT_TRUE(result);
    EXPECT_GE(took, 1000ms);
    // ExitCode(0ms) looks without waiting, so an empty answer means the bystander is still
    // running.
    EXPECT_FALSE(bystander.ExitCode(0ms)) << "another program's event was signalled or it was killed";
  }
  {
    SCOPED_TRACE("under a second, a program that closes in time is not killed");
    TProbe probe(LY_SETUP_PROBE_MAIN, "close", kMainId);
    ASSERT_TRUE(probe.Ready());
    const auto [result, took] = Terminate(kMainId, 999);
    EXPECT_TRUE(result);
    EXPECT_GE(took, 999ms);
    EXPECT_EQ(probe.ExitCode(), 0);
  }
  // With 0 the program is killed at once. The upper bound leaves room for the wait of up to a
  // second that follows the kill.
  for (uint32_t timeout : {500u, 0u}) {
    SCOPED_TRACE("under a second, a program that stays is killed after the timeout: " +
                 std::to_string(timeout));
    TProbe probe(LY_SETUP_PROBE_MAIN, "ignore", kMainId);
    ASSERT_TRUE(probe.Ready());
    const auto [result, took] = Terminate(kMainId, timeout);
    EXPECT_TRUE(result);
    EXPECT_GE(took, std::chrono::milliseconds(timeout));
    EXPECT_LT(took, std::chrono::milliseconds(timeout) + 1500ms);
    EXPECT_EQ(probe.ExitCode(), 137);
  }
  // A null identifier is refused outright.
  EXPECT_FALSE(fLibrary.TerminateProgram(nullptr, 1000));
}

TEST_F(SetupProgramsTest, ProcessIsRunningComparesTheFileNameIgnoringCase) {
  // A probe of its own name: the test above may run at the same time.
  const std::string name = FileName(LY_SETUP_PROBE_OTHER);
  {
    TProbe probe(LY_SETUP_PROBE_OTHER, "ignore", "{probe-running}");
    ASSERT_TRUE(probe.Ready());
    // The full path, the bare name, the name under another folder and the name in upper case all
    // match, because only the last path component is compared and case is ignored.
    for (const std::string& asked : {std::string(LY_SETUP_PROBE_OTHER), name, "/elsewhere/" + name,
                                     platform::Text::UpperCaseAscii(name)}) {
      SCOPED_TRACE(asked);
      EXPECT_TRUE(fLibrary.ProcessIsRunning(asked.c_str()));
    }
    // A longer or a shorter name does not match, so the whole name is compared, not a prefix.
    EXPECT_FALSE(fLibrary.ProcessIsRunning((name + "x").c_str()));
    EXPECT_FALSE(fLibrary.ProcessIsRunning(name.substr(0, name.size() - 1).c_str()));
    EXPECT_FALSE(fLibrary.ProcessIsRunning(""));
    // "/" has an empty file name, just like "".
    EXPECT_FALSE(fLibrary.ProcessIsRunning("/"));
    EXPECT_FALSE(fLibrary.ProcessIsRunning(nullptr));
  }
  // Ended (the probe object reaps it) and no longer running.
  EXPECT_FALSE(fLibrary.ProcessIsRunning(name.c_str()));
}

}  // namespace
