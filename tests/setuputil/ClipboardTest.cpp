#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "ClipboardOwner.h"
#include "SetupLibrary.h"
#include "platform/Processes.h"
#include "platform/TempFiles.h"

// The clipboard under a virtual X server, with xclip owning the CLIPBOARD selection.

extern char** environ;

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// A virtual X server on a display number it picks itself and reports on a pipe once it accepts
// connections.
class TXvfb {
 public:
  TXvfb() {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    // -noreset: the server would otherwise restart, refusing connections meanwhile, each time its last
    // client leaves.
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-noreset", "-nolisten",
                          "tcp",  "-screen",    "0", "64x64x24", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&fPid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) fPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    std::string printed;
    char chunk[64];
    pollfd entry{ready[0], POLLIN, 0};
    while (fPid > 0 && printed.find('\n') == std::string::npos && poll(&entry, 1, 10000) == 1) {
      const ssize_t got = read(ready[0], chunk, sizeof chunk);
      if (got <= 0) break;
      printed.append(chunk, static_cast<std::size_t>(got));
    }
    close(ready[0]);
    if (printed.find('\n') != std::string::npos) fDisplay = ":" + printed.substr(0, printed.find('\n'));
  }
  ~TXvfb() {
    if (fPid > 0) {
      kill(fPid, SIGTERM);
      waitpid(fPid, nullptr, 0);
    }
  }
  bool Ready() const { return !fDisplay.empty(); }
  const std::string& Display() const { return fDisplay; }
  void Kill() {
    if (fPid > 0) {
      kill(fPid, SIGKILL);
      waitpid(fPid, nullptr, 0);
      fPid = -1;
    }
  }

 private:
  pid_t fPid = -1;
  std::string fDisplay;
};

class SetupClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fServer.Ready()) << "Xvfb could not be started";
    setenv("DISPLAY", fServer.Display().c_str(), 1);
  }
  void TearDown() override {
    if (fOwner.Valid() && !fOwner.HasEnded()) fOwner.Terminate();
    if (fOwner.Valid()) fOwner.Wait(5s);
    unsetenv("DISPLAY");
  }

  // xclip takes the clipboard with AText and keeps serving it until it is ended.
  void Own(const std::string& AText) {
    const std::string file = platform::Temp::CreateTempFolder("clip") + "text";
    std::ofstream(file, std::ios::binary) << AText;
    fOwner = platform::Processes::Spawn("xclip", {"xclip", "-selection", "clipboard", "-quiet", file});
    const auto deadline = TClock::now() + 10s;
    while (!HasClipboardOwner(fServer.Display()) && TClock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(HasClipboardOwner(fServer.Display())) << "xclip did not take the clipboard";
  }

  // GetClipboardText into a buffer of AFill bytes; the text read (up to the zero byte) and the
  // length after the call.
  std::pair<std::string, int32_t> Read(int32_t ALength, std::size_t ABufferSize = 64) {
    std::string buffer(ABufferSize, '#');
    int32_t length = ALength;
    fLibrary.GetClipboardText(buffer.data(), &length);
    return {buffer, length};
  }

  TXvfb fServer;
  platform::Processes::TChildProcess fOwner;
  TSetupLibrary fLibrary{LY_ZTLSETUP_LIBRARY};
};

