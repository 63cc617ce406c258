#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "foundation/ProcessUtils.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"
#include "platform/TextUtils.h"
#include "support/TestFiles.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string WriteScript(const std::string& APath, const std::string& ABody) {
  std::ofstream(APath) << "#!/bin/sh\n" << ABody;
  fs::permissions(APath, fs::perms::owner_all);
  return APath;
}

// Writes its folder and then its arguments, one per line, to the file named by its first one.
constexpr char kArgsScript[] =
    "out=$1; shift\npwd -P > \"$out.tmp\"\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out.tmp\"; "
    "done\n"
    "mv \"$out.tmp\" \"$out\"\n";

}  // namespace

TEST(ProcessUtils, FindsAndKillsAProgramByNameIgnoringCase) {
  // A copy of sleep under a name of its own, so no other process can match.
  const std::string program =
      platform::Temp::CreateTempFolder("bin") + "LySleeper" + std::to_string(getpid());
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  const std::string name = fs::path(program).filename();

  auto child = ExecuteProcessAndReturnHandle(program, "30");
  std::vector<std::string> list;
  EXPECT_TRUE(GetProcessList(list));
  EXPECT_NE(std::find(list.begin(), list.end(), program), list.end());
  EXPECT_TRUE(ProcessIsRunning(platform::Text::UpperCaseAscii(name)));
  EXPECT_FALSE(ProcessIsRunning(program));  // a file name, not a path

  EXPECT_TRUE(KillProcess(platform::Text::LowerCaseAscii(name)));
  ASSERT_TRUE(child.Wait(20s));
  EXPECT_EQ(child.ExitCode(), 128 + SIGKILL);
  EXPECT_FALSE(ProcessIsRunning(name));
  EXPECT_FALSE(KillProcess(name));
}

TEST(ProcessUtils, CommandLinesBecomeArgumentVectorsWithoutAShell) {
  const std::string folder = platform::Temp::CreateTempFolder("exec");
  const std::string script = WriteScript(folder + "args.sh", kArgsScript);
  const std::string out = folder + "out.txt";

  // The first word of a command line is the program's own name, as on the command line of a
  // Windows program.
  ASSERT_TRUE(ExecuteProcess(script, "args.sh \"" + out + "\" \"two words\" a;b $HOME `id`"));
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fs::exists(out); }, 20000ms));
  EXPECT_EQ(ReadAll(out), fs::current_path().string() + "\n[two words]\n[a;b]\n[$HOME]\n[`id`]\n");

  // Started with its parameters in its own folder, also when named by a relative path.
  fs::remove(out);
  auto child = ExecuteProcessAndReturnHandle(fs::relative(script).string(), "\"" + out + "\" x\\\"y \"\"");
  ASSERT_TRUE(child.Wait(20s));
  EXPECT_EQ(child.ExitCode(), 0);
  EXPECT_EQ(ReadAll(out), fs::canonical(folder).string() + "\n[x\"y]\n[]\n");
}

TEST(ProcessUtils, FailuresToStart) {
  const std::string missing = platform::Temp::CreateTempFolder("exec") + "missing";
  EXPECT_FALSE(ExecuteProcess(missing, ""));
  EXPECT_FALSE(ExecuteProcess("", ""));
  try {
    ExecuteProcessAndReturnHandle(missing, "");
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
}
