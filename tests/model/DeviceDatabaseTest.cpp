/*
 * Checks how a device database loads its content, synchronously or on a load thread, and what its
 * status, log and events show after success, failure, refusal, abort, clearing and freeing. Each
 * fixture builds a debug log, a load thread manager and a TTestDatabase whose factory makes
 * TTestLoader objects. All of them share the fixture's TLoadScript, whose atomics the test sets
 * and the load threads read and write. OnComplete and OnException record each event in fEvents and
 * note whether it ran on the main thread. WaitForLoads pumps main-thread calls until the manager
 * has taken every thread back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/BasicExceptions.h"
#include "model/LyDeviceDatabase.h"
#include "model/LyMusicDatabase.h"
#include "platform/Abort.h"
#include "platform/MainThread.h"
#include "support/CountingBackend.h"
#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"

using namespace std::chrono_literals;
namespace MainThread = platform::MainThread;

namespace {

// Picks how TTestLoader::Load ends once it has pushed 1: Succeed pushes 2 and returns, Fail and
// Refuse throw, Abort calls platform::Abort, and BlockUntilReleasedOrCancelled polls every 1 ms
// until Release is set or the progress reports a cancel.
enum class TBehaviour { Succeed, Fail, Refuse, Abort, BlockUntilReleasedOrCancelled };

class TTestDatabase;

// What the loaders of one test share with it.
struct TLoadScript {
  std::atomic<TBehaviour> Behaviour{TBehaviour::Succeed};
  std::atomic<bool> FactoryFails{false};
  // Counts only loaders the factory really made, so a test can show that a repeated Load or
  // LoadAsync on a loading or loaded database made none.
  std::atomic<int> LoadersMade{0};
  // Set as the loader starts, so the main thread can wait until a load is really running before it
  // clears or frees something.
  std::atomic<bool> Started{false};
  std::atomic<bool> Release{false};
  // Set only by the blocking loader when the progress reports a cancel, which proves that Clear,
  // freeing the database or freeing the manager reached the running load.
  std::atomic<bool> SawCancel{false};
  std::atomic<bool> ClearFromInside{false};
  // The database the loaders write into; MakeDatabase sets it, and a test that builds its own
  // database must set it again before loading.
  TTestDatabase* Database = nullptr;
};

// A music database, so a device can take it in its music slot; the tests watch fItems.
class TTestDatabase : public TLyMusicDatabase {
 public:
  using TLyMusicDatabase::TLyMusicDatabase;
  // Stops and waits for any running load before fItems goes away, since the loader writes into it
  // through a raw pointer.
  ~TTestDatabase() override { CancelAndWaitForLoad(); }

  // Filled by the loader without the database's lock, as the real loaders do.
  std::vector<int> fItems;

 protected:
  // Empties the test's vector as well, so after Clear the tests can check that fItems is empty.
  void ClearContent() override {
    fItems.clear();
    TLyMusicDatabase::ClearContent();
  }
};

class TTestLoader : public TLyDeviceLoader {
 public:
  explicit TTestLoader(TLoadScript& AScript) : fScript(AScript) {}
  // Always pushes 1 first, so a load that ends early leaves {1} and a full one leaves {1, 2}.
  void Load(const std::shared_ptr<ILyProgress>& AProgress) override {
    fScript.Started = true;
    fScript.Database->fItems.push_back(1);
    // The Succeed branch still pushes 2 after this Clear; the test expects the database not loaded
    // and empty once Load returns, so the clear must take effect when the load ends.
    if (fScript.ClearFromInside) fScript.Database->Clear();
    switch (fScript.Behaviour.load()) {
      case TBehaviour::Succeed:
        fScript.Database->fItems.push_back(2);
        return;
      case TBehaviour::Fail:
        throw std::runtime_error("database file is damaged");
      case TBehaviour::Refuse:
        throw EInputRefused("Manifest.plist", "Property list too large");
      case TBehaviour::Abort:
        // In the synchronous test this is expected to reach the caller as EAbort, with nothing
        // written to the exception log.
        platform::Abort();
      case TBehaviour::BlockUntilReleasedOrCancelled:
        while (!fScript.Release) {
          if (AProgress->Cancelled()) {
            fScript.SawCancel = true;
            // Ends the load by aborting, which the asynchronous tests expect to produce only the
            // completion event and no failure event.
            platform::Abort();
          }
          std::this_thread::sleep_for(1ms);
        }
        fScript.Database->fItems.push_back(2);
        return;
    }
  }

 private:
  // Refers to the fixture's script, so no loader may outlive the fixture.
  TLoadScript& fScript;
};

class TTestLoaderFactory : public TLyDeviceLoaderFactory {
 public:
  explicit TTestLoaderFactory(TLoadScript& AScript) : fScript(AScript) {}
  std::unique_ptr<TLyDeviceLoader> CreateLyDeviceLoader() override {
    // Throws before counting, so a failing factory leaves LoadersMade unchanged.
    if (fScript.FactoryFails) throw std::runtime_error("no reader for this device");
    ++fScript.LoadersMade;
    return std::make_unique<TTestLoader>(fScript);
  }

 private:
  TLoadScript& fScript;
};

// What the events saw, in order.
struct TEventLog {
  std::vector<std::string> Events;
  // The database status read inside each completion, or dsNotLoaded once the fixture no longer
  // holds the database.
  std::vector<TLyDatabaseStatus> StatusAtCompletion;
  // Starts true and is ANDed with every event, so one event off the main thread makes it false for
  // good.
  bool AllOnMainThread = true;
};

class DeviceDatabase : public ::testing::Test {
 protected:
  // The manager must exist before MakeDatabase, because the database keeps a pointer to it.
  void SetUp() override {
    fLog = std::make_shared<TRecordingDebugLog>();
    fManager = std::make_unique<TLyDeviceLoadThreadManager>(fLog);
    fDatabase = MakeDatabase();
  }
  void TearDown() override {
    // Lets a loader still blocked in a poll loop finish, then frees the database before the
    // manager it points at.
    fScript.Release = true;
    fDatabase.reset();
    fManager.reset();
  }

  std::unique_ptr<TTestDatabase> MakeDatabase() {
    auto database =
        std::make_unique<TTestDatabase>(fLog, fManager.get(), std::make_unique<TTestLoaderFactory>(fScript));
    fScript.Database = database.get();
    return database;
  }

  TLyDeviceLoaderEvent OnComplete() {
    return [this](void*) {
      fEvents.AllOnMainThread = fEvents.AllOnMainThread && MainThread::IsMainThread();
      fEvents.Events.push_back("complete");
      // The fixture's database, unless the test has freed it or handed it on.
      fEvents.StatusAtCompletion.push_back(fDatabase ? fDatabase->GetStatus() : dsNotLoaded);
    };
  }
  TLyDeviceLoaderExceptionEvent OnException() {
    return [this](void*, const std::exception& AException) {
      fEvents.AllOnMainThread = fEvents.AllOnMainThread && MainThread::IsMainThread();
      fEvents.Events.push_back(std::string("failure: ") + AException.what());
    };
  }

  // Pumps main-thread calls until every load thread is taken back.
  bool WaitForLoads() {
    // Returns false after 10 s, so ASSERT_TRUE fails the test instead of hanging on a load that
    // never ends.
    return MainThread::WaitUntil([this] { return fManager->RunningCount() == 0; }, 10000ms);
  }

  // Declared first so it is destroyed last, after anything that could still hold a reference to
  // it.
  TLoadScript fScript;
  std::shared_ptr<TRecordingDebugLog> fLog;
  std::unique_ptr<TLyDeviceLoadThreadManager> fManager;
  std::unique_ptr<TTestDatabase> fDatabase;
  TEventLog fEvents;
};

}  // namespace

TEST_F(DeviceDatabase, SynchronousLoadLoadsOnce) {
  fDatabase->Load(std::make_shared<TLyProgressPlacebo>());
  EXPECT_EQ(fDatabase->GetStatus(), dsLoaded);
  EXPECT_EQ(fDatabase->fItems, (std::vector<int>{1, 2}));
  // A second Load on a loaded database makes no loader, even with a null progress.
  fDatabase->Load(nullptr);
  EXPECT_EQ(fScript.LoadersMade, 1);
}

TEST_F(DeviceDatabase, SynchronousFailuresEndLoadedAndAreLoggedButAnAbortReachesTheCaller) {
  fScript.Behaviour = TBehaviour::Fail;
  // A loader exception is caught and logged, and the database still ends loaded with what the
  // loader had put in.
  EXPECT_NO_THROW(fDatabase->Load(nullptr));
  EXPECT_EQ(fDatabase->GetStatus(), dsLoaded);
  EXPECT_EQ(fDatabase->fItems, (std::vector<int>{1}));  // what the loader put in stays
  EXPECT_EQ(fLog->Exceptions(), (std::vector<std::string>{"database file is damaged"}));

  fDatabase->Clear();
  fScript.FactoryFails = true;
  EXPECT_NO_THROW(fDatabase->Load(nullptr));
  EXPECT_EQ(fDatabase->GetStatus(), dsLoaded);
  EXPECT_EQ(fLog->Exceptions().size(), 2u);

  fDatabase->Clear();
  fScript.FactoryFails = false;
  fScript.Behaviour = TBehaviour::Abort;
  // An abort is not logged: the exception count stays at the two failures above.
  EXPECT_THROW(fDatabase->Load(nullptr), EAbort);
  EXPECT_EQ(fDatabase->GetStatus(), dsLoaded);
  EXPECT_EQ(fLog->Exceptions().size(), 2u);
}

TEST_F(DeviceDatabase, AsynchronousLoadCompletesOnTheMainThreadAsLoaded) {
  fDatabase->LoadAsync(nullptr, OnComplete(), OnException());
  // The status leaves dsNotLoaded as soon as LoadAsync returns, before the thread has run.
  EXPECT_NE(fDatabase->GetStatus(), dsNotLoaded);
  // A second request while loading does nothing, and its events never run.
  int secondCalls = 0;
  fDatabase->LoadAsync(
      nullptr, [&](void*) { ++secondCalls; }, [&](void*, const std::exception&) { ++secondCalls; });
  // Nor does a synchronous one.
  fDatabase->Load(nullptr);
  ASSERT_TRUE(WaitForLoads());
  EXPECT_EQ(fEvents.Events, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(fEvents.StatusAtCompletion, (std::vector<TLyDatabaseStatus>{dsLoaded}));
  EXPECT_TRUE(fEvents.AllOnMainThread);
  EXPECT_EQ(secondCalls, 0);
  EXPECT_EQ(fScript.LoadersMade, 1);
  EXPECT_EQ(fDatabase->fItems, (std::vector<int>{1, 2}));
}

TEST_F(DeviceDatabase, LoadAsyncOnALoadedDatabaseCompletesAtOnce) {
  fDatabase->Load(nullptr);
  bool completed = false;
  // On a loaded database the completion runs inside LoadAsync itself, and no thread is started.
  fDatabase->LoadAsync(
      nullptr, [&](void*) { completed = true; }, nullptr);
  EXPECT_TRUE(completed);
  EXPECT_EQ(fManager->RunningCount(), 0);
  EXPECT_EQ(fScript.LoadersMade, 1);
}

TEST_F(DeviceDatabase, FailedAsynchronousLoadCompletesThenFails) {
  fScript.Behaviour = TBehaviour::Fail;
  fDatabase->LoadAsync(nullptr, OnComplete(), OnException());
  ASSERT_TRUE(WaitForLoads());
  // The completion comes first, then the failure event with the exception's message.
  EXPECT_EQ(fEvents.Events, (std::vector<std::string>{"complete", "failure: database file is damaged"}));
  EXPECT_EQ(fDatabase->GetStatus(), dsLoaded);
  EXPECT_TRUE(fEvents.AllOnMainThread);
  EXPECT_EQ(fLog->Exceptions(), (std::vector<std::string>{"database file is damaged"}));
}

// Input refused for what it holds is no fault of the program: one line in the log, no report, and
// the failure event still tells the window.
TEST_F(DeviceDatabase, RefusedInputIsLoggedAsSuchNotAsAFault) {
  const std::vector<std::string> refusal = {
      "Refused input: Manifest.plist could not be read: Property list too large"};
  fScript.Behaviour = TBehaviour::Refuse;
  fDatabase->Load(nullptr);
  EXPECT_EQ(fLog->Lines(), refusal);

  fDatabase->Clear();
  fDatabase->LoadAsync(nullptr, OnComplete(), OnException());
  ASSERT_TRUE(WaitForLoads());
  EXPECT_EQ(fEvents.Events,
            (std::vector<std::string>{"complete",
                                      "failure: Manifest.plist could not be read: Property list too large"}));
  // The asynchronous refusal adds the same single log line and puts nothing in the exception log.
  EXPECT_EQ(fLog->Lines(), (std::vector<std::string>{refusal[0], refusal[0]}));
  EXPECT_TRUE(fLog->Exceptions().empty());
}

TEST_F(DeviceDatabase, AbortedAsynchronousLoadOnlyCompletes) {
  fScript.Behaviour = TBehaviour::Abort;
  fDatabase->LoadAsync(nullptr, OnComplete(), OnException());
  ASSERT_TRUE(WaitForLoads());
  EXPECT_EQ(fEvents.Events, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(fDatabase->GetStatus(), dsLoaded);
  EXPECT_TRUE(fLog->Exceptions().empty());
}

TEST_F(DeviceDatabase, LoadWithoutEventsStillEndsLoaded) {
  fDatabase->LoadAsync(nullptr, nullptr, nullptr);
  ASSERT_TRUE(WaitForLoads());
  EXPECT_EQ(fDatabase->GetStatus(), dsLoaded);
}

TEST_F(DeviceDatabase, FactoryThatRaisesInLoadAsyncLeavesTheDatabaseFreeToLoadLater) {
  fScript.FactoryFails = true;
  // The factory's exception reaches the caller and the status stays dsNotLoaded, so the next
  // LoadAsync starts a fresh load.
  EXPECT_THROW(fDatabase->LoadAsync(nullptr, OnComplete(), OnException()), std::runtime_error);
  EXPECT_EQ(fDatabase->GetStatus(), dsNotLoaded);
  fScript.FactoryFails = false;
  fDatabase->LoadAsync(nullptr, OnComplete(), OnException());
  ASSERT_TRUE(WaitForLoads());
  EXPECT_EQ(fDatabase->GetStatus(), dsLoaded);
  EXPECT_EQ(fEvents.Events, (std::vector<std::string>{"complete"}));
}

TEST_F(DeviceDatabase, StatusDoesNotWaitForARunningSynchronousLoad) {
  fScript.Behaviour = TBehaviour::BlockUntilReleasedOrCancelled;
  // The synchronous load runs on a worker thread, so this thread is free to read the status while
  // the loader blocks.
  std::thread worker([this] { fDatabase->Load(nullptr); });
  ASSERT_TRUE(MainThread::WaitUntil([this] { return fScript.Started.load(); }, 10000ms));
  // Another thread reads the status while the load runs.
  EXPECT_EQ(fDatabase->GetStatus(), dsLoading);
  fScript.Release = true;
  worker.join();
  EXPECT_EQ(fDatabase->GetStatus(), dsLoaded);
}

TEST_F(DeviceDatabase, ClearOnALoadedDatabaseEmptiesItForTheNextLoad) {
  fDatabase->Load(nullptr);
  fDatabase->Clear();
  EXPECT_EQ(fDatabase->GetStatus(), dsNotLoaded);
  EXPECT_TRUE(fDatabase->fItems.empty());
  fDatabase->LoadAsync(nullptr, OnComplete(), nullptr);
  ASSERT_TRUE(WaitForLoads());
  EXPECT_EQ(fScript.LoadersMade, 2);
  EXPECT_EQ(fDatabase->fItems, (std::vector<int>{1, 2}));
}

TEST_F(DeviceDatabase, ClearDuringAnAsynchronousLoadStopsAndWaitsForIt) {
  fScript.Behaviour = TBehaviour::BlockUntilReleasedOrCancelled;
  fDatabase->LoadAsync(nullptr, OnComplete(), OnException());
  ASSERT_TRUE(MainThread::WaitUntil([this] { return fScript.Started.load(); }, 10000ms));
  // Clear cancels the blocked loader, which aborts, and waits for it; the completion that runs
  // meanwhile does not mark the database loaded.
  fDatabase->Clear();  // on the main thread: the completion runs while it waits
  EXPECT_TRUE(fScript.SawCancel);
  EXPECT_EQ(fDatabase->GetStatus(), dsNotLoaded);
  EXPECT_TRUE(fDatabase->fItems.empty());
  ASSERT_TRUE(WaitForLoads());
  EXPECT_EQ(fEvents.Events, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(fDatabase->GetStatus(), dsNotLoaded);

  fScript.Behaviour = TBehaviour::Succeed;
  fDatabase->LoadAsync(nullptr, nullptr, nullptr);
  ASSERT_TRUE(WaitForLoads());
  EXPECT_EQ(fDatabase->GetStatus(), dsLoaded);
  EXPECT_EQ(fDatabase->fItems, (std::vector<int>{1, 2}));
}

TEST_F(DeviceDatabase, ClearFromAnotherThreadWhileTheCompletionIsOnItsWay) {
  // The counting backend collects posted main-thread calls, so the completion stays queued until
  // WaitForLoads pumps it.
  TCountingBackend backend;
  TBackendScope scope(backend);
  fDatabase->LoadAsync(nullptr, OnComplete(), nullptr);
  // The loader ends, but the main thread does not pump: the completion waits in the queue.
  ASSERT_TRUE(backend.WaitForPosted(1, 10s));
  std::thread clearer([this] { fDatabase->Clear(); });
  clearer.join();
  EXPECT_EQ(fDatabase->GetStatus(), dsNotLoaded);
  ASSERT_TRUE(WaitForLoads());
  // The late completion does not mark the emptied database loaded.
  EXPECT_EQ(fEvents.Events, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(fDatabase->GetStatus(), dsNotLoaded);
  EXPECT_TRUE(fDatabase->fItems.empty());
}

TEST_F(DeviceDatabase, ClearFromInsideTheLoadEmptiesTheDatabaseWhenTheLoadEnds) {
  fScript.ClearFromInside = true;
  fDatabase->Load(nullptr);
  EXPECT_EQ(fDatabase->GetStatus(), dsNotLoaded);
  EXPECT_TRUE(fDatabase->fItems.empty());
}

TEST_F(DeviceDatabase, FreeingTheDatabaseDuringALoadStopsAndWaitsForIt) {
  fScript.Behaviour = TBehaviour::BlockUntilReleasedOrCancelled;
  fDatabase->LoadAsync(nullptr, OnComplete(), OnException());
  ASSERT_TRUE(MainThread::WaitUntil([this] { return fScript.Started.load(); }, 10000ms));
  fDatabase.reset();
  EXPECT_TRUE(fScript.SawCancel);
  ASSERT_TRUE(WaitForLoads());
  EXPECT_EQ(fEvents.Events.size(), 1u);  // the caller's completion still ran
}

TEST_F(DeviceDatabase, FreeingTheManagerStopsAndJoinsItsThreads) {
  fScript.Behaviour = TBehaviour::BlockUntilReleasedOrCancelled;
  fDatabase->LoadAsync(nullptr, OnComplete(), OnException());
  ASSERT_TRUE(MainThread::WaitUntil([this] { return fScript.Started.load(); }, 10000ms));
  // Freeing the manager cancels and joins the running thread; the completion runs during this and
  // the database still ends loaded.
  fManager.reset();
  EXPECT_TRUE(fScript.SawCancel);
  EXPECT_EQ(fEvents.Events, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(fDatabase->GetStatus(), dsLoaded);
  MainThread::ProcessPendingCalls();  // the ended thread's hand-back finds no manager: harmless
}

TEST_F(DeviceDatabase, AsynchronousLoadHoldsItsDeviceUntilTheCompletionHasRun) {
  TFakeLyDevice device;
  auto database =
      std::make_unique<TTestDatabase>(fLog, fManager.get(), std::make_unique<TTestLoaderFactory>(fScript));
  fScript.Database = database.get();
  TTestDatabase* raw = database.get();
  device.SetMusicDatabase(std::move(database));
  EXPECT_EQ(raw->GetDevice(), &device);

  fScript.Behaviour = TBehaviour::BlockUntilReleasedOrCancelled;
  int32_t countAtCompletion = -1;
  raw->LoadAsync(
      nullptr, [&](void*) { countAtCompletion = device.ReferenceCount(); }, nullptr);
  // The running load holds one reference to the device.
  EXPECT_EQ(device.ReferenceCount(), 1);
  fScript.Release = true;
  ASSERT_TRUE(WaitForLoads());
  // The load's device reference is dropped before the caller's completion runs, so the completion
  // sees 0.
  EXPECT_EQ(countAtCompletion, 0);  // released just before the caller's completion
  EXPECT_EQ(device.ReferenceCount(), 0);

  // ReInitialize takes every database back to not loaded, and clears the backup tree.
  int builds = 0;
  device.SetBackupRoot(
      std::make_unique<TLyBackupPathInfoNavigatorNode>([&](TLyBackupPathInfoNavigatorNode*) { ++builds; }));
  device.GetBackupPathRootNavigator()->Build();
  EXPECT_EQ(builds, 1);
  device.ReInitialize();
  EXPECT_EQ(raw->GetStatus(), dsNotLoaded);
  EXPECT_TRUE(raw->fItems.empty());
  EXPECT_FALSE(device.GetBackupPathRootNavigator()->Built());
}

TEST_F(DeviceDatabase, FreeingADeviceStopsItsDatabasesLoads) {
  auto device = std::make_unique<TFakeLyDevice>();
  device->SetMusicDatabase(std::move(fDatabase));
  fScript.Behaviour = TBehaviour::BlockUntilReleasedOrCancelled;
  device->GetMusicDatabase()->LoadAsync(nullptr, OnComplete(), nullptr);
  ASSERT_TRUE(MainThread::WaitUntil([this] { return fScript.Started.load(); }, 10000ms));
  // Freeing the device stops its music database's load; the completion still runs once.
  device.reset();
  EXPECT_TRUE(fScript.SawCancel);
  ASSERT_TRUE(WaitForLoads());
  EXPECT_EQ(fEvents.Events.size(), 1u);
}
