/*
 * Checks the process helpers: Spawn with its argument vector and options, process listing,
 * IsRunning, guarded termination, launching the desktop opener, and splitting a command line.
 * Small helpers make a copy of sleep under a unique name and shell scripts in temp folders.
 * Desktop tests put a fake xdg-open first on PATH, read back what it wrote, and restore PATH and
 * other variables before asserting. Because openers end asynchronously, results are polled with
 * MainThread::WaitUntil under generous timeouts. Zombie state is read straight from /proc.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "platform/TempFiles.h"
#include "support/TestFiles.h"

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Processes::TChildProcess;

namespace {

// A copy of sleep under a name no other process has, so listing it proves something.
std::string MakeSleeper() {
  // The pid in the name keeps it unique across concurrent test processes.
  const std::string path = Temp::CreateTempFolder("bin") + "LySleeper" + std::to_string(getpid());
  fs::copy_file("/bin/sleep", path);
  // owner_all makes the copy executable by its owner.
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// AFolder must end in a separator, since the name is appended directly.
std::string WriteScript(const std::string& AFolder, const std::string& AName, const std::string& ABody) {
  const std::string path = AFolder + AName;
  // The temporary stream is flushed and closed at the end of this statement, before permissions
  // change.
  std::ofstream(path) << "#!/bin/sh\n" << ABody;
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

bool Listed(pid_t APid) {
  const auto list = Processes::ListProcesses();
  return std::any_of(list.begin(), list.end(), [&](const auto& AInfo) { return AInfo.Pid == APid; });
}

// In /proc/<pid>/stat the command name sits in parentheses and may itself contain ')' or spaces,
// so the last ')' is used and the state is two characters later. For example, "123 (sleep) S ..."
// has ')' at index 10 and 'S' at 12. Returns '?' when there is no ')' or nothing follows it.
char StateOf(pid_t APid) {
  const std::string stat = ReadAll("/proc/" + std::to_string(APid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

}  // namespace

TEST(Processes, ListingFindsAChildByNameUntilItIsKilledAndReaped) {
  const std::string sleeper = MakeSleeper();
  const std::string name = fs::path(sleeper).filename();
  TChildProcess child = Processes::Spawn(sleeper, {name, "30"});
  const auto list = Processes::ListProcesses();
  const auto found =
      std::find_if(list.begin(), list.end(), [&](const auto& AInfo) { return AInfo.Name == name; });
  ASSERT_NE(found, list.end());
  EXPECT_EQ(found->Pid, child.Pid());
  EXPECT_EQ(found->Path, sleeper);
  EXPECT_TRUE(Processes::IsRunning(child.Pid()));

  ASSERT_EQ(child.Terminate(), 0);
  // Killed but not yet reaped, it is a zombie, and a zombie is not running.
  EXPECT_TRUE(MainThread::WaitUntil([&] { return !Processes::IsRunning(child.Pid()); }, 20000ms));
  ASSERT_TRUE(child.Wait(20s));
  // Death by signal is reported as 128 plus the signal number, so SIGKILL gives 137.
  EXPECT_EQ(child.ExitCode(), 128 + SIGKILL);
  EXPECT_FALSE(Listed(child.Pid()));
  EXPECT_FALSE(Processes::IsRunning(child.Pid()));
}

TEST(Processes, AZombieDoesNotCountAsRunning) {
  // "true" exits at once and is not waited on, so it stays a zombie until Wait reaps it.
  TChildProcess child = Processes::Spawn("true", {});
  ASSERT_TRUE(MainThread::WaitUntil([&] { return StateOf(child.Pid()) == 'Z'; }, 20000ms));
  EXPECT_FALSE(Processes::IsRunning(child.Pid()));
  EXPECT_FALSE(Listed(child.Pid()));
  // A 0ms Wait reaps a child that has already exited.
  ASSERT_TRUE(child.Wait(0ms));
  EXPECT_EQ(child.ExitCode(), 0);
}

TEST(Processes, TerminateHitsOnlyAProcessTheCheckAccepts) {
  const std::string sleeper = MakeSleeper();
  const std::string name = fs::path(sleeper).filename();
  const auto isSleeper = [&](const Processes::TProcessInfo& AInfo) { return AInfo.Name == name; };

  // Refused: no signal. A process that had been killed would die of that whatever came next, so
  // the signal sent afterwards tells.
  TChildProcess refused = Processes::Spawn(sleeper, {name, "30"});
  // A check that returns false gives ECANCELED and sends no signal.
  EXPECT_EQ(Processes::TerminateProcess(refused.Pid(), [](const auto&) { return false; }), ECANCELED);
  ASSERT_EQ(kill(refused.Pid(), SIGTERM), 0);
  ASSERT_TRUE(refused.Wait(20s));
  // Exit 143 (128 + SIGTERM) shows that SIGKILL was never delivered, since a killed child would
  // report 137.
  EXPECT_EQ(refused.ExitCode(), 128 + SIGTERM);

  TChildProcess child = Processes::Spawn(sleeper, {name, "30"});
  EXPECT_EQ(Processes::TerminateProcess(child.Pid(), isSleeper), 0);
  ASSERT_TRUE(child.Wait(20s));
  EXPECT_EQ(child.ExitCode(), 128 + SIGKILL);
  // Once the child is reaped, the pid is gone, even though the check would accept it.
  EXPECT_EQ(Processes::TerminateProcess(child.Pid(), isSleeper), ESRCH);
  // Pid 0, which kill would take as the whole process group, is answered with ESRCH.
  EXPECT_EQ(Processes::TerminateProcess(0), ESRCH);
}

// The script writes its resolved working folder and then each argument in brackets. Shell
// metacharacters, quotes and an empty argument come back verbatim, so no shell took part.
TEST(Processes, SpawnPassesTheArgumentVectorUntouched) {
  const std::string folder = Temp::CreateTempFolder("spawn");
  const std::string script = WriteScript(folder, "args.sh",
                                         "out=$1; shift\npwd -P > \"$out\"\n"
                                         "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out\"; done\n");
  const std::string work = Temp::CreateTempFolder("work");
  const std::string out = folder + "out.txt";
  Processes::TSpawnOptions options;
  options.WorkingFolder = work;
  TChildProcess child = Processes::Spawn(
      script, {script, out, "two words", "$HOME", "a;b|c && rm -rf x", "`id`", "", "'q'"}, options);
  ASSERT_TRUE(child.Wait(20s));
  EXPECT_EQ(child.ExitCode(), 0);
  // pwd -P resolves symlinks, so the expected folder is canonicalized as well.
  EXPECT_EQ(ReadAll(out), fs::canonical(work).string() +
                              "\n[two words]\n[$HOME]\n[a;b|c && rm -rf x]\n[`id`]\n[]\n['q']\n");
}

TEST(Processes, SpawnFailuresCarryTheReason) {
  const std::string folder = Temp::CreateTempFolder("spawn");
  // Gives the error code of the std::system_error that Spawn throws, or 0 if nothing was thrown.
  const auto codeOf = [](auto&& ASpawn) {
    try {
      ASpawn();
    } catch (const std::system_error& e) {
      return e.code().value();
    }
    return 0;
  };
  EXPECT_EQ(codeOf([&] { Processes::Spawn(folder + "missing", {}); }), ENOENT);
  // A bare name is searched on PATH; not found is ENOENT, the same as a missing path.
  EXPECT_EQ(codeOf([&] { Processes::Spawn("ly-no-such-program-anywhere", {}); }), ENOENT);
  std::ofstream(folder + "plain") << "not a program";
  EXPECT_EQ(codeOf([&] { Processes::Spawn(folder + "plain", {}); }), EACCES);  // not executable
  fs::permissions(folder + "plain", fs::perms::owner_all);
  // An executable file with no interpreter line and no binary format fails with ENOEXEC.
  EXPECT_EQ(codeOf([&] { Processes::Spawn(folder + "plain", {}); }), ENOEXEC);
  Processes::TSpawnOptions options;
  options.WorkingFolder = folder + "no-such-folder";
  // A missing working folder is reported as ENOENT too.
  EXPECT_EQ(codeOf([&] { Processes::Spawn("true", {}, options); }), ENOENT);
}

TEST(Processes, DesktopOpenerGetsTheTargetAsOneArgument) {
  const std::string folder = Temp::CreateTempFolder("opener");
  // The fake opener appends to a .tmp file and then renames it, so once opened.txt exists its
  // contents are complete.
  WriteScript(folder, "xdg-open",
              "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> \"${0%/*}/opened.tmp\"\n"
              "mv \"${0%/*}/opened.tmp\" \"${0%/*}/opened.txt\"\n");
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (folder + ":" + oldPath).c_str(), 1);
  const bool opened = Processes::OpenWithDesktop("https://example.com/a b?x=1&y=$(id)");
  const bool arrived = MainThread::WaitUntil([&] { return fs::exists(folder + "opened.txt"); }, 20000ms);
  fs::remove(folder + "opened.txt");
  // A target that starts with '-' reaches the opener as "./-folder", so it cannot be read as an
  // option.
  const bool openedDash = Processes::OpenWithDesktop("-folder");
  const bool arrivedDash = MainThread::WaitUntil([&] { return fs::exists(folder + "opened.txt"); }, 20000ms);
  // A PATH holding only an empty folder leaves no opener, so OpenWithDesktop returns false.
  setenv("PATH", Temp::CreateTempFolder("empty").c_str(), 1);
  const bool openedWithoutOpener = Processes::OpenWithDesktop(folder);
  setenv("PATH", oldPath.c_str(), 1);

  // The assertions run only after PATH is restored, so a failed ASSERT cannot leave it changed.
  EXPECT_TRUE(opened);
  ASSERT_TRUE(arrived);
  EXPECT_TRUE(openedDash);
  ASSERT_TRUE(arrivedDash);
  EXPECT_EQ(ReadAll(folder + "opened.txt"), "[./-folder]\n");
  EXPECT_FALSE(openedWithoutOpener);
}

TEST(Processes, CheckedDesktopOpenTellsAMissingFileFromAMissingOpener) {
  const std::string folder = Temp::CreateTempFolder("opener");
  WriteScript(folder, "xdg-open", "printf '[%s]\\n' \"$1\" >> \"${0%/*}/opened.txt\"\n");
  std::ofstream(folder + "here.txt") << "x";
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (folder + ":" + oldPath).c_str(), 1);
  using Processes::TDesktopOpen;
  const struct {
    std::string Target;
    TDesktopOpen Result;
  } cases[] = {
      {folder + "here.txt", TDesktopOpen::Opened},
      {"https://example.com/help", TDesktopOpen::Opened},  // addresses are not looked for on disk
      {folder + "Lyrabox Help.chm", TDesktopOpen::TargetMissing},
      {folder + "a:b", TDesktopOpen::TargetMissing},  // a colon inside a path is no scheme
      {"", TDesktopOpen::TargetMissing},
  };
  for (const auto& c : cases) EXPECT_EQ(Processes::OpenWithDesktopChecked(c.Target), c.Result) << c.Target;
  // The two that opened reach the opener; the missing ones never do.
  EXPECT_TRUE(MainThread::WaitUntil(
      [&] {
        const std::string opened = ReadAll(folder + "opened.txt");
        // Two lines means both targets that opened reached the opener.
        return std::count(opened.begin(), opened.end(), '\n') == 2;
      },
      20000ms));
  const std::string opened = ReadAll(folder + "opened.txt");
  EXPECT_NE(opened.find("[" + folder + "here.txt]"), std::string::npos) << opened;
  EXPECT_NE(opened.find("[https://example.com/help]"), std::string::npos) << opened;

  setenv("PATH", Temp::CreateTempFolder("empty").c_str(), 1);
  const TDesktopOpen withoutOpener = Processes::OpenWithDesktopChecked(folder + "here.txt");
  setenv("PATH", oldPath.c_str(), 1);
  // With the target present but no opener on PATH, the result is NoOpener rather than
  // TargetMissing.
  EXPECT_EQ(withoutOpener, TDesktopOpen::NoOpener);
}

// Whoever opens something hears how the opener ended: an opener that finds no program for the
// target exits 3 and nothing opens.
TEST(Processes, DesktopOpenerTellsHowItEnded) {
  const std::string folder = Temp::CreateTempFolder("opener");
  std::ofstream(folder + "here.txt") << "x";
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (folder + ":" + oldPath).c_str(), 1);
  // Each round rewrites the fake opener to exit with the given status. The callback, run on
  // another thread, must receive that status; -1 matches none of them.
  for (const int status : {0, 3, 4}) {
    WriteScript(folder, "xdg-open", "exit " + std::to_string(status) + "\n");
    std::atomic<int> ended{-1};
    ASSERT_EQ(Processes::OpenWithDesktopChecked(folder + "here.txt", [&](int AStatus) { ended = AStatus; }),
              Processes::TDesktopOpen::Opened);
    EXPECT_TRUE(MainThread::WaitUntil([&] { return ended.load() == status; }, 20000ms)) << status;
  }
  setenv("PATH", oldPath.c_str(), 1);
}

// Started from a profile of its own (scripts/run.sh), the program keeps that profile for itself,
// while the desktop's opener sees the user's own settings: what the launcher recorded is put
// back (an empty record: the user had none), and the records stay behind.
TEST(Processes, DesktopOpenerRunsInTheUsersOwnEnvironment) {
  const std::string folder = Temp::CreateTempFolder("opener");
  WriteScript(folder, "xdg-open", "env > \"${0%/*}/env.tmp\"\nmv \"${0%/*}/env.tmp\" \"${0%/*}/env.txt\"\n");
  WriteScript(folder, "ours", "env > \"${0%/*}/ours.txt\"\n");
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  // The entries with a nullptr value get the opener's folder put first on PATH. LY_USER_ENV_
  // entries are the launcher's records: a value is put back for the opener, and an empty record
  // means the variable is unset there.
  const struct {
    const char* Name;
    const char* Value;
  } set[] = {
      {"PATH", nullptr},  // the opener's folder first, below
      {"XDG_CONFIG_HOME", "/profile/config"},
      {"XDG_DATA_HOME", "/profile/data"},
      {"LY_REGISTRY_ROOT", "/profile/registry"},
      {"LY_USER_ENV_XDG_CONFIG_HOME", "/home/user/.config"},
      {"LY_USER_ENV_XDG_DATA_HOME", ""},
      {"LY_USER_ENV_LY_REGISTRY_ROOT", ""},
  };
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& variable : set) {
    const char* old = getenv(variable.Name);
    saved.emplace_back(variable.Name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(variable.Name, variable.Value ? variable.Value : (folder + ":" + oldPath).c_str(), 1);
  }
  const bool opened = Processes::OpenWithDesktop(folder + "log.txt");
  const bool arrived = MainThread::WaitUntil([&] { return fs::exists(folder + "env.txt"); }, 20000ms);
  TChildProcess ours = Processes::Spawn(folder + "ours", {});
  const bool oursEnded = ours.Wait(20000ms);
  // Puts back the earlier values and unsets any variable that did not exist before.
  for (const auto& [name, value] : saved)
    value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());

  ASSERT_TRUE(opened);
  ASSERT_TRUE(arrived);
  std::istringstream opener(ReadAll(folder + "env.txt"));
  std::map<std::string, std::string> seen;
  for (std::string line; std::getline(opener, line);)
    if (const auto equals = line.find('='); equals != std::string::npos)
      seen[line.substr(0, equals)] = line.substr(equals + 1);
  EXPECT_EQ(seen["XDG_CONFIG_HOME"], "/home/user/.config");
  EXPECT_EQ(seen.count("XDG_DATA_HOME"), 0u);
  EXPECT_EQ(seen.count("LY_REGISTRY_ROOT"), 0u);
  EXPECT_EQ(seen["PATH"], folder + ":" + oldPath);  // the rest is ours, unchanged
  // rfind with position 0 tests for the prefix: no record variable may reach the opener.
  for (const auto& [name, value] : seen) EXPECT_NE(name.rfind("LY_USER_ENV_", 0), 0u) << name;
  // The program's own children keep its profile.
  ASSERT_TRUE(oursEnded);
  const std::string own = ReadAll(folder + "ours.txt");
  // A plain Spawn keeps both the profile value and its record.
  EXPECT_NE(own.find("XDG_CONFIG_HOME=/profile/config\n"), std::string::npos) << own;
  EXPECT_NE(own.find("LY_USER_ENV_XDG_CONFIG_HOME=/home/user/.config\n"), std::string::npos) << own;
}

// Spaces and tabs split words. Double quotes group text and join it to whatever touches them: a"b
// c"d gives "ab cd". A pair of double quotes with nothing between gives an empty argument, and \"
// gives a literal quote. Other backslashes, single quotes and shell symbols stay literal, and an
// unclosed quote runs to the end of the line.
TEST(Processes, SplitCommandLineWithoutAShell) {
  using V = std::vector<std::string>;
  const struct {
    const char* line;
    V args;
  } cases[] = {
      {"", V{}},
      {"   \t ", V{}},
      {"a b\tc", V{"a", "b", "c"}},
      {"  lead  trail  ", V{"lead", "trail"}},
      {R"("/opt/My Programs/app" -x)", V{"/opt/My Programs/app", "-x"}},
      {R"(a"b c"d)", V{"ab cd"}},
      {R"("" x)", V{"", "x"}},
      {R"(say \"hi\")", V{"say", "\"hi\""}},
      {R"("quoted \" inside")", V{"quoted \" inside"}},
      {R"(C:\dir\file.txt 'single quoted')", V{"C:\\dir\\file.txt", "'single", "quoted'"}},
      {R"(a;b $(id) `x` | y)", V{"a;b", "$(id)", "`x`", "|", "y"}},
      {R"("unclosed rest of line)", V{"unclosed rest of line"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Processes::SplitCommandLine(c.line), c.args) << c.line;
}
