#pragma once
// The program's exception reporter.
//
// It turns an exception into a report (class, message, thread, call stack and, unless switched
// off, the thread, module, process and processor sections) and runs its standard processing in
// stages; hooks registered by the program (the diagnostic log) see every stage and may take
// over the display stage. Without a hook taking over, the report goes to standard error.
//
// Install adds a terminate handler (exceptions nobody caught) and a handler for the fatal
// signals SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL. The terminate handler reports through
// the stages and then aborts. A fatal signal leaves the process in a state where hardly anything
// is safe, so its handler only writes a raw report (signal, thread, and the call stack as
// module+offset addresses) to standard error and to the crash report file; the next start
// hands that report to the stages with ProcessPendingCrashReport.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

enum class TExceptionStage {
  esGathered,  // the information is complete
  esDisplay,   // the report would be shown now
  esFinished   // processing is over
};

struct TExceptionInfo {
  std::string ExceptionClass;
  std::string Message;
  uint64_t ThreadId = 0;  // the kernel's thread id, as in the log lines
  std::string ThreadName;
  std::chrono::system_clock::time_point Time;
  std::vector<const void*> CallStack;  // return addresses, innermost first
  bool Unhandled = false;              // no code of the program caught it
  std::string PreparedReport;          // a report written earlier (a fatal signal of the last run)
};

// A hook sets AExecute to false to skip the stage's own action, and AContinue to false to end
// the processing of this exception after the stage.
using TExceptionActionHook =
    std::function<void(const TExceptionInfo& AInfo, TExceptionStage AStage, bool& AExecute, bool& AContinue)>;

class TExceptionReporter {
 public:
  using THookHandle = const void*;

  // Hooks run in registration order on the thread that met the exception. Unregistering waits
  // for the hook's calls on other threads to end (on the main thread, main-thread calls keep
  // running meanwhile); a hook may unregister itself.
  static THookHandle RegisterHook(TExceptionActionHook AHook);
  static void UnregisterHook(THookHandle AHandle);

  // The standard processing of an exception; the call stack is the caller's.
  static void ProcessException(const std::exception& E, bool AUnhandled = false);
  static void ProcessException(std::exception_ptr AException, bool AUnhandled = false);

  static std::string BuildReportText(const TExceptionInfo& AInfo, bool AOmitSystemSections);

  // The calling thread's call stack, one frame a line ("\r\n" between lines).
  static std::string GetCurrentCallStackText();

  // ACrashReportFile receives the report of a fatal signal (empty: standard error only); a
  // report left there by an earlier run is kept for ProcessPendingCrashReport. Installing again
  // replaces the file. Uninstall restores the handlers that were there before.
  static void Install(const std::string& ACrashReportFile);
  static void Uninstall();
  static bool IsInstalled();
  // The process is about to end without unwinding: the empty file kept open for a fatal
  // signal's report goes with it (a report already written stays). Any thread.
  static void DiscardUnusedCrashFile();

  // Runs the stages for the report of the fatal signal that ended an earlier run (unhandled, so
  // the log announces it as a bug report) and removes the file. False when there was none.
  static bool ProcessPendingCrashReport();
};
