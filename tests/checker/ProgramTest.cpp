// The built checker, offscreen, with its own registry, data, event and runtime folders.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "VirtualDisplay.h"
#include "foundation/GlobalEvent.h"
#include "platform/Registry.h"
#include "platform/TextUtils.h"
#include "services/WebPeer.h"

// Last: Xlib defines short macros (None, Status, Bool) the headers above must not see.
#include <X11/Xlib.h>

extern char** environ;

namespace {

namespace reg = platform::Registry;
using namespace std::chrono_literals;

class CheckerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    Home = platform::Temp::CreateTempFolder("chkprog");
    for (const char* folder : {"registry", "config", "common", "runtime", "events"}) {
      std::filesystem::create_directories(Home + folder);
    }
    std::filesystem::permissions(Home + "runtime", std::filesystem::perms::owner_all);
    setenv("LY_REGISTRY_ROOT", (Home + "registry").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Home + "config").c_str(), 1);
    setenv("LY_COMMON_APPDATA", (Home + "common").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (Home + "runtime").c_str(), 1);
    setenv("LY_GLOBAL_EVENT_DIR", (Home + "events").c_str(), 1);
    auto machine =
        reg::OpenKey(reg::THive::LocalMachine, "Software\\ZTL\\Kestrun", reg::TAccess::ReadWrite, true);
    machine->WriteString("WebServiceEndpoint", Peer.BaseUrl());
    machine->WriteString("WebServiceNamespace", TWebPeer::kNamespace);
    machine->WriteString("CertificateAuthorityFile", Peer.CertFile);
    auto product =
        reg::OpenKey(reg::THive::LocalMachine, "Software\\ZTL\\Kestrun\\13", reg::TAccess::ReadWrite, true);
    product->WriteString("InstallPath", LY_ZTLCHECKER);
    product->WriteString("ProductName", "Lyrabox");
  }
  void TearDown() override {
    for (pid_t pid : Started) {
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    for (const char* name : {"LY_REGISTRY_ROOT", "XDG_CONFIG_HOME", "LY_COMMON_APPDATA", "XDG_RUNTIME_DIR",
                             "LY_GLOBAL_EVENT_DIR"}) {
      unsetenv(name);
    }
    std::filesystem::remove_all(Home);
  }
  pid_t Start() {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(LY_ZTLCHECKER), nullptr};
    EXPECT_EQ(posix_spawn(&pid, LY_ZTLCHECKER, nullptr, nullptr, argv, environ), 0);
    Started.push_back(pid);
    return pid;
  }
  // The exit code once the process ended within ATimeout, else -1.
  static int WaitExit(pid_t APid, std::chrono::milliseconds ATimeout) {
    const auto deadline = std::chrono::steady_clock::now() + ATimeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(APid, &status, WNOHANG) == APid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  static std::string ReadWhole(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  std::string Log() {
    std::ifstream in(Home + "config/ZTL/Kestrun/Logs/Kestrun.log", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string raw = bytes.str();
    return raw.size() < 2 ? std::string() : platform::Text::Utf16LEBytesToUtf8(raw.substr(2));
  }
  template <typename F>
  static bool WaitFor(F ACondition, std::chrono::milliseconds ATimeout) {
    const auto deadline = std::chrono::steady_clock::now() + ATimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ACondition()) return true;
      std::this_thread::sleep_for(25ms);
    }
    return ACondition();
  }
  // True once a notification area owns the tray selection of the display's screen.
  static bool NotificationAreaRuns(const std::string& ADisplay) {
    Display* display = XOpenDisplay(ADisplay.c_str());
    if (display == nullptr) return false;
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    const bool owned = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
    XCloseDisplay(display);
    return owned;
  }
  // Once this is in the log, no signal of the installer's events goes unseen.
  static constexpr const char* kWatching = "The close, Check Now and autostart removal events are watched";
  // The line that ends a check asked for by Check Now, whatever its outcome.
  static constexpr const char* kCheckAskedForEnded = "[TMainForm.actCheckNowExecute] ";
  static std::size_t Count(const std::string& AText, const std::string& APart) {
    std::size_t count = 0;
    for (auto at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + 1)) ++count;
    return count;
  }

  std::string Home;
  TWebPeer Peer;
  std::vector<pid_t> Started;
};

