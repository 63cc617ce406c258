#include "platform/Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

extern char** environ;

namespace platform::Processes {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

// Called through syscall(): the C library's header of these lacks C++ linkage on Debian 12.
int PidFdOpen(pid_t APid) { return static_cast<int>(::syscall(SYS_pidfd_open, APid, 0u)); }
int PidFdKill(int APidFd) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, APidFd, SIGKILL, nullptr, 0u));
}

// Reads a small /proc file whole. False when it cannot be read (gone, no right).
bool ReadSmallFile(const std::string& APath, std::string& AText) {
  const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  AText.clear();
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return n == 0;
    }
    AText.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<TProcessInfo> ReadProcess(pid_t APid) {
  const std::string dir = "/proc/" + std::to_string(APid);
  std::string stat;
  if (!ReadSmallFile(dir + "/stat", stat)) return std::nullopt;
  // "pid (comm) S ...": the short name may itself hold ")" and blanks, so take the last ")".
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat.size())
    return std::nullopt;
  const char state = stat[close + 2];
  if (state == 'Z' || state == 'X') return std::nullopt;

  TProcessInfo info;
  info.Pid = APid;
  char link[4096];
  const ssize_t n = ::readlink((dir + "/exe").c_str(), link, sizeof link);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof link) {
    info.Path.assign(link, static_cast<std::size_t>(n));
    // A program whose file was replaced or removed since it started still runs that program.
    struct stat st {};
    if (info.Path.size() > kDeletedSuffix.size() && info.Path.ends_with(kDeletedSuffix) &&
        ::lstat(info.Path.c_str(), &st) != 0)
      info.Path.resize(info.Path.size() - kDeletedSuffix.size());
    info.Name = info.Path.substr(info.Path.rfind('/') + 1);
  } else {
    info.Name = stat.substr(open + 1, close - open - 1);
  }
  return info;
}

bool ParsePid(const char* AText, pid_t& APid) {
  const char* end = AText + std::strlen(AText);
  const auto [ptr, ec] = std::from_chars(AText, end, APid);
  return AText != end && ec == std::errc() && ptr == end && APid > 0;
}

int DecodeStatus(int AStatus) {
  if (WIFEXITED(AStatus)) return WEXITSTATUS(AStatus);
  if (WIFSIGNALED(AStatus)) return 128 + WTERMSIG(AStatus);
  return -1;
}

