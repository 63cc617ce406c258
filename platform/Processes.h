#pragma once
// Processes: listing (from /proc), killing through a pid file descriptor, starting programs with
// an argument vector (posix_spawn, never a shell), waiting for children, and the desktop opener.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::Processes {

struct TProcessInfo {
  pid_t Pid = 0;
  // File name of the executable; the kernel's short name (at most 15 bytes) when the executable
  // is hidden from us.
  std::string Name;
  // Full path of the executable; empty when we may not read it (another user's process without
  // the right to inspect it, a kernel thread).
  std::string Path;
};

// The running processes. A zombie (ended, not yet reaped) is not running; a process that ends
// while the list is read is left out.
std::vector<TProcessInfo> ListProcesses();
std::optional<TProcessInfo> QueryProcess(pid_t APid);
bool IsRunning(pid_t APid);

// Kills APid with SIGKILL through a pid file descriptor -- the immediate, unconditional end that
// callers of "terminate" rely on. ACheck, when given, is asked about the process only after the
// descriptor is open, so it judges the very process that is hit, never one that took over a
// recycled pid. Returns 0, ESRCH when the process is gone, ECANCELED when ACheck refused it, or
// the errno of the failed call (EPERM: not ours to kill).
int TerminateProcess(pid_t APid, const std::function<bool(const TProcessInfo&)>& ACheck = {});

// A started child. Dropping it (or Detach) does not stop the child: it runs on and is reaped in
// the background when it ends, so it never lingers as a zombie.
class TChildProcess {
 public:
  TChildProcess() = default;
  TChildProcess(pid_t APid, int APidFd) : fPid(APid), fPidFd(APidFd) {}
  ~TChildProcess();
  TChildProcess(TChildProcess&& AOther) noexcept;
  TChildProcess& operator=(TChildProcess&& AOther) noexcept;
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  bool Valid() const { return fPid > 0; }
  pid_t Pid() const { return fPid; }
  // Waits up to ATimeout (negative: without end) for the child to end and reaps it.
  // True when it has ended.
  bool Wait(std::chrono::milliseconds ATimeout = std::chrono::milliseconds(-1));
  bool HasEnded() const { return fEnded; }
  // The exit status, 128 + the signal number when a signal ended it, -1 while it runs.
  int ExitCode() const { return fExitCode; }
  // SIGKILL through the pid file descriptor: 0 or an errno value.
  int Terminate();
  // Lets the child go; it is reaped in the background.
  void Detach();

 private:
  void Release();
  pid_t fPid = 0;
  int fPidFd = -1;
  bool fEnded = false;
  int fExitCode = -1;
};

struct TSpawnOptions {
  std::string WorkingFolder;  // empty: ours
  bool NewSession = false;    // detach from our session and terminal (setsid)
  int ErrorOutput = -1;       // the child's standard error: this descriptor; -1: ours
  // The user's own environment instead of ours (see below): for the desktop's programs, which
  // must see the user's settings, not a profile the program was started in.
  bool UserEnvironment = false;
};

// The prefix of the variables in which a launcher that gives the program a profile of its own
// (its own XDG folders, say) records what the user had: LY_USER_ENV_<NAME>=<value> gives <NAME>
// that value again in programs started with the user's environment, and an empty value leaves
// <NAME> out there. The records themselves are not passed on.
inline constexpr char kUserEnvironmentPrefix[] = "LY_USER_ENV_";

// Starts AProgram with the argument vector AArgv (AArgv[0] is the child's argv[0]; an empty
// vector means {AProgram}). A program name without "/" is looked up in PATH. The child gets our
// environment, an empty signal mask and default signal handling. Throws std::system_error with
// the reason (ENOENT: no such program, EACCES, a working folder that cannot be entered, ...).
TChildProcess Spawn(const std::string& AProgram, const std::vector<std::string>& AArgv,
                    const TSpawnOptions& AOptions = {});

// Called with the opener's exit status once it has ended (0: it handed the target on; any other
// status: nothing was opened, e.g. 3 when no program for the target is there), on a thread of
// its own.
using TOpenerEnded = std::function<void(int AExitStatus)>;

// Opens a URL, a file or a folder with the desktop's opener ("xdg-open"), detached, in the user's
// own environment (TSpawnOptions::UserEnvironment). False when
// the opener could not be started; else AOnEnded, when given, hears how it ended.
bool OpenWithDesktop(const std::string& ATarget, TOpenerEnded AOnEnded = {});

// OpenWithDesktop that tells why nothing opened: a local path (anything without a "scheme:"
// prefix) that does not exist is not handed to the opener; NoOpener when "xdg-open" is missing.
enum class TDesktopOpen { Opened, TargetMissing, NoOpener };
TDesktopOpen OpenWithDesktopChecked(const std::string& ATarget, TOpenerEnded AOnEnded = {});
// What the user is told when the opener ended with AExitStatus other than 0: the target, so it
// can be opened by hand, and the status.
std::string DesktopOpenFailedText(const std::string& ATarget, int AExitStatus);

// Splits a command line into arguments without any shell: blanks (space, tab, line breaks)
// separate arguments; double quotes group blanks into an argument and are removed ("" alone is
// an empty argument); \" is a literal quote; every other character, backslashes and single
// quotes included, is taken as it is. An unclosed quote runs to the end.
std::vector<std::string> SplitCommandLine(std::string_view ACommandLine);

}  // namespace platform::Processes