TEST_F(CheckerProgram, RunsWithoutTrayChecksOnSignalAndClosesOnSignal) {
  const pid_t first = Start();
  const std::string waiting = "The tray icon waits for the notification area";
  ASSERT_TRUE(WaitFor([&] { return Log().find(waiting) != std::string::npos; }, 15s)) << Log();

  // A second copy ends at once and leaves the first running.
  EXPECT_EQ(WaitExit(Start(), 10s), 0);
  EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0);

  ASSERT_TRUE(WaitFor([&] { return Count(Log(), kWatching) == 1; }, 15s)) << Log();
  TGlobalEvent("Global\\{9E8B8683-D595-42CE-A832-04C55BEB3DD3}").SetEvent();
  ASSERT_TRUE(WaitFor([&] { return Count(Log(), kCheckAskedForEnded) == 1; }, 20s)) << Log();
  const std::string requests = Peer.Requests();
  EXPECT_EQ(Count(requests, "/ztlservice2.asmx"), 4u) << requests;  // echo + news, echo + update
  // The tray retry runs on every 5 s without writing the line again.
  EXPECT_EQ(Count(Log(), waiting), 1u);

  TGlobalEvent("Global\\{AF467791-7FB5-4B7E-B34E-95A3EEBDD91D}").SetEvent();
  EXPECT_EQ(WaitExit(first, 20s), 0);
}

// A session's logout (SIGTERM) or Ctrl+C (SIGINT) ends the checker as its Exit does: a normal
// exit, not death by the signal.
TEST_F(CheckerProgram, TerminationSignalsEndItAsItsExitDoes) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const std::size_t before = Count(Log(), "The tray icon waits for the notification area");
    const pid_t checker = Start();
    ASSERT_TRUE(
        WaitFor([&] { return Count(Log(), "The tray icon waits for the notification area") > before; }, 15s))
        << Log();
    ASSERT_EQ(kill(checker, signal), 0);
    EXPECT_EQ(WaitExit(checker, 20s), 0);
  }
}

// A web service that takes the connection and never says a word: while a check waits on it, a
// termination signal or the installer's close event ends the checker within its bound, in a
// normal exit whose log names the check it left.
TEST_F(CheckerProgram, ItEndsWhileACheckWaitsOnAServerThatNeverAnswers) {
  const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 16), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  reg::OpenKey(reg::THive::LocalMachine, "Software\\ZTL\\Kestrun", reg::TAccess::ReadWrite, true)
      ->WriteString("WebServiceEndpoint",
                    "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
  std::vector<int> taken;
  const std::string lockFile = Home + "runtime/lyrabox/ZTLKestrunSingleInstanceApp.lock";
  const std::string oldNews = Home + "common/ZTL/Kestrun/OldNews.dat";
  // The signals in the order sent, or none for the close event. A closed terminal hangs up twice,
  // and a session that stops sends SIGTERM then SIGHUP: each is one request, not two.
  const std::vector<std::vector<int>> ways = {{SIGTERM},        {SIGINT},          {SIGHUP},
                                              {SIGHUP, SIGHUP}, {SIGTERM, SIGHUP}, {}};
  for (const std::vector<int>& requests : ways) {
    SCOPED_TRACE(::testing::PrintToString(requests));
    std::filesystem::remove(oldNews);
    const std::size_t before = Count(Log(), "Still waiting: checking for updates");
    const pid_t checker = Start();
    ASSERT_TRUE(WaitFor([&] { return Count(Log(), kWatching) > taken.size(); }, 15s)) << Log();
    // The check is under way once its connection arrives.
    TGlobalEvent("Global\\{9E8B8683-D595-42CE-A832-04C55BEB3DD3}").SetEvent();
    pollfd arrival{silent, POLLIN, 0};
    ASSERT_TRUE(WaitFor([&] { return poll(&arrival, 1, 0) == 1; }, 20s));
    taken.push_back(accept4(silent, nullptr, nullptr, SOCK_CLOEXEC));
    if (requests.empty()) TGlobalEvent("Global\\{AF467791-7FB5-4B7E-B34E-95A3EEBDD91D}").SetEvent();
    for (std::size_t i = 0; i < requests.size(); ++i) {
      // The next one once the first was taken: the checker marks its guard as ending.
      if (i > 0) {
        ASSERT_TRUE(WaitFor([&] { return ReadWhole(lockFile) == "ending\n"; }, 20s));
      }
      ASSERT_EQ(kill(checker, requests[i]), 0);
    }
    EXPECT_EQ(WaitExit(checker, 20s), 0) << "the waiting check kept the checker, or it ended at once";
    EXPECT_EQ(Count(Log(), "Still waiting: checking for updates"), before + 1) << Log();
    EXPECT_TRUE(std::filesystem::exists(oldNews)) << "the dismissed news were not kept";
    EXPECT_EQ(ReadWhole(lockFile), "") << "the ending mark outlived the checker";
  }
  for (const int connection : taken) close(connection);
  close(silent);
}

