/*
 * Runs the built program as separate processes inside one temporary folder and checks start-up and
 * shutdown from the outside. Environment variables send the data, config, registry, runtime and
 * event folders into that folder and run Qt offscreen, so nothing of the user's is touched. A
 * first copy must log that it started. A second copy must then end with code 0 while the first
 * keeps running. Setting the close event must end the first copy with code 0, and the first line
 * of its UTF-16LE log must match a fixed pattern.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "foundation/GlobalEvent.h"
#include "platform/Processes.h"
#include "platform/TempFiles.h"
#include "platform/TextUtils.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Reads the whole file as raw bytes and converts them from UTF-16LE to UTF-8; before the log
// exists the stream reads no bytes, so the wait simply keeps polling.
std::string ReadLogText(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return platform::Text::Utf16LEBytesToUtf8(bytes);
}

// Polls every 50 ms until the deadline, then tries once more, so a predicate that becomes true
// right at the deadline still counts.
bool WaitFor(const std::function<bool()>& APredicate, std::chrono::milliseconds ATimeout) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (APredicate()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return APredicate();
}

}  // namespace

TEST(StartupEndToEnd, SingleInstanceAndCloseEventEndTheProgramWithExitCodeZero) {
  const std::string root = platform::Temp::CreateTempFolder("e2e");
  setenv("XDG_DATA_HOME", (root + "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "config").c_str(), 1);
  setenv("LY_REGISTRY_ROOT", (root + "registry").c_str(), 1);
  setenv("LY_RUNTIME_DIR", (root + "run").c_str(), 1);
  setenv("LY_GLOBAL_EVENT_DIR", (root + "events").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string logFile = root + "data/ZTL/Lyrabox/Logs/DebugLog.txt";

  auto first = platform::Processes::Spawn(LY_LYRABOX_EXE, {});
  ASSERT_TRUE(WaitFor([&] { return ReadLogText(logFile).find(" started") != std::string::npos; }, 30s))
      << "the first copy did not start";

  auto second = platform::Processes::Spawn(LY_LYRABOX_EXE, {});
  ASSERT_TRUE(second.Wait(30s)) << "the second copy kept running";
  EXPECT_EQ(second.ExitCode(), 0);
  EXPECT_FALSE(first.HasEnded());

  // The watcher clears signals sent before it watches, so signal until the program is gone.
  TGlobalEvent closeEvent("{476C4866-C377-4BA8-BA19-892BA01FF796}");
  bool ended = false;
  // 60 attempts of up to 500 ms each give the program about 30 seconds to pick up the event.
  for (int attempt = 0; attempt < 60 && !ended; ++attempt) {
    closeEvent.SetEvent();
    ended = first.Wait(500ms);
  }
  ASSERT_TRUE(ended) << "the close event did not end the program";
  EXPECT_EQ(first.ExitCode(), 0);

  const std::string log = ReadLogText(logFile);
  std::istringstream lines(log);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  // The timestamp's fraction has 3 or 4 digits and the thread id is hex; the trailing \r is
  // expected because getline splits only on \n and the log lines end in \r\n.
  EXPECT_TRUE(std::regex_match(
      line,
      std::regex(
          R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3,4}\] \[0x[0-9A-Fa-f]+\] Lyrabox 8\.1\.\d+\.\d+ started\r)")))
      << line;
}
