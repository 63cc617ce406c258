/*
 * Checks named events that work across processes and are kept as flag files in a per-user folder
 * under a shared folder, which each test moves to a fresh temp location through
 * LY_GLOBAL_EVENT_DIR. A signal comes either from a second TNamedGlobalEvent in this process or
 * from a helper program started by SignalFromHelper. A watcher must call StartWatching before a
 * signal counts. Wait then reports Signalled, TimedOut or Stopped against a TStopEvent. Further
 * tests check how names map to file names, the folder modes and owners, and how signals fan out to
 * other users' folders when run as root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/GlobalEvents.h"
#include "platform/Processes.h"
#include "platform/TempFiles.h"
#include "support/ThreadProbe.h"

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Events::TNamedGlobalEvent;
using Events::TStopEvent;
using Events::TWaitResult;

namespace {

// A fixed event name, passed to the helper as a plain argument so both processes reach the same
// event.
constexpr char kCloseEvent[] = "{476C4866-C377-4BA8-BA19-892BA01FF796}";

// Every test gets a shared event folder of its own.
class GlobalEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // CreateTempFolder's result ends in a separator, so fBase names a folder inside it that does
    // not exist yet; constructing the first event makes it.
    fBase = Temp::CreateTempFolder("events") + "shared";
    // Overwrites any value already set, so events in this test never touch a real shared folder.
    setenv("LY_GLOBAL_EVENT_DIR", fBase.c_str(), 1);
  }
  void TearDown() override { unsetenv("LY_GLOBAL_EVENT_DIR"); }

  // Signals AName from a process of its own; its exit code.
  static int SignalFromHelper(const std::vector<std::string>& AArgs) {
    // argv[0] is the helper's own path; the helper reads its command from the arguments that
    // follow.
    std::vector<std::string> argv{LY_PLATFORM_TEST_HELPER};
    argv.insert(argv.end(), AArgs.begin(), AArgs.end());
    auto child = Processes::Spawn(LY_PLATFORM_TEST_HELPER, argv);
    EXPECT_TRUE(child.Wait(20s));
    return child.ExitCode();
  }

  std::string fBase;
};

}  // namespace

// The waiter blocks in Wait while another process signals; result keeps TimedOut unless the waiter
// writes it.
TEST_F(GlobalEvents, SignalFromAnotherProcessWakesWaiter) {
  TNamedGlobalEvent event(std::string("Global\\") + kCloseEvent);
  event.StartWatching();
  TStopEvent stop;
  TWaitResult result = TWaitResult::TimedOut;
  std::thread waiter([&] { result = event.Wait(stop, 30s); });
  // The installer names the event without the "Global\" prefix; both reach the same event.
  EXPECT_EQ(SignalFromHelper({"signal", kCloseEvent}), 0);
  // Joining before reading result orders the waiter's write before the check.
  waiter.join();
  EXPECT_EQ(result, TWaitResult::Signalled);
}

// A signal that lands before StartWatching is visible to IsSignalled, but the test expects Wait
// not to report it.
TEST_F(GlobalEvents, SignalSentWhileNobodyWatchesIsNotSeenLater) {
  ASSERT_EQ(SignalFromHelper({"signal", kCloseEvent}), 0);
  TNamedGlobalEvent event(kCloseEvent);
  EXPECT_TRUE(event.IsSignalled());  // the signal did land...
  event.StartWatching();             // ...but a watcher starting now does not count it
  TStopEvent stop;
  EXPECT_EQ(event.Wait(stop, 300ms), TWaitResult::TimedOut);
  // A signal while watching does count.
  EXPECT_EQ(SignalFromHelper({"signal", kCloseEvent}), 0);
  EXPECT_EQ(event.Wait(stop, 20s), TWaitResult::Signalled);
}

// Two signals before a wait merge into one, and the event stays set until Reset; a 0ms Wait only
// polls.
TEST_F(GlobalEvents, ManualResetAndSignalsBeforeResetCoalesce) {
  TNamedGlobalEvent watcher(kCloseEvent);
  TNamedGlobalEvent signaller(kCloseEvent);
  watcher.StartWatching();
  TStopEvent stop;
  signaller.Signal();
  signaller.Signal();
  EXPECT_EQ(watcher.Wait(stop, 0ms), TWaitResult::Signalled);
  EXPECT_EQ(watcher.Wait(stop, 0ms), TWaitResult::Signalled);  // stays set until reset
  watcher.Reset();
  // Both signals were one: nothing is left over after the reset.
  EXPECT_EQ(watcher.Wait(stop, 300ms), TWaitResult::TimedOut);
  signaller.Signal();
  EXPECT_EQ(watcher.Wait(stop, 20s), TWaitResult::Signalled);
}

// While blocked, a stop signal ends Wait with Stopped; when both the stop and the event are set,
// Stopped wins.
TEST_F(GlobalEvents, StopEventEndsWaitAtOnceAndWinsOverSignal) {
  TNamedGlobalEvent event(kCloseEvent);
  TStopEvent stop;
  TWaitResult result = TWaitResult::Signalled;
  std::atomic<pid_t> waiterId{0};
  std::thread waiter([&] {
    waiterId = thread_probe::CurrentThreadId();
    result = event.Wait(stop, 30s);
  });
  // Stopped while it blocks in its wait.
  while (waiterId == 0) std::this_thread::yield();
  // The stop is sent only once the waiter is inside its wait, so it ends a wait already under way
  // and not one not yet begun.
  EXPECT_TRUE(thread_probe::WaitUntilBlocked(waiterId));
  stop.Signal();
  waiter.join();
  EXPECT_EQ(result, TWaitResult::Stopped);

  TNamedGlobalEvent signaller(kCloseEvent);
  signaller.Signal();
  EXPECT_EQ(event.Wait(stop, 0ms), TWaitResult::Stopped);
  // Once the stop is cleared, the earlier signal is still reported, so returning Stopped did not
  // use it up.
  stop.Reset();
  EXPECT_FALSE(stop.IsSignalled());
  EXPECT_EQ(event.Wait(stop, 0ms), TWaitResult::Signalled);
}

// One leading "Global\" is dropped, a leading dot and every '/', '\' or space is percent-escaped,
// so each name becomes one file in the user folder. For example, "../../escape" becomes
// "%2E.%2F..%2Fescape", and "Global\Global\x" keeps its second prefix as "Global%5Cx".
TEST_F(GlobalEvents, NamesStayInsideThePrivateUserFolder) {
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"Global\\{476C4866-C377-4BA8-BA19-892BA01FF796}", "{476C4866-C377-4BA8-BA19-892BA01FF796}"},
      {"../../escape", "%2E.%2F..%2Fescape"},
      {"..", "%2E."},
      {"a/b c", "a%2Fb%20c"},
      {"Global\\Global\\x", "Global%5Cx"},
  };
  for (const auto& c : cases) {
    TNamedGlobalEvent event(c.name);
    EXPECT_EQ(event.FlagFileName(), c.file) << c.name;
    event.Signal();
    EXPECT_TRUE(fs::is_regular_file(event.UserFolder() + c.file)) << c.name;
  }
  // Nothing landed beside the user's folder, and nothing outside the shared folder.
  const std::string userFolder = fBase + "/" + std::to_string(geteuid());
  // The shared folder holds only this user's folder, named by effective uid.
  EXPECT_EQ(std::distance(fs::directory_iterator(fBase), fs::directory_iterator()), 1);
  // One flag file per case: five names give five distinct files.
  EXPECT_EQ(std::distance(fs::directory_iterator(userFolder), fs::directory_iterator()),
            static_cast<long>(std::size(cases)));
  // The temp folder holds only the shared folder, so nothing escaped upward.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(fBase).parent_path()), fs::directory_iterator()),
            1);

  struct stat st {};
  ASSERT_EQ(stat(userFolder.c_str(), &st), 0);
  // The user folder is private to its owner.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  ASSERT_EQ(stat(fBase.c_str(), &st), 0);
  // World-writable with the sticky bit: each user can add a folder there, but none can remove
  // another's.
  EXPECT_EQ(st.st_mode & 07777, 01777u);

  // An empty name, and a name that is nothing but the prefix, are rejected.
  EXPECT_THROW(TNamedGlobalEvent(""), std::invalid_argument);
  EXPECT_THROW(TNamedGlobalEvent("Global\\"), std::invalid_argument);
}

// After its folder is deleted under it, the watcher still reports a later signal from another
// process.
TEST_F(GlobalEvents, WatcherSurvivesItsFolderBeingRemoved) {
  TNamedGlobalEvent watcher(kCloseEvent);
  watcher.StartWatching();
  fs::remove_all(watcher.UserFolder());  // say, a temp cleaner
  TStopEvent stop;
  EXPECT_EQ(watcher.Wait(stop, 100ms), TWaitResult::TimedOut);
  EXPECT_EQ(SignalFromHelper({"signal", kCloseEvent}), 0);
  EXPECT_EQ(watcher.Wait(stop, 20s), TWaitResult::Signalled);
}

// As root, Signal also writes into folders named for a numeric uid and owned by that uid. It skips
// a folder owned by someone else, a symlink and a non-numeric name.
TEST_F(GlobalEvents, RootReachesEveryUsersFolderButNothingElse) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TNamedGlobalEvent event(kCloseEvent);  // makes the shared folder
  const std::string outside = Temp::CreateTempFolder("outside");
  fs::create_directory(fBase + "/4321");
  ASSERT_EQ(chown((fBase + "/4321").c_str(), 4321, 4321), 0);
  fs::create_directory(fBase + "/4322");                   // named for a user it does not belong to
  fs::create_directory_symlink(outside, fBase + "/4323");  // planted link
  fs::create_directory(fBase + "/not-a-user");

  event.Signal();
  EXPECT_TRUE(fs::exists(event.UserFolder() + kCloseEvent));
  EXPECT_TRUE(fs::exists(fBase + "/4321/" + kCloseEvent));
  EXPECT_FALSE(fs::exists(fBase + "/4322/" + kCloseEvent));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_empty(fBase + "/not-a-user"));
}

// As root, the helper signals as uid 65534; the test expects the flag only in that user's folder
// and not in ours.
TEST_F(GlobalEvents, AnotherUserCannotSignalUs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Somewhere another user can reach, unlike our private temp folder.
  char pattern[] = "/tmp/ly-events-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  // Lets the other user pass through the new folder to reach the shared folder inside it.
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  // Replaces the SetUp folder for this test; TearDown still unsets the variable.
  setenv("LY_GLOBAL_EVENT_DIR", (root + "/shared").c_str(), 1);
  {
    // Scoped so the event is gone before its folders are removed.
    TNamedGlobalEvent event(kCloseEvent);
    event.StartWatching();
    EXPECT_EQ(SignalFromHelper({"signal-as", "65534", kCloseEvent}), 0);
    TStopEvent stop;
    EXPECT_EQ(event.Wait(stop, 300ms), TWaitResult::TimedOut);
    EXPECT_TRUE(fs::exists(root + "/shared/65534/" + kCloseEvent));  // it only signalled itself
  }
  fs::remove_all(root);
}
