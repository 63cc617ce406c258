#include "foundation/ProcessUtils.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "foundation/BasicExceptions.h"
#include "platform/TextUtils.h"

namespace Proc = platform::Processes;

namespace {

// Pids up to 9 are the system's own start-up processes, never one of the programs we look for.
constexpr pid_t kLowestUserPid = 10;

std::string FileNameOf(const std::string& APath) { return APath.substr(APath.rfind('/') + 1); }

bool Listed(const Proc::TProcessInfo& AInfo) { return AInfo.Pid >= kLowestUserPid && !AInfo.Path.empty(); }

bool MatchesExeName(const Proc::TProcessInfo& AInfo, const std::string& AExeName) {
  return Listed(AInfo) && platform::Text::SameTextIgnoreCase(FileNameOf(AInfo.Path), AExeName);
}

}  // namespace

bool GetProcessList(std::vector<std::string>& AList) {
  for (const auto& info : Proc::ListProcesses())
    if (Listed(info)) AList.push_back(info.Path);
  return !AList.empty();
}

bool ProcessIsRunning(const std::string& AExeName) {
  const auto processes = Proc::ListProcesses();
  bool anyListed = false;
  for (const auto& info : processes) {
    if (!Listed(info)) continue;
    anyListed = true;
    if (platform::Text::SameTextIgnoreCase(FileNameOf(info.Path), AExeName)) return true;
  }
  if (anyListed) return false;
  // Nothing we may inspect: fall back to the short names the kernel shows everyone. Those are
  // cut to 15 bytes, so a longer name is compared by its first 15.
  constexpr std::size_t kShortNameMax = 15;
  const std::string wanted = platform::Text::UpperCaseAscii(AExeName);
  for (const auto& info : processes) {
    const std::string name = platform::Text::UpperCaseAscii(info.Name);
    if (name == wanted || (name.size() == kShortNameMax && wanted.compare(0, kShortNameMax, name) == 0))
      return true;
  }
  return false;
}

bool KillProcess(const std::string& AExeName) {
  for (const auto& info : Proc::ListProcesses()) {
    if (!MatchesExeName(info, AExeName)) continue;
    const int result = Proc::TerminateProcess(
        info.Pid, [&](const Proc::TProcessInfo& ANow) { return MatchesExeName(ANow, AExeName); });
    // Gone or no longer that program since the list was read: it was not a match after all.
    if (result == ESRCH || result == ECANCELED) continue;
    return result == 0;
  }
  return false;
}

bool ExecuteProcess(const std::string& AFilename, const std::string& ACommandLine) {
  std::vector<std::string> argv = Proc::SplitCommandLine(ACommandLine);
  const std::string program = !AFilename.empty() ? AFilename : (argv.empty() ? std::string() : argv.front());
  if (program.empty()) return false;
  try {
    Proc::Spawn(program, argv).Detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

Proc::TChildProcess ExecuteProcessAndReturnHandle(const std::string& AFilename, const std::string& AParams) {
  std::vector<std::string> argv{AFilename};
  for (auto& arg : Proc::SplitCommandLine(AParams)) argv.push_back(std::move(arg));
  // The child changes folder before the program is looked up, so a relative path must be made
  // absolute first. A bare name is looked up in PATH and runs in our folder.
  std::string program = AFilename;
  Proc::TSpawnOptions options;
  if (program.find('/') != std::string::npos) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(program, ec);
    if (!ec) program = absolute.string();
    options.WorkingFolder = std::filesystem::path(program).parent_path().string();
  }
  try {
    return Proc::Spawn(program, argv, options);
  } catch (const std::system_error& e) {
    errno = e.code().value();
    RaiseLastOSError("ExecuteProcessAndReturnHandle " + AFilename);
  }
}
