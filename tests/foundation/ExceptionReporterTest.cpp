/*
 * Tests the exception reporter in three ways: hooks that see each report stage and may take over
 * the standard-error display, handler installation that restores the previous SIGSEGV action and
 * terminate handler, and crashes that leave a log entry or a raw crash file. Crashing scenarios
 * run in a forked child so the test process survives, and the parent inspects the files the child
 * left behind. Reports in the test process itself are read by redirecting its standard error into
 * a temp file. The fatal-signal test then opens a debug log in the parent and checks that a
 * pending crash file is passed to it once and then removed.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "foundation/DebugLog.h"
#include "foundation/ExceptionReporter.h"
#include "foundation/SelfArchivingTextFileWriter.h"
#include "platform/SpecialFolders.h"
#include "platform/TempFiles.h"
#include "platform/TextUtils.h"
#include "support/TestFiles.h"
#include "support/ThreadProbe.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::size_t CountOf(const std::string& AText, const std::string& APart) {
  std::size_t count = 0;
  // Each search restarts one character past the last hit, so overlapping matches count: "aa"
  // occurs twice in "aaa".
  for (std::size_t at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + 1)) ++count;
  return count;
}

// Runs AChild in a forked process with standard error going to AStderrFile; returns the wait
// status. The child never returns into the test framework.
int RunInChild(const std::function<void()>& AChild, const std::string& AStderrFile) {
  // Flushing before fork keeps buffered output from being written twice, once by the parent and
  // once by the child's copy of the buffer.
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(AStderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // If the file cannot be opened, the child keeps writing to the parent's standard error.
    if (fd >= 0) dup2(fd, STDERR_FILENO);
    try {
      // Exceptions that escape AChild are swallowed, so a child that neither crashes nor aborts
      // ends with status 0.
      AChild();
    } catch (...) {
    }
    // _exit skips atexit handlers and stdio flushing, so the child cannot run the test framework's
    // teardown or flush the parent's copied buffers.
    _exit(0);
  }
  int status = 0;
  // The raw wait status is returned for the caller to decode with WIFSIGNALED, WTERMSIG and
  // WIFEXITED.
  waitpid(child, &status, 0);
  return status;
}

// Captures standard error of the calling process while it runs.
std::string CaptureStderr(const std::function<void()>& AAction) {
  const std::string file = platform::Temp::CreateTempFile(".txt");
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  // Opened without O_CREAT, so the temp file must already exist when CreateTempFile returns.
  const int fd = open(file.c_str(), O_WRONLY | O_TRUNC);
  dup2(fd, STDERR_FILENO);
  AAction();
  // Flush before restoring the descriptor so that output buffered during AAction lands in the
  // file, not on the real standard error.
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fd);
  return ReadAll(file);
}

// An address no process maps (below the kernel's lowest mapping address), read at run time so
// that neither the compiler nor the undefined-behaviour checks see a null pointer.
volatile uintptr_t gNowhere = 16;

// Optimised even where the test programs are not, so the faulting store is near its start.
__attribute__((noinline, optimize("O2"))) void CrashInHelper() {
  *reinterpret_cast<volatile int*>(gNowhere) = 1;
}

}  // namespace

TEST(ExceptionReporter, StagesReachHooksWhichMayTakeOverTheDisplay) {
  std::vector<std::string> seen;
  bool suppress = false;
  bool stopAtDisplay = false;
  // At esDisplay, AExecute decides whether the reporter's own display runs and AContinue whether
  // later stages are reached; the flags are read by reference, so changing them between calls
  // changes the hook's behaviour.
  const auto hook = TExceptionReporter::RegisterHook(
      [&](const TExceptionInfo& AInfo, TExceptionStage AStage, bool& AExecute, bool& AContinue) {
        seen.push_back(AInfo.ExceptionClass + "/" + AInfo.Message + "/" +
                       std::to_string(static_cast<int>(AStage)) + (AInfo.Unhandled ? "/unhandled" : ""));
        if (AStage == TExceptionStage::esDisplay) {
          AExecute = !suppress;
          AContinue = !stopAtDisplay;
        }
      });

  // Nobody takes over: the report goes to standard error between the markers.
  std::string shown =
      CaptureStderr([] { TExceptionReporter::ProcessException(std::invalid_argument("bad")); });
  // Three stages arrive in order, and the second is the display stage.
  EXPECT_EQ(seen, (std::vector<std::string>{"std::invalid_argument/bad/0", "std::invalid_argument/bad/1",
                                            "std::invalid_argument/bad/2"}));
  // The marker line ends in "\n" while the report's own lines end in "\r\n", and the report must
  // start at offset 0 of the captured output.
  EXPECT_EQ(
      shown.find("*******BEGIN BUG REPORT*******\nException class: std::invalid_argument\r\nMessage: bad"),
      0u)
      << shown;
  EXPECT_NE(shown.find("*******END BUG REPORT*******\n"), std::string::npos);

  // The hook takes over the display and ends the processing there.
  seen.clear();
  suppress = stopAtDisplay = true;
  // An int carries no message, which gives the empty middle field "int//"; the second argument
  // marks the exception as unhandled.
  shown = CaptureStderr([] { TExceptionReporter::ProcessException(std::make_exception_ptr(42), true); });
  EXPECT_EQ(shown, "");
  // Stage 2 is missing because the hook cleared AContinue at the display stage.
  EXPECT_EQ(seen, (std::vector<std::string>{"int//0/unhandled", "int//1/unhandled"}));

  TExceptionReporter::UnregisterHook(hook);
  seen.clear();
  CaptureStderr([] { TExceptionReporter::ProcessException(std::runtime_error("after")); });
  EXPECT_TRUE(seen.empty());
  TExceptionReporter::UnregisterHook(hook);  // a second time: ignored
}

TEST(ExceptionReporter, UnregisterWaitsForTheHookRunningOnAnotherThread) {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> left{false};
  const auto hook = TExceptionReporter::RegisterHook(
      [&](const TExceptionInfo&, TExceptionStage AStage, bool& AExecute, bool&) {
        if (AStage != TExceptionStage::esDisplay) return;
        AExecute = false;
        entered = true;
        // The deadline keeps the test from hanging if release is never set.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!release && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        left = true;
      });
  std::thread reporter([] { TExceptionReporter::ProcessException(std::runtime_error("slow")); });
  while (!entered) std::this_thread::sleep_for(1ms);
  std::atomic<pid_t> unregisterId{0};
  std::atomic<bool> leftWhenUnregistered{false};
  std::thread unregisterer([&] {
    unregisterId = thread_probe::CurrentThreadId();
    TExceptionReporter::UnregisterHook(hook);
    // The value is recorded only after UnregisterHook returns; true means the call waited for the
    // running hook to finish.
    leftWhenUnregistered = left.load();
  });
  // The hook ends only once the unregistering thread waits (or, had it not waited, has returned).
  while (unregisterId == 0) std::this_thread::yield();
  (void)thread_probe::WaitUntilBlocked(unregisterId);
  release = true;
  unregisterer.join();
  EXPECT_TRUE(leftWhenUnregistered.load());
  reporter.join();

  // A hook that unregisters itself does not wait for its own call.
  TExceptionReporter::THookHandle self = nullptr;
  int calls = 0;
  self = TExceptionReporter::RegisterHook([&](const TExceptionInfo&, TExceptionStage, bool& AExecute, bool&) {
    ++calls;
    AExecute = false;
    // Unregistering from inside its own call must return instead of waiting for itself.
    TExceptionReporter::UnregisterHook(self);
  });
  const std::string shown =
      CaptureStderr([] { TExceptionReporter::ProcessException(std::runtime_error("once")); });
  // Later stages no longer call the hook, so its AExecute=false no longer applies and the display
  // reaches standard error.
  EXPECT_EQ(calls, 1);
  EXPECT_NE(shown.find("Message: once"), std::string::npos) << "no hook left to take over the display";
}

TEST(ExceptionReporter, InstallAndUninstallRestoreThePreviousHandlers) {
  struct sigaction before {};
  sigaction(SIGSEGV, nullptr, &before);
  const std::terminate_handler previousTerminate = std::get_terminate();

  TExceptionReporter::Install("");
  EXPECT_TRUE(TExceptionReporter::IsInstalled());
  struct sigaction during {};
  sigaction(SIGSEGV, nullptr, &during);
  // Only the handler addresses are compared; a different sa_sigaction shows that Install replaced
  // the SIGSEGV action.
  EXPECT_NE(during.sa_sigaction, before.sa_sigaction);
  EXPECT_NE(std::get_terminate(), previousTerminate);

  TExceptionReporter::Uninstall();
  EXPECT_FALSE(TExceptionReporter::IsInstalled());
  struct sigaction after {};
  sigaction(SIGSEGV, nullptr, &after);
  EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
  EXPECT_EQ(std::get_terminate(), previousTerminate);
}

TEST(ExceptionReporter, UnhandledExceptionIsLoggedAnnouncedAndEndsTheProcess) {
  const std::string folder = platform::Temp::CreateTempFolder("rep");
  const std::string logFile = folder + "DebugLog.txt";
  const std::string announced = folder + "announced.txt";
  const int status = RunInChild(
      [&] {
        TSelfArchivingTextFileWriter writer(logFile, folder + "DebugLogArchive.txt");
        TDebugLog log(std::vector<TTextWriter*>{&writer}, &writer);
        // The report is written to a file because the handler runs in the child, whose memory is
        // gone once it ends.
        log.GetOnFullBugReportGenerated().AddHandler(
            [&](void*, std::string AReport) { std::ofstream(announced, std::ios::binary) << AReport; });
        TExceptionReporter::Install(folder + "crash.txt");
        // The exception escapes the thread function, so std::terminate runs and the process ends
        // with SIGABRT.
        std::thread worker([] { throw std::logic_error("nobody catches this"); });
        worker.join();
      },
      folder + "stderr.txt");
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);

  // The debug log is stored as UTF-16LE and is converted before searching.
  const std::string log = platform::Text::Utf16LEBytesToUtf8(ReadAll(logFile));
  // Each logged line carries a prefix ending in "] ", and the report markers must each appear
  // exactly once.
  EXPECT_EQ(CountOf(log, "] *******BEGIN BUG REPORT*******\r\n"), 1u) << log;
  EXPECT_EQ(CountOf(log, "] *******END BUG REPORT*******\r\n"), 1u);
  EXPECT_NE(log.find("] Exception class: std::logic_error\r\nMessage: nobody catches this\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("Modules:"), std::string::npos) << "unhandled exceptions get the full report";
  const std::string report = ReadAll(announced);
  EXPECT_NE(report.find("Message: nobody catches this"), std::string::npos);
  // The announced report must match text in the log, showing that the log and the event carry the
  // same report.
  EXPECT_NE(log.find(report), std::string::npos);
  // The abort that follows is not reported a second time.
  EXPECT_FALSE(fs::exists(folder + "crash.txt"));
}

TEST(ExceptionReporter, FatalSignalLeavesRawReportForTheNextStart) {
  struct TCase {
    const char* Name;
    int Signal;
    std::function<void()> Crash;
  };
  const TCase cases[] = {
      {"SIGSEGV", SIGSEGV, [] { CrashInHelper(); }},
      {"SIGABRT", SIGABRT, [] { std::abort(); }},
      {"SIGFPE", SIGFPE, [] { std::raise(SIGFPE); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string folder = platform::Temp::CreateTempFolder("sig");
    const std::string crashFile = folder + "CrashReport.txt";
    const int status = RunInChild(
        [&] {
          TExceptionReporter::Install(crashFile);
          c.Crash();
        },
        folder + "stderr.txt");
    // The previous action runs after the report: the default one ends the process by the
    // signal (a sanitizer's own handler may end it with an exit code, or abort, instead).
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    if (WIFSIGNALED(status)) {
#if defined(__SANITIZE_ADDRESS__)
      // Under AddressSanitizer, the sanitizer's handler may end the process with SIGABRT instead
      // of the original signal.
      EXPECT_TRUE(WTERMSIG(status) == c.Signal || WTERMSIG(status) == SIGABRT) << WTERMSIG(status);
#else
      EXPECT_EQ(WTERMSIG(status), c.Signal);
#endif
    }

    const std::string report = ReadAll(crashFile);
    EXPECT_EQ(report.find(std::string("Fatal signal: ") + c.Name), 0u) << report;
    EXPECT_NE(report.find("\nThread: 0x"), std::string::npos);
    EXPECT_NE(report.find("\nCall stack:\n  #00 0x"), std::string::npos);
    EXPECT_NE(report.find(" in " + platform::Folders::GetProgramPath() + "+0x"), std::string::npos);
    // The absence of the .tmp file shows that the report was written beside the target and renamed
    // into place.
    EXPECT_FALSE(fs::exists(crashFile + ".tmp")) << "renamed into place";
    const std::string shown = ReadAll(folder + "stderr.txt");
    // The same raw report text also goes to standard error between the bug-report markers.
    EXPECT_NE(shown.find("*******BEGIN BUG REPORT*******\n" + report + "*******END BUG REPORT*******\n"),
              std::string::npos)
        << shown;

    if (c.Signal == SIGSEGV) {
      // The first frame is the faulting instruction, given as an offset into the program file.
      const std::string prefix = "  #00 0x";
      const std::size_t line = report.find(prefix);
      ASSERT_NE(line, std::string::npos) << report;
      const std::string first = report.substr(line, report.find('\n', line) - line);
      const std::string module = " in " + platform::Folders::GetProgramPath() + "+0x";
      const std::size_t at = first.find(module);
      ASSERT_NE(at, std::string::npos) << first;
      Dl_info info{};
      ASSERT_NE(dladdr(reinterpret_cast<void*>(&CrashInHelper), &info), 0);
      const uintptr_t function =
          reinterpret_cast<uintptr_t>(&CrashInHelper) - reinterpret_cast<uintptr_t>(info.dli_fbase);
      // The hex digits after "+0x" are the frame's offset in the program file. If CrashInHelper
      // sits at base+0x1200, the offset must fall within [0x1200, 0x1240).
      const uintptr_t offset = std::stoull(first.substr(at + module.size()), nullptr, 16);
      EXPECT_GE(offset, function);
      // The 64-byte window depends on CrashInHelper being noinline and O2-optimised, so the
      // faulting store is near its start.
      EXPECT_LT(offset, function + 64) << "inside CrashInHelper";
    }

    // The next start hands the report to the log, which writes and announces it once.
    TSelfArchivingTextFileWriter writer(folder + "DebugLog.txt", folder + "DebugLogArchive.txt");
    TDebugLog log(std::vector<TTextWriter*>{&writer}, &writer);
    std::vector<std::string> announced;
    log.GetOnFullBugReportGenerated().AddHandler(
        [&](void*, std::string AReport) { announced.push_back(AReport); });
    TExceptionReporter::Install(crashFile);
    // The first call consumes the crash file, so the second finds nothing pending and returns
    // false.
    EXPECT_TRUE(TExceptionReporter::ProcessPendingCrashReport());
    EXPECT_FALSE(TExceptionReporter::ProcessPendingCrashReport());
    TExceptionReporter::Uninstall();
    EXPECT_FALSE(fs::exists(crashFile));
    ASSERT_EQ(announced.size(), 1u);
    // The announced text is the raw report preceded by a sentence saying that the previous run
    // ended with a fatal signal.
    EXPECT_EQ(
        announced[0].find("The previous run of the program ended with a fatal signal.\r\nFatal signal: " +
                          std::string(c.Name)),
        0u)
        << announced[0];
    const std::string logged = platform::Text::Utf16LEBytesToUtf8(ReadAll(folder + "DebugLog.txt"));
    EXPECT_NE(logged.find("] *******BEGIN BUG REPORT*******\r\n"), std::string::npos);
    // The logged copy must contain the announced report in full.
    EXPECT_NE(logged.find(announced[0]), std::string::npos);
  }
}
