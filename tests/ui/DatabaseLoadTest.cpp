// Loading a device database for a view that needs it now: off the main thread while the main
// thread keeps serving calls, and a cancelled or failed load leaves nothing half loaded.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "model/CallbackLoader.h"
#include "model/UnitCode_LyDeviceDatabase.h"
#include "platform/Abort.h"
#include "platform/MainThread.h"
#include "support/TestDoubles.h"
#include "ui/UnitCode_DatabaseLoad.h"

namespace {

class TFilledDatabase : public TLyDeviceDatabase {
 public:
  using TLyDeviceDatabase::TLyDeviceDatabase;
  ~TFilledDatabase() override { CancelAndWaitForLoad(); }
  std::atomic<int> Items{0};

 protected:
  void ClearContent() override { Items = 0; }
};

struct DatabaseLoad : ::testing::Test {
  std::unique_ptr<TFilledDatabase> Make(std::function<void(TFilledDatabase&)> ALoad) {
    auto database = std::make_unique<TFilledDatabase>(
        fLog, &fThreads, std::make_unique<TCallbackLoaderFactory>([this, ALoad] {
          ++fLoads;
          ALoad(*fCurrent);
        }));
    fCurrent = database.get();
    return database;
  }

  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  TLyDeviceLoadThreadManager fThreads{fLog};
  TFilledDatabase* fCurrent = nullptr;
  std::atomic<int> fLoads{0};
  std::shared_ptr<ILyProgress> fProgress = std::make_shared<TLyProgressPlacebo>();
};

TEST_F(DatabaseLoad, RunsOffTheMainThreadWhileTheMainThreadServesCalls) {
  std::thread::id loaderThread;
  auto database = Make([&](TFilledDatabase& ADatabase) {
    loaderThread = std::this_thread::get_id();
    // A loader that needs the main thread (a password question) must not deadlock.
    platform::MainThread::Synchronize([&] { ADatabase.Items = 3; });
  });
  EXPECT_TRUE(LoadDatabasePumping(database.get(), fProgress, fLog.get()));
  EXPECT_NE(loaderThread, std::this_thread::get_id());
  EXPECT_EQ(database->GetStatus(), dsLoaded);
  EXPECT_EQ(database->Items, 3);

  // Loaded already: no second load.
  EXPECT_TRUE(LoadDatabasePumping(database.get(), fProgress, fLog.get()));
  EXPECT_EQ(fLoads, 1);
}

TEST_F(DatabaseLoad, CancelledLoadLeavesTheDatabaseClearedAndLogged) {
  auto database = Make([](TFilledDatabase& ADatabase) {
    ADatabase.Items = 5;
    throw EAbort();
  });
  EXPECT_FALSE(LoadDatabasePumping(database.get(), fProgress, fLog.get()));
  EXPECT_EQ(database->GetStatus(), dsNotLoaded);
  EXPECT_EQ(database->Items, 0);
  EXPECT_EQ(fLog->Exceptions().size(), 1u);
  // The next request loads again from scratch.
  EXPECT_FALSE(LoadDatabasePumping(database.get(), fProgress, fLog.get()));
  EXPECT_EQ(fLoads, 2);
}

TEST_F(DatabaseLoad, NoDatabaseIsNotLoaded) {
  EXPECT_FALSE(LoadDatabasePumping(nullptr, fProgress, fLog.get()));
}

}  // namespace
