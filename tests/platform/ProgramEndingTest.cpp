// An ending program waits for its workers a short while only: a worker that never returns does
// not keep the process alive, and a second signal ends it at once. Each case runs a helper
// process whose worker is stuck for good.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "platform/ProgramEnding.h"
#include "platform/TempFiles.h"

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string ReadWhole(const std::string& APath) {
  std::ifstream in(APath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Appears(const std::string& APath) {
  return MainThread::WaitUntil([&] { return fs::exists(APath); }, 20000ms);
}

class ProgramEnding : public ::testing::Test {
 protected:
  // Starts the helper with its stuck worker and waits until it watches for the signals.
  void Start(std::chrono::milliseconds ABound, const char* AMode = "end-stuck") {
    const std::string folder = Temp::CreateTempFolder("ending");
    fReady = folder + "ready";
    fReport = folder + "report";
    fChild = Processes::Spawn(LY_PLATFORM_TEST_HELPER, {LY_PLATFORM_TEST_HELPER, AMode,
                                                        std::to_string(ABound.count()), fReady, fReport});
    ASSERT_TRUE(Appears(fReady));
    fChildTemp = ReadWhole(fReady);
    ASSERT_TRUE(fs::is_directory(fChildTemp)) << fChildTemp;
  }
  void TearDown() override {
    if (!fChild.HasEnded()) fChild.Terminate();
  }

  Processes::TChildProcess fChild;
  std::string fReady, fReport, fChildTemp;
};

}  // namespace

TEST_F(ProgramEnding, AWorkerThatNeverReturnsDoesNotKeepTheProcessPastTheBound) {
  constexpr auto bound = 700ms;
  Start(bound);
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(fChild.Pid(), SIGTERM), 0);
  // Not waited for: on a busy machine the while may pass before the main thread marks the end.
  ASSERT_TRUE(fChild.Wait(20s)) << "the stuck worker kept the process alive";
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(fChild.ExitCode(), 0);
  EXPECT_GE(took, bound) << "ended before its workers had their while";
  // What was left behind is said, and the private temporary folder went with the process.
  EXPECT_EQ(ReadWhole(fReport), "signal 0\nlisting \"/Music\" on \"iPod\"\n");
  EXPECT_FALSE(fs::exists(fChildTemp));
  // What the stuck worker was writing went with it; what it had put in place stays.
  EXPECT_FALSE(fs::exists(fReady + ".writing"));
  EXPECT_EQ(ReadWhole(fReady + ".kept"), "whole");
}

// The main thread itself stuck (in a library call that waits for a bus that never answers): the
// signal still starts the while, and the process ends when it has passed.
TEST_F(ProgramEnding, ASignalEndsTheProcessWhenItsMainThreadIsStuckToo) {
  constexpr auto bound = 700ms;
  Start(bound, "end-stuck-main");
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(fChild.Pid(), SIGTERM), 0);
  ASSERT_TRUE(fChild.Wait(20s)) << "a stuck main thread kept the process alive";
  EXPECT_GE(std::chrono::steady_clock::now() - asked, bound);
  EXPECT_EQ(fChild.ExitCode(), 0);
  EXPECT_FALSE(fs::exists(fReady + ".ending"));  // the main thread never got to it
  EXPECT_EQ(ReadWhole(fReport), "signal 0\nlisting \"/Music\" on \"iPod\"\n");
}

TEST_F(ProgramEnding, ASecondSignalWhileEndingEndsAtOnce) {
  for (const int second : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(second);
    // A bound far beyond the wait below: only the second signal can end the helper in time.
    Start(600s);
    ASSERT_EQ(::kill(fChild.Pid(), SIGTERM), 0);
    ASSERT_TRUE(Appears(fReady + ".ending"));
    EXPECT_FALSE(fChild.Wait(0ms));
    ASSERT_EQ(::kill(fChild.Pid(), second), 0);
    ASSERT_TRUE(fChild.Wait(20s)) << "the second signal did not end the process";
    EXPECT_EQ(fChild.ExitCode(), 128 + second);
    EXPECT_EQ(ReadWhole(fReport), "signal " + std::to_string(second) + "\nlisting \"/Music\" on \"iPod\"\n");
    EXPECT_FALSE(fs::exists(fChildTemp));
  }
}

