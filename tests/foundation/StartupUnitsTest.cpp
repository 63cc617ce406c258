/*
 * Tests the start-up helpers: the single-instance guard, building and appending extra search-path
 * folders, and named global events with their watcher thread. The fixture points LY_RUNTIME_DIR
 * and LY_GLOBAL_EVENT_DIR at subfolders of a new temp folder, so named objects from one test never
 * meet those of another. The watcher tests wait with MainThread::WaitUntil and expect callbacks to
 * run on the test's own thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include "foundation/EnvironmentManagement.h"
#include "foundation/GlobalEvent.h"
#include "foundation/SingleInstance.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"

using namespace std::chrono_literals;

namespace {

// Named objects of these tests live in folders of their own.
class StartupUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = platform::Temp::CreateTempFolder("startup");
    setenv("LY_RUNTIME_DIR", (root + "run").c_str(), 1);
    setenv("LY_GLOBAL_EVENT_DIR", (root + "events").c_str(), 1);
  }
};

const std::string kEvent = "{476C4866-C377-4BA8-BA19-892BA01FF796}";

}  // namespace

TEST_F(StartupUnits, SingleInstanceRefusesSecondCopyUntilFirstEnds) {
  // Held by pointer so it can be destroyed partway through; giving both guards the same name is
  // what makes them compete.
  auto first = std::make_unique<TSingleInstanceApp>("LyraboxSingleInstanceApp");
  TSingleInstanceApp second("LyraboxSingleInstanceApp");
  EXPECT_TRUE(first->OkToRun());
  EXPECT_FALSE(second.OkToRun());
  first.reset();
  // The second guard asks again once the first is gone and now succeeds, so OkToRun checks afresh
  // instead of keeping its first answer.
  EXPECT_TRUE(second.OkToRun());
}

TEST_F(StartupUnits, AppleSupportFolders) {
  struct Case {
    std::string quicktime, common, commonX86;
    std::vector<std::string> expected;
  };
  // Each support root yields these four folders; both, below, adds the same four under "/b".
  const std::vector<std::string> underA = {"/a/Apple/Apple Application Support",
                                           "/a/Apple/Mobile Device Support",
                                           "/a/Apple/Mobile Device Support/bin", "/a/Apple/CoreFP"};
  std::vector<std::string> both = underA;
  // p.substr(2) drops "/a" but keeps the slash after it, so "/a/Apple/CoreFP" becomes
  // "/b/Apple/CoreFP".
  for (const auto& p : underA) both.push_back("/b" + p.substr(2));
  std::vector<std::string> withQt = {"/qt/QTSystem"};
  withQt.insert(withQt.end(), underA.begin(), underA.end());
  // A root with or without a trailing slash gives the same folders, and a second root that differs
  // from the first only in letter case adds nothing. When the first argument is set, its own
  // folder comes first.
  const Case cases[] = {
      {"", "", "", {}},
      {"", "/a/", "", underA},
      {"", "", "/a", underA},
      {"", "/a/", "/b/", both},
      {"",
       "/x/Common/",
       "/X/COMMON",
       {"/x/Common/Apple/Apple Application Support", "/x/Common/Apple/Mobile Device Support",
        "/x/Common/Apple/Mobile Device Support/bin", "/x/Common/Apple/CoreFP"}},
      {"/qt", "/a", "", withQt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TEnvironmentManagement::AppleSoftwareSupportPaths(c.quicktime, c.common, c.commonX86),
              c.expected)
        << c.common << " | " << c.commonX86;
}

TEST_F(StartupUnits, PathAdditionsAppendWithOneDelimiterEach) {
  const char* saved = std::getenv("PATH");
  const std::string original = saved ? saved : "";
  setenv("PATH", "/usr/bin", 1);
  // Each folder is appended after a colon, and the original entries stay first.
  TEnvironmentManagement::AddToPathEnvironmentVar(std::vector<std::string>{"/a/one", "/a/two"});
  EXPECT_STREQ(std::getenv("PATH"), "/usr/bin:/a/one:/a/two");
  // An empty list leaves PATH untouched, with no stray colon.
  TEnvironmentManagement::AddToPathEnvironmentVar(std::vector<std::string>{});
  EXPECT_STREQ(std::getenv("PATH"), "/usr/bin:/a/one:/a/two");
  // An empty entry would put the current folder on the search path.
  setenv("PATH", "", 1);
  TEnvironmentManagement::AddToPathEnvironmentVar("/only");
  EXPECT_STREQ(std::getenv("PATH"), "/only");
  // This system has no common program files folders and no QuickTime: nothing is added.
  setenv("PATH", "/usr/bin", 1);
  TEnvironmentManagement::AddAppleSoftwareSupportPaths();
  EXPECT_STREQ(std::getenv("PATH"), "/usr/bin");
  // Restored so that later tests and child processes see the original PATH.
  setenv("PATH", original.c_str(), 1);
}

TEST_F(StartupUnits, CallbackWatcherRunsCallbackOnMainThreadForEachSignal) {
  std::atomic<int> calls{0};
  std::thread::id ranOn;
  // optional lets the watcher be destroyed at a chosen point, so the final count is read only
  // after its thread has ended.
  std::optional<TGlobalEventWatcher> watcher;
  watcher.emplace(kEvent, TEventCallback([&](void*) {
                    ranOn = std::this_thread::get_id();
                    ++calls;
                  }));
  // Signals are sent only once the watcher reports it is listening; on a timeout, LastError says
  // why.
  ASSERT_TRUE(watcher->WaitUntilWatching(5s)) << watcher->LastError();
  TGlobalEvent signaller(kEvent);
  signaller.SetEvent();
  EXPECT_TRUE(platform::MainThread::WaitUntil([&] { return calls.load() == 1; }, 5000ms));
  // The callback ran on the test's own thread, not on the watcher's thread.
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  signaller.SetEvent();
  // A second signal brings a second call, so the watcher keeps listening after each callback.
  EXPECT_TRUE(platform::MainThread::WaitUntil([&] { return calls.load() == 2; }, 5000ms));
  watcher->Terminate();
  signaller.SetEvent();  // after Terminate: no effect
  // Its thread has ended once the watcher is gone; a callback it made would have run by then.
  watcher.reset();
  EXPECT_EQ(calls.load(), 2);
}

// The installer signals the bare identifier, programs may watch "Global\" + identifier: every
// pairing reaches the same event; another name does not.
TEST_F(StartupUnits, NamesWithAndWithoutGlobalPrefixReachTheSameEvent) {
  const std::string prefixed = "Global\\" + kEvent;
  // Only one "Global\" prefix is stripped: a doubled prefix names a different event, and so does a
  // different identifier.
  const struct {
    std::string Watched, Signalled;
    bool Reaches;
  } cases[] = {
      {kEvent, kEvent, true},
      {kEvent, prefixed, true},
      {prefixed, kEvent, true},
      {prefixed, prefixed, true},
      {prefixed, "Global\\" + prefixed, false},
      {kEvent, "{9E8B8683-D595-42CE-A832-04C55BEB3DD3}", false},
  };
  for (const auto& c : cases) {
    // A signal sets the event at once, for every watcher of its name: the watched event tells
    // straight away whether it was reached.
    TGlobalEvent watched(c.Watched);
    // Watching starts before the signal, so IsSignalled reflects only this case's SetEvent;
    // ResetEvent then clears the event before the next case.
    watched.Handle().StartWatching();
    TGlobalEvent(c.Signalled).SetEvent();
    EXPECT_EQ(watched.Handle().IsSignalled(), c.Reaches) << c.Watched << " signalled as " << c.Signalled;
    watched.ResetEvent();
  }
  // And a watcher's thread hears the signal under either name.
  std::atomic<int> calls{0};
  // Watches the prefixed name but is signalled under the bare one.
  TGlobalEventWatcher watcher("Global\\" + kEvent, TEventCallback([&](void*) { ++calls; }));
  ASSERT_TRUE(watcher.WaitUntilWatching(5s)) << watcher.LastError();
  TGlobalEvent(kEvent).SetEvent();
  EXPECT_TRUE(platform::MainThread::WaitUntil([&] { return calls.load() > 0; }, 5000ms));
}

TEST_F(StartupUnits, WatcherTerminatedAtOnceEndsWithoutSignal) {
  // Terminate right after construction must not wait for a signal: the whole block, destructor
  // included, has to finish within two seconds.
  const auto start = std::chrono::steady_clock::now();
  {
    TGlobalEventWatcher watcher(kEvent, TEventCallback([](void*) {}));
    watcher.Terminate();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(StartupUnits, CloseAndExitFormPostsCloseThenExitsWithZero) {
  // ExitProcess is a replaceable hook, so the test records the exit code instead of ending its own
  // process, and puts the hook back afterwards.
  auto savedExit = TGlobalEventWatcher::ExitProcess;
  std::atomic<int> exitCode{-1};
  std::atomic<bool> closePosted{false}, postedBeforeExit{false};
  TGlobalEventWatcher::ExitProcess = [&](int code) {
    postedBeforeExit = closePosted.load();
    exitCode = code;
  };
  {
    // With a TNotifyWindow, a signal is expected to post close first and then call ExitProcess
    // with 0; postedBeforeExit captures that order.
    TGlobalEventWatcher watcher(kEvent, TNotifyWindow{[&] { closePosted = true; }});
    ASSERT_TRUE(watcher.WaitUntilWatching(5s)) << watcher.LastError();
    TGlobalEvent(kEvent).SetEvent();
    EXPECT_TRUE(platform::MainThread::WaitUntil([&] { return exitCode.load() != -1; }, 5000ms));
  }
  TGlobalEventWatcher::ExitProcess = savedExit;
  EXPECT_EQ(exitCode.load(), 0);
  EXPECT_TRUE(postedBeforeExit.load());
}