// A system without a usable HTTPS library: every check fails with a log entry that names it, and
// the checker runs on and closes as usual.
TEST_F(CheckerProgram, WithoutTheHttpsLibraryChecksFailAndTheProgramRunsOn) {
  std::filesystem::create_directories(Home + "lib");
  std::ofstream(Home + "lib/libcurl.so.4") << "this is not a shared library, only a file with its name\n";
  setenv("LD_LIBRARY_PATH", (Home + "lib").c_str(), 1);
  const pid_t checker = Start();
  unsetenv("LD_LIBRARY_PATH");
  ASSERT_TRUE(WaitFor([&] { return Count(Log(), kWatching) == 1; }, 15s)) << Log();

  const std::string failure = "The HTTPS library libcurl.so.4 could not be loaded: ";
  TGlobalEvent checkNow("Global\\{9E8B8683-D595-42CE-A832-04C55BEB3DD3}");
  // A Check Now while a check runs is left out, so the second is asked for once the first has
  // ended. The news request and the product's update check each name the library.
  checkNow.SetEvent();
  ASSERT_TRUE(WaitFor([&] { return Count(Log(), kCheckAskedForEnded) == 1; }, 20s)) << Log();
  const std::size_t perCheck = Count(Log(), failure);
  EXPECT_GE(perCheck, 2u) << Log();
  EXPECT_EQ(waitpid(checker, nullptr, WNOHANG), 0);
  checkNow.SetEvent();
  ASSERT_TRUE(WaitFor([&] { return Count(Log(), kCheckAskedForEnded) == 2; }, 20s)) << Log();
  EXPECT_EQ(Count(Log(), failure), 2 * perCheck) << Log();
  EXPECT_TRUE(Peer.Requests().find("ztlservice2") == std::string::npos) << "nothing reached the service";

  TGlobalEvent("Global\\{AF467791-7FB5-4B7E-B34E-95A3EEBDD91D}").SetEvent();
  EXPECT_EQ(WaitExit(checker, 20s), 0);
}

TEST_F(CheckerProgram, TrayIconAppearsWhenTheNotificationAreaStartsLater) {
  if (std::system("command -v Xvfb >/dev/null && command -v trayer >/dev/null") != 0) {
    GTEST_SKIP() << "Xvfb and trayer are needed";
  }
  TVirtualDisplay server;
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  const std::string oldPlatform = getenv("QT_QPA_PLATFORM") ? getenv("QT_QPA_PLATFORM") : "";
  setenv("DISPLAY", server.Display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("LSAN_OPTIONS", "suppressions=" LY_CHECKER_XCB_LEAKS, 1);
  const pid_t checker = Start();
  setenv("QT_QPA_PLATFORM", oldPlatform.c_str(), 1);
  unsetenv("LSAN_OPTIONS");
  ASSERT_TRUE(
      WaitFor([&] { return Log().find("waits for the notification area") != std::string::npos; }, 15s))
      << Log();
  // The notification area comes after the checker found none; its retry adds the icon. The
  // tray takes its selection a while after it starts (long on a busy machine), and the checker
  // looks again within 5 s of that.
  TChild tray({"trayer", "--edge", "bottom"});
  ASSERT_TRUE(WaitFor([&] { return NotificationAreaRuns(server.Display()); }, 60s)) << "trayer took no tray";
  EXPECT_TRUE(WaitFor([&] { return Log().find("The tray icon is added") != std::string::npos; }, 30s))
      << Log();
  ASSERT_TRUE(WaitFor([&] { return Count(Log(), kWatching) == 1; }, 15s)) << Log();
  TGlobalEvent("Global\\{AF467791-7FB5-4B7E-B34E-95A3EEBDD91D}").SetEvent();
  EXPECT_EQ(WaitExit(checker, 20s), 0);
  unsetenv("DISPLAY");
}

}  // namespace