TEST_F(SetupClipboardTest, CopiesWholeCharactersUpToTheLengthAndTerminates) {
  // "Grüße" then "日本": 2-byte and 3-byte characters, 13 bytes in all.
  const std::string text =
      "Gr\xc3\xbc\xc3\x9f"
      "e \xe6\x97\xa5\xe6\x9c\xac";
  ASSERT_EQ(text.size(), 14u);
  Own(text);
  struct TCase {
    int32_t Length;
    std::string Expected;
  };
  const TCase cases[] = {
      {64, text},                // room for everything
      {15, text},                // exactly text and its zero byte
      {14, text.substr(0, 11)},  // "本" does not fit whole
      {12, text.substr(0, 11)},
      {11, text.substr(0, 8)},  // nor "日"
      {4, "Gr"},                // "ü" would be cut
      {5, "Gr\xc3\xbc"},
      {2, "G"},
      {1, ""},  // only the zero byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Length);
    const auto [buffer, length] = Read(c.Length);
    EXPECT_EQ(length, static_cast<int32_t>(c.Expected.size()));
    EXPECT_EQ(buffer.substr(0, c.Expected.size() + 1), c.Expected + std::string(1, '\0'));
    EXPECT_EQ(buffer.substr(c.Expected.size() + 1), std::string(63 - c.Expected.size(), '#'))
        << "written past the copied text";
  }
  for (int32_t length : {0, -1}) {
    SCOPED_TRACE(length);
    const auto [buffer, after] = Read(length);
    EXPECT_EQ(after, length);
    EXPECT_EQ(buffer, std::string(64, '#'));
  }
  fLibrary.GetClipboardText(nullptr, nullptr);  // nothing to write into: nothing happens
}

TEST_F(SetupClipboardTest, ReadsALargeText) {
  std::string text;
  while (text.size() < 5'000'000) text += "line " + std::to_string(text.size()) + " \xc3\xa9\n";
  Own(text);
  std::string buffer(text.size() + 1, '#');
  int32_t length = static_cast<int32_t>(buffer.size());
  fLibrary.GetClipboardText(buffer.data(), &length);
  ASSERT_EQ(length, static_cast<int32_t>(text.size()));
  EXPECT_TRUE(buffer.compare(0, text.size(), text) == 0);
}

TEST_F(SetupClipboardTest, WithoutTextTheBufferAndLengthStayAsTheyWere) {
  {
    SCOPED_TRACE("a display whose clipboard has no owner");
    const auto [buffer, length] = Read(64);
    EXPECT_EQ(length, 64);
    EXPECT_EQ(buffer, std::string(64, '#'));
  }
  for (const char* display : {static_cast<const char*>(nullptr), ":4711"}) {
    SCOPED_TRACE(display ? display : "no DISPLAY");
    Own("text");
    if (display)
      setenv("DISPLAY", display, 1);
    else
      unsetenv("DISPLAY");
    const auto start = TClock::now();
    const auto [buffer, length] = Read(64);
    EXPECT_EQ(length, 64);
    EXPECT_EQ(buffer, std::string(64, '#'));
    EXPECT_LT(TClock::now() - start, 2s);
    setenv("DISPLAY", fServer.Display().c_str(), 1);
    fOwner.Terminate();
    fOwner.Wait(5s);
  }
}

TEST_F(SetupClipboardTest, AnOwnerThatDoesNotAnswerInTimeLeavesThemAlone) {
  TSilentClipboardOwner owner(fServer.Display());
  ASSERT_TRUE(owner.Owns());
  const auto start = TClock::now();
  const auto [buffer, length] = Read(64);
  EXPECT_EQ(length, 64);
  EXPECT_EQ(buffer, std::string(64, '#'));
  EXPECT_GE(TClock::now() - start, 900ms);
  EXPECT_LT(TClock::now() - start, 3s);
}

TEST_F(SetupClipboardTest, AServerThatGoesAwayMidCallDoesNotEndACallerThatWantsToRunOn) {
  KeepRunningOnBrokenXConnections();
  TSilentClipboardOwner owner(fServer.Display());
  ASSERT_TRUE(owner.Owns());
  // Killed while the call waits for the owner's answer.
  bool asked = false;
  std::thread killer([&] {
    asked = owner.WaitForRequest(10000);
    fServer.Kill();
  });
  const auto [buffer, length] = Read(64);  // the connection's default exit handler would end us here
  killer.join();
  EXPECT_TRUE(asked);
  EXPECT_EQ(length, 64);
  EXPECT_EQ(buffer, std::string(64, '#'));
}

}  // namespace
