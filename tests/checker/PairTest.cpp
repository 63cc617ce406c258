// The checker and the installer library together, as a new user's installer meets them: the built
// ztlchecker, and libztlsetup.so loaded with dlopen and called through its C exports.
//
// The library stops a program by its file name among every process it can see. Where the machine
// allows it the test runs in a process namespace of its own, so that no other ztlchecker on this
// machine is waited for or killed; elsewhere it runs in place when no other one is running.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "VirtualDisplay.h"
#include "foundation/GlobalEvent.h"
#include "foundation/ProcessUtils.h"
#include "platform/Processes.h"
#include "platform/Registry.h"
#include "platform/TempFiles.h"
#include "platform/TextUtils.h"
#include "setuputil/SetupLibrary.h"

namespace {

namespace reg = platform::Registry;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kCloseEvent[] = "{AF467791-7FB5-4B7E-B34E-95A3EEBDD91D}";
constexpr char kCheckNowEvent[] = "{9E8B8683-D595-42CE-A832-04C55BEB3DD3}";
constexpr char kWatching[] = "The close, Check Now and autostart removal events are watched";
constexpr char kAutostartRemovalEvent[] = "{F2214E9B-6DA3-4B93-82F3-4F3884EDF688}";
constexpr char kIsolatedMark[] = "LY_PAIR_TEST_ISOLATED";

int RunQuietly(const std::vector<std::string>& AArgv, std::chrono::seconds ATimeout = 30s) {
  try {
    auto child = platform::Processes::Spawn(AArgv[0], AArgv);
    if (!child.Wait(ATimeout)) {
      child.Terminate();
      child.Wait();
      return -1;
    }
    return child.ExitCode();
  } catch (const std::exception&) {
    return -1;
  }
}

std::vector<std::string> UnshareArgs() {
  std::vector<std::string> args{"unshare", "--pid", "--fork", "--mount-proc", "--kill-child"};
  if (geteuid() != 0) args.push_back("--map-root-user");
  return args;
}

// Runs the current test again inside a new process namespace; its exit code, or nothing when the
// machine gives no such namespace.
std::optional<int> RunIsolated() {
  std::vector<std::string> probe = UnshareArgs();
  probe.push_back("true");
  if (std::system("command -v unshare >/dev/null") != 0 || RunQuietly(probe) != 0) return std::nullopt;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> args = UnshareArgs();
  args.push_back(fs::read_symlink("/proc/self/exe").string());
  args.push_back(std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name());
  setenv(kIsolatedMark, "1", 1);
  auto child = platform::Processes::Spawn(args[0], args);
  unsetenv(kIsolatedMark);
  if (!child.Wait(240s)) {
    child.Terminate();
    child.Wait();
    return -1;
  }
  return child.ExitCode();
}

template <typename F>
bool WaitFor(F ACondition, std::chrono::milliseconds ATimeout) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ACondition()) return true;
    std::this_thread::sleep_for(25ms);
  }
  return ACondition();
}

std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class CheckerWithSetupLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    Home = platform::Temp::CreateTempFolder("pair");
    for (const char* folder : {"registry", "config", "data", "common", "runtime", "events", "autostart"}) {
      fs::create_directories(Home + folder);
    }
    fs::permissions(Home + "runtime", fs::perms::owner_all);
    fVariables = {{"LY_REGISTRY_ROOT", Home + "registry"}, {"XDG_CONFIG_HOME", Home + "config"},
                  {"XDG_DATA_HOME", Home + "data"},        {"LY_COMMON_APPDATA", Home + "common"},
                  {"XDG_RUNTIME_DIR", Home + "runtime"},   {"LY_GLOBAL_EVENT_DIR", Home + "events"},
                  {"LY_AUTOSTART_DIR", Home + "autostart"}};
    for (const auto& [name, value] : fVariables) setenv(name.c_str(), value.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : fVariables) unsetenv(name.c_str());
    fs::remove_all(Home);
  }
  std::string Log() {
    const std::string raw = ReadFile(Home + "config/ZTL/Kestrun/Logs/Kestrun.log");
    return raw.size() < 2 ? std::string() : platform::Text::Utf16LEBytesToUtf8(raw.substr(2));
  }
  // Presses AKey in the checker's question box once it shows. The key goes through the server's
  // test extension to the focused box: sent to the box itself, its release would find it gone.
  static bool Answer(const char* AKey) {
    return RunQuietly({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^ZTL Updater$",
                       "windowfocus", "%1"},
                      20s) == 0 &&
           RunQuietly({"xdotool", "key", AKey}) == 0;
  }

  std::string Home;

 private:
  std::vector<std::pair<std::string, std::string>> fVariables;
};

