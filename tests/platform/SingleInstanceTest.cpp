#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "platform/SingleInstance.h"
#include "platform/TempFiles.h"

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Instance::TSingleInstanceLock;

namespace {

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    fFolder = Temp::CreateTempFolder("run") + "runtime";
    setenv("LY_RUNTIME_DIR", fFolder.c_str(), 1);
  }
  void TearDown() override { unsetenv("LY_RUNTIME_DIR"); }

  // Starts a process that takes the lock; its answer ("held" / "refused").
  std::string HoldInHelper(const std::string& AName, Processes::TChildProcess& AChild, bool AEnding = false) {
    const std::string ready = Temp::CreateTempFolder("ready") + "answer";
    AChild = Processes::Spawn(LY_PLATFORM_TEST_HELPER,
                              {LY_PLATFORM_TEST_HELPER, AEnding ? "hold-ending" : "hold", AName, ready});
    EXPECT_TRUE(MainThread::WaitUntil([&] { return fs::exists(ready); }, 20000ms));
    std::ifstream in(ready);
    std::string answer;
    in >> answer;
    return answer;
  }

  std::string fFolder;
};

}  // namespace

TEST_F(SingleInstance, SecondGuardIsRefusedWhileTheFirstLives) {
  auto first = std::make_unique<TSingleInstanceLock>("LyraboxSingleInstanceApp");
  TSingleInstanceLock second("LyraboxSingleInstanceApp");
  TSingleInstanceLock other("ZTLKestrunSingleInstanceApp");
  EXPECT_TRUE(first->TryAcquire());
  EXPECT_TRUE(first->TryAcquire());  // asking again keeps it
  EXPECT_FALSE(second.TryAcquire());
  EXPECT_TRUE(other.TryAcquire());
  first.reset();
  EXPECT_TRUE(second.TryAcquire());
  EXPECT_TRUE(second.IsHeld());
}

TEST_F(SingleInstance, HeldByAnotherProcessUntilThatProcessIsKilled) {
  Processes::TChildProcess holder;
  ASSERT_EQ(HoldInHelper("LyraboxSingleInstanceApp", holder), "held");
  TSingleInstanceLock mine("LyraboxSingleInstanceApp");
  EXPECT_FALSE(mine.TryAcquire());
  ASSERT_EQ(holder.Terminate(), 0);  // a crash: no clean-up runs
  ASSERT_TRUE(holder.Wait(20s));
  EXPECT_TRUE(mine.TryAcquire());

  Processes::TChildProcess second;
  EXPECT_EQ(HoldInHelper("LyraboxSingleInstanceApp", second), "refused");
  EXPECT_TRUE(second.Wait(20s));
}

TEST_F(SingleInstance, ChildrenDoNotInheritTheLock) {
  auto first = std::make_unique<TSingleInstanceLock>("LyraboxSingleInstanceApp");
  ASSERT_TRUE(first->TryAcquire());
  auto child = Processes::Spawn("sleep", {"sleep", "30"});
  first.reset();
  TSingleInstanceLock next("LyraboxSingleInstanceApp");
  EXPECT_TRUE(next.TryAcquire());  // the running child does not keep it
  child.Terminate();
  child.Wait(20s);
}

TEST_F(SingleInstance, LockFileStaysInThePrivateFolder) {
  TSingleInstanceLock lock("../../Global\\odd/name");
  EXPECT_EQ(fs::path(lock.LockFile()).parent_path(), fs::path(fFolder));
  EXPECT_EQ(fs::path(lock.LockFile()).filename(), "%2E.%2F..%2FGlobal%5Codd%2Fname.lock");
  EXPECT_EQ(Instance::GetRuntimeFolder(), fFolder + "/");
  struct stat st {};
  ASSERT_EQ(stat(fFolder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A runtime folder that is a link is not used.
  const std::string link = Temp::CreateTempFolder("run") + "link";
  fs::create_directory_symlink(fFolder, link);
  setenv("LY_RUNTIME_DIR", link.c_str(), 1);
  EXPECT_THROW(TSingleInstanceLock("x"), std::system_error);
}

// A start while the running copy is ending waits for it to be gone and then runs; a start while
// it runs on gives way at once, as before.
TEST_F(SingleInstance, AStartWaitsForACopyThatIsEndingAndGivesWayToOneThatRuns) {
  Processes::TChildProcess running;
  ASSERT_EQ(HoldInHelper("LyraboxSingleInstanceApp", running), "held");
  TSingleInstanceLock mine("LyraboxSingleInstanceApp");
  EXPECT_FALSE(mine.HolderIsEnding());
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(mine.AcquireAfterEndingHolder(20s));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s) << "waited for a copy that runs on";
  ASSERT_EQ(running.Terminate(), 0);
  ASSERT_TRUE(running.Wait(20s));

  Processes::TChildProcess ending;
  ASSERT_EQ(HoldInHelper("LyraboxSingleInstanceApp", ending, true), "held");
  EXPECT_TRUE(mine.HolderIsEnding());
  std::atomic<bool> returned{false};
  bool acquired = false;
  std::thread start([&] {
    acquired = mine.AcquireAfterEndingHolder(60s);
    returned = true;
  });
  EXPECT_FALSE(returned.load()) << "did not wait for the ending copy";
  ASSERT_EQ(ending.Terminate(), 0);  // the ending copy is gone
  ASSERT_TRUE(ending.Wait(20s));
  start.join();
  EXPECT_TRUE(acquired);
  EXPECT_TRUE(mine.IsHeld());
  // The mark went with the copy that made it: the next start gives way to this one.
  TSingleInstanceLock next("LyraboxSingleInstanceApp");
  EXPECT_FALSE(next.HolderIsEnding());
  EXPECT_FALSE(next.AcquireAfterEndingHolder(20s));
}

// No "ending" outlives its holder: the guard takes the mark away when it is destroyed, and a
// holder that takes it away just before it is gone (an end cut short) does not turn away the start
// that waits for it.
TEST_F(SingleInstance, TheEndingMarkGoesWithItsHolder) {
  const auto fileText = [](const std::string& APath) {
    std::ifstream in(APath);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  std::string lockFile;
  {
    TSingleInstanceLock holder("LyraboxSingleInstanceApp");
    ASSERT_TRUE(holder.TryAcquire());
    holder.MarkEnding();
    lockFile = holder.LockFile();
    EXPECT_EQ(fileText(lockFile), "ending\n");
  }
  EXPECT_EQ(fileText(lockFile), "");

  auto holder = std::make_unique<TSingleInstanceLock>("LyraboxSingleInstanceApp");
  ASSERT_TRUE(holder->TryAcquire());
  holder->MarkEnding();
  TSingleInstanceLock start("LyraboxSingleInstanceApp");
  // The holder's last moment: the mark is gone while the lock is still held.
  holder->ClearEndingMark();
  std::thread gone([&] { holder.reset(); });
  EXPECT_TRUE(start.AcquireAfterEndingHolder(20s)) << "a start was turned away by a holder that was going";
  gone.join();
}
