// Loading a device database for a view that needs it now: off the main thread while the main
// thread keeps serving calls, and a cancelled or failed load leaves nothing half loaded.

#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "model/CallbackLoader.h"
#include "model/LyDeviceDatabase.h"
#include "platform/Abort.h"
#include "platform/MainThread.h"
#include "support/TestDoubles.h"
#include "ui/framework/DatabaseLoad.h"
#include "ui/framework/Form_GenericProgress.h"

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
    auto database = std::make_unique<TFilledDatabase>(fLog, &fThreads,
                                                      std::make_unique<TCallbackLoaderFactory>([this, ALoad] {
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

TEST_F(DatabaseLoad, TheWindowInFrontGetsItsEventsDuringTheLoad) {
  TForm_GenericProgress window;
  window.BeginShowModal();
  window.SetSupportsCancel(true);
  std::shared_ptr<ILyProgress> progress(std::shared_ptr<void>(), static_cast<ILyProgress*>(&window));
  // The user's Cancel click is an ordinary event: the loader sees it only if the wait runs events.
  QTimer::singleShot(20, &window, [&window] { window.Button_Cancel->click(); });
  auto database = Make([&](TFilledDatabase&) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!progress->Cancelled() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (progress->Cancelled()) throw EAbort();
  });
  EXPECT_FALSE(LoadDatabasePumping(database.get(), progress, fLog.get(), &window));
  window.EndShowModal();
  EXPECT_TRUE(window.Cancelled());
  EXPECT_EQ(database->GetStatus(), dsNotLoaded);
}

TEST_F(DatabaseLoad, NoDatabaseIsNotLoaded) {
  EXPECT_FALSE(LoadDatabasePumping(nullptr, fProgress, fLog.get()));
}

}  // namespace