TEST_F(CheckerWithSetupLibrary, InstallerClosesTheCheckerThroughItsEventAndItsSignalsArrive) {
  if (!std::getenv(kIsolatedMark)) {
    if (const auto status = RunIsolated()) {
      EXPECT_EQ(*status, 0) << "the isolated run failed (its output is above)";
      return;
    }
    if (::ProcessIsRunning(std::string("ztlchecker")))
      GTEST_SKIP() << "another ztlchecker runs on this machine";
  }
  // The checker knows itself as an installed product; no web service is configured, so a check
  // ends with the news request's failure in the log.
  auto product =
      reg::OpenKey(reg::THive::LocalMachine, "Software\\ZTL\\Kestrun\\13", reg::TAccess::ReadWrite, true);
  product->WriteString("InstallPath", LY_ZTLCHECKER);
  product->WriteString("ProductName", "Lyrabox");
  const std::string entry = Home + "autostart/ZTLKestrun.desktop";
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=ztlchecker\n";
  const std::string oldNews = Home + "common/ZTL/Kestrun/OldNews.dat";
  fs::create_directories(Home + "common/ZTL/Kestrun");
  std::ofstream(oldNews) << "42\r\n";

  // On a virtual display the question boxes of the autostart removal can be answered.
  const bool answerable = TVirtualDisplay::Available() && std::system("command -v xdotool >/dev/null") == 0;
  std::optional<TVirtualDisplay> display;
  if (answerable) {
    display.emplace();
    ASSERT_FALSE(display->Display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", display->Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("LSAN_OPTIONS", "suppressions=" LY_CHECKER_XCB_LEAKS, 1);
  }
  auto checker = platform::Processes::Spawn(LY_ZTLCHECKER, {LY_ZTLCHECKER});
  ASSERT_TRUE(WaitFor([&] { return Log().find("The tray icon") != std::string::npos; }, 20s)) << Log();

  // Check now, by the bare identifier as the installer names its events, once the checker says
  // that it watches them (a signal before then is cleared), and on once that check has ended.
  ASSERT_TRUE(WaitFor([&] { return Log().find(kWatching) != std::string::npos; }, 20s)) << Log();
  TGlobalEvent(kCheckNowEvent).SetEvent();
  ASSERT_TRUE(
      WaitFor([&] { return Log().find("[TMainForm.actCheckNowExecute] ") != std::string::npos; }, 20s))
      << Log();
  EXPECT_NE(Log().find("[TMainForm.CheckForNews] GetProductNews failed: "), std::string::npos) << Log();

  if (answerable) {
    // Autostart removal, by the prefixed name: Yes removes the entry, No keeps the checker running.
    TGlobalEvent(std::string("Global\\") + kAutostartRemovalEvent).SetEvent();
    ASSERT_TRUE(Answer("Return"));
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(entry); }, 10s));
    ASSERT_TRUE(Answer("Escape"));
  }

  // The dismissed list is written again on the way out.
  fs::remove(oldNews);
  std::thread reaper([&] { checker.Wait(60s); });
  {
    TSetupLibrary library(LY_ZTLSETUP_LIBRARY);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(library.TerminateProgram(kCloseEvent, 20000));
    // Whole-second polling: the close event answers within the first few steps, long before the
    // kill that would follow the full 20 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
  reaper.join();
  ASSERT_TRUE(checker.HasEnded());
  EXPECT_EQ(checker.ExitCode(), 0) << "ended by a signal, not through its close event";
  EXPECT_EQ(ReadFile(oldNews), "42\r\n");
  if (answerable) {
    for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM", "LSAN_OPTIONS"}) unsetenv(name);
  }
}

}  // namespace