// A child nobody waits for any more is reaped by a small thread of its own once it ends.
void ReapInBackground(pid_t APid, int APidFd) {
  try {
    std::thread([APid, APidFd] {
      int status = 0;
      while (::waitpid(APid, &status, 0) < 0 && errno == EINTR) {
      }
      if (APidFd >= 0) ::close(APidFd);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child is left unreaped, which only costs a process-table entry.
    if (APidFd >= 0) ::close(APidFd);
  }
}

}  // namespace

std::vector<TProcessInfo> ListProcesses() {
  std::vector<TProcessInfo> list;
  DIR* dir = ::opendir("/proc");
  if (!dir) return list;
  while (const dirent* entry = ::readdir(dir)) {
    pid_t pid = 0;
    if (!ParsePid(entry->d_name, pid)) continue;
    if (auto info = ReadProcess(pid)) list.push_back(std::move(*info));
  }
  ::closedir(dir);
  return list;
}

std::optional<TProcessInfo> QueryProcess(pid_t APid) {
  if (APid <= 0) return std::nullopt;
  return ReadProcess(APid);
}

bool IsRunning(pid_t APid) { return QueryProcess(APid).has_value(); }

int TerminateProcess(pid_t APid, const std::function<bool(const TProcessInfo&)>& ACheck) {
  if (APid <= 0) return ESRCH;
  const int pidFd = PidFdOpen(APid);
  if (pidFd < 0) return errno;
  int result = 0;
  if (ACheck) {
    // The descriptor pins the process: if it has ended since, the signal below fails with ESRCH
    // whatever now runs under this pid.
    const auto info = ReadProcess(APid);
    if (!info)
      result = ESRCH;
    else if (!ACheck(*info))
      result = ECANCELED;
  }
  if (result == 0 && PidFdKill(pidFd) != 0) result = errno;
  ::close(pidFd);
  return result;
}

// ---- TChildProcess

TChildProcess::~TChildProcess() { Release(); }

TChildProcess::TChildProcess(TChildProcess&& AOther) noexcept
    : fPid(AOther.fPid), fPidFd(AOther.fPidFd), fEnded(AOther.fEnded), fExitCode(AOther.fExitCode) {
  AOther.fPid = 0;
  AOther.fPidFd = -1;
}

TChildProcess& TChildProcess::operator=(TChildProcess&& AOther) noexcept {
  if (this != &AOther) {
    Release();
    fPid = AOther.fPid;
    fPidFd = AOther.fPidFd;
    fEnded = AOther.fEnded;
    fExitCode = AOther.fExitCode;
    AOther.fPid = 0;
    AOther.fPidFd = -1;
  }
  return *this;
}

void TChildProcess::Release() {
  if (fPid > 0 && !fEnded)
    ReapInBackground(fPid, fPidFd);
  else if (fPidFd >= 0)
    ::close(fPidFd);
  fPid = 0;
  fPidFd = -1;
}

void TChildProcess::Detach() { Release(); }

bool TChildProcess::Wait(std::chrono::milliseconds ATimeout) {
  if (fPid <= 0) return false;
  if (fEnded) return true;
  if (ATimeout.count() >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + ATimeout;
    for (;;) {
      int status = 0;
      const pid_t rc = ::waitpid(fPid, &status, WNOHANG);
      if (rc == fPid) {
        fEnded = true;
        fExitCode = DecodeStatus(status);
        return true;
      }
      if (rc < 0 && errno != EINTR) return false;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // The pid file descriptor turns readable when the child ends.
      pollfd pfd{fPidFd, POLLIN, 0};
      if (fPidFd >= 0)
        ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      else
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
  int status = 0;
  pid_t rc;
  while ((rc = ::waitpid(fPid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (rc != fPid) return false;
  fEnded = true;
  fExitCode = DecodeStatus(status);
  return true;
}

int TChildProcess::Terminate() {
  if (fPid <= 0 || fEnded) return ESRCH;
  if (fPidFd < 0) return ENOSYS;
  return PidFdKill(fPidFd) == 0 ? 0 : errno;
}

// ---- starting programs

namespace {

// Our environment with the recorded values of the user put back (kUserEnvironmentPrefix).
std::vector<std::string> UserEnvironmentOf(char** AEnvironment) {
  const std::string_view prefix = kUserEnvironmentPrefix;
  std::vector<std::pair<std::string, std::string>> recorded;
  for (char** entry = AEnvironment; entry && *entry; ++entry) {
    const std::string_view text = *entry;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || text.substr(0, prefix.size()) != prefix ||
        equals == prefix.size())
      continue;
    recorded.emplace_back(std::string(text.substr(prefix.size(), equals - prefix.size())),
                          std::string(text.substr(equals + 1)));
  }
  std::vector<std::string> result;
  for (char** entry = AEnvironment; entry && *entry; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    if (name.substr(0, prefix.size()) == prefix) continue;
    const bool replaced = std::any_of(recorded.begin(), recorded.end(),
                                      [&](const auto& ARecord) { return ARecord.first == name; });
    if (!replaced) result.emplace_back(text);
  }
  for (const auto& [name, value] : recorded)
    if (!value.empty()) result.push_back(name + "=" + value);
  return result;
}

}  // namespace

TChildProcess Spawn(const std::string& AProgram, const std::vector<std::string>& AArgv,
                    const TSpawnOptions& AOptions) {
  if (AProgram.empty()) throw std::system_error(ENOENT, std::generic_category(), "spawn: no program");
  std::vector<std::string> args = AArgv.empty() ? std::vector<std::string>{AProgram} : AArgv;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Our signal mask and ignored signals (SIGPIPE, say) are no business of the child's.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (AOptions.NewSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  int rc = 0;
  if (!AOptions.WorkingFolder.empty())
    rc = posix_spawn_file_actions_addchdir_np(&actions, AOptions.WorkingFolder.c_str());
  if (rc == 0 && AOptions.ErrorOutput >= 0)
    rc = posix_spawn_file_actions_adddup2(&actions, AOptions.ErrorOutput, STDERR_FILENO);
  std::vector<std::string> userEnvironment;
  std::vector<char*> envp;
  char** environment = environ;
  if (AOptions.UserEnvironment) {
    userEnvironment = UserEnvironmentOf(environ);
    envp.reserve(userEnvironment.size() + 1);
    for (auto& entry : userEnvironment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    environment = envp.data();
  }
  pid_t pid = 0;
  if (rc == 0) {
    rc = AProgram.find('/') == std::string::npos
             ? ::posix_spawnp(&pid, AProgram.c_str(), &actions, &attr, argv.data(), environment)
             : ::posix_spawn(&pid, AProgram.c_str(), &actions, &attr, argv.data(), environment);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "spawn " + AProgram);
  // Our own unreaped child cannot be replaced under its pid, so this descriptor is the child's.
  const int pidFd = PidFdOpen(pid);
  return TChildProcess(pid, pidFd);
}

bool OpenWithDesktop(const std::string& ATarget, TOpenerEnded AOnEnded) {
  if (ATarget.empty()) return false;
  // A relative path that starts with "-" would read as an option of the opener.
  const std::string target = ATarget.front() == '-' ? "./" + ATarget : ATarget;
  TChildProcess child;
  try {
    TSpawnOptions options;
    options.NewSession = true;
    // The desktop's choice of program, and that program, are the user's, whatever profile we run in.
    options.UserEnvironment = true;
    child = Spawn("xdg-open", {"xdg-open", target}, options);
  } catch (const std::system_error&) {
    return false;
  }
  if (!AOnEnded) {
    child.Detach();
    return true;
  }
  // The opener may wait for the program it started: its end is awaited aside.
  try {
    std::thread([child = std::move(child), onEnded = std::move(AOnEnded)]() mutable {
      child.Wait();
      onEnded(child.ExitCode());
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the opener runs on unwatched.
  }
  return true;
}

TDesktopOpen OpenWithDesktopChecked(const std::string& ATarget, TOpenerEnded AOnEnded) {
  // "https://...", "mailto:..." and the like go to the opener as they are; anything else names a
  // file or a folder here.
  const std::size_t colon = ATarget.find(':');
  const bool hasScheme =
      colon != std::string::npos && colon > 1 &&
      std::all_of(ATarget.begin(), ATarget.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      });
  if (!hasScheme) {
    std::error_code ec;
    if (ATarget.empty() || !std::filesystem::exists(ATarget, ec)) return TDesktopOpen::TargetMissing;
  }
  return OpenWithDesktop(ATarget, std::move(AOnEnded)) ? TDesktopOpen::Opened : TDesktopOpen::NoOpener;
}

std::string DesktopOpenFailedText(const std::string& ATarget, int AExitStatus) {
  return "\"" + ATarget + "\" could not be opened: the desktop's opener (xdg-open) ended with exit status " +
         std::to_string(AExitStatus) +
         " (no program for it, or the program failed). You can open it by hand.";
}

std::vector<std::string> SplitCommandLine(std::string_view ACommandLine) {
  std::vector<std::string> args;
  std::string current;
  bool inArg = false;
  bool quoted = false;
  for (std::size_t i = 0; i < ACommandLine.size(); ++i) {
    const char c = ACommandLine[i];
    if (c == '\\' && i + 1 < ACommandLine.size() && ACommandLine[i + 1] == '"') {
      current += '"';
      inArg = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      inArg = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      if (inArg) args.push_back(std::move(current));
      current.clear();
      inArg = false;
    } else {
      current += c;
      inArg = true;
    }
  }
  if (inArg) args.push_back(std::move(current));
  return args;
}

}  // namespace platform::Processes