// The terminal's hang-up is a request to end like SIGTERM, and never a second one: a closed
// terminal hangs up twice (the shell passes its own on), and a session that stops sends SIGTERM
// then SIGHUP. One signal after the program began to end by itself (its window closed) is a first
// signal, not a second. Each ends when the while has run out, with a normal exit.
TEST_F(ProgramEnding, AHangUpOrOneSignalAfterAClosedWindowEndsWithinTheBound) {
  struct TCase {
    const char* Mode;
    std::vector<int> Signals;
  };
  const TCase cases[] = {{"end-stuck", {SIGHUP}},          {"end-stuck", {SIGHUP, SIGHUP}},
                         {"end-stuck", {SIGTERM, SIGHUP}}, {"end-stuck", {SIGINT, SIGHUP, SIGHUP}},
                         {"end-stuck-closed", {SIGTERM}},  {"end-stuck-closed", {SIGHUP, SIGHUP}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Mode << " " << ::testing::PrintToString(c.Signals));
    // Long enough that a signal taken for a second one shows as an end at once with its status.
    Start(3000ms, c.Mode);
    ASSERT_EQ(::kill(fChild.Pid(), c.Signals.front()), 0);
    ASSERT_TRUE(Appears(fReady + ".ending"));
    for (size_t i = 1; i < c.Signals.size(); ++i) ASSERT_EQ(::kill(fChild.Pid(), c.Signals[i]), 0);
    ASSERT_TRUE(fChild.Wait(20s)) << "the stuck worker kept the process alive";
    EXPECT_EQ(fChild.ExitCode(), 0);
    EXPECT_EQ(ReadWhole(fReport), "signal 0\nlisting \"/Music\" on \"iPod\"\n");
    EXPECT_FALSE(fs::exists(fChildTemp));
  }
}

// A program gives its guard the last words once its window is up, when a signal may have started
// the end already: the words said when the while has passed are whole ones, whatever the main
// thread is doing with them meanwhile.
TEST_F(ProgramEnding, LastWordsGivenWhileTheWhilePassesAreSaidWhole) {
  Start(300ms, "end-words-changing");
  ASSERT_TRUE(fChild.Wait(20s)) << "the while never ended the process";
  EXPECT_EQ(fChild.ExitCode(), 0);
  EXPECT_EQ(ReadWhole(fReport), "signal 0\nlisting \"/Music\" on \"iPod\"\n");
  EXPECT_FALSE(fs::exists(fChildTemp));
}

// Workers ask whether the program is ending while the main thread begins the end.
TEST(ProgramEndingWork, AWorkerAskingMeanwhileSeesTheEndBegin) {
  {
    // A while far beyond the case: the guard goes before it could end the test program.
    Ending::TEndingGuard guard{std::chrono::hours(1)};
    std::atomic<bool> asking{false};
    bool saw = false;
    std::thread worker([&] {
      asking = true;
      const auto giveUp = std::chrono::steady_clock::now() + 20s;
      while (!Ending::IsEnding() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
      saw = Ending::IsEnding();
    });
    while (!asking) std::this_thread::yield();
    Ending::Begin();
    worker.join();
    EXPECT_TRUE(saw);
    EXPECT_TRUE(Ending::IsEnding());
  }
  EXPECT_FALSE(Ending::IsEnding()) << "a guard that went in time leaves the program not ending";
}

TEST(ProgramEndingWork, WorkIsNamedWhileItWaitsAndBeginWithoutAGuardDoesNothing) {
  const auto before = Ending::StillWaiting().size();
  {
    const Ending::TWaitingWork first("ejecting \"iPod\"");
    const Ending::TWaitingWork second("checking the drive \"/media/IPOD\"");
    const std::vector<std::string> still = Ending::StillWaiting();
    ASSERT_EQ(still.size(), before + 2);
    EXPECT_EQ(still[before], "ejecting \"iPod\"");
    EXPECT_EQ(still[before + 1], "checking the drive \"/media/IPOD\"");
  }
  EXPECT_EQ(Ending::StillWaiting().size(), before);
  // A test program's windows closing must not start a bound that ends the test program.
  Ending::Begin();
  EXPECT_FALSE(Ending::IsEnding());
}
