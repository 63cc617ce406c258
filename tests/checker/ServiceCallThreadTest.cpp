// The checks' web-service calls on a thread of their own: the main thread's events run while one
// waits, its answer or failure comes back, and an end begun meanwhile gives it up.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <future>
#include <stdexcept>

#include "checker/program/ServiceCallThread.h"
#include "platform/MainThread.h"
#include "platform/ProgramEnding.h"
#include "ui/framework/QtMainThreadBackend.h"

namespace {

using namespace std::chrono_literals;

// The news request answers once released (a call left waiting for good fails after a long while,
// so that a fault shows as a failure, not a hang); the update check fails at once.
class TReleasedService : public checker::ICheckerService {
 public:
  TZTLWebServiceProductNewsArray GetProductNews(const TZTLWebServiceProductArray& AProducts,
                                                TDateTime) override {
    ++Calls;
    if (Released.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      throw std::runtime_error("never released");
    TZTLWebServiceProductNews news;
    news.NewsID = AProducts.empty() ? -1 : AProducts.front().ProductID;
    return {news};
  }
  checker::TUpdateAnswer CheckForUpdates(std::int32_t, const std::string& AExecutable) override {
    ++Calls;
    throw std::runtime_error("no answer for " + AExecutable);
  }
  std::promise<void> Release;
  std::shared_future<void> Released = Release.get_future().share();
  std::atomic<int> Calls{0};
};

class CheckerServiceCallThread : public ::testing::Test {
 protected:
  int fArgc = 1;
  char fName[5] = "test";
  char* fArgv[2] = {fName, nullptr};
  QApplication fApp{fArgc, fArgv};
  TQtMainThreadBackend fMainThreadCalls;
  std::shared_ptr<TReleasedService> Service = std::make_shared<TReleasedService>();
  TServiceCallThread Calls{Service};
};

TEST_F(CheckerServiceCallThread, TheEventsRunWhileACallWaitsAndItsOutcomeComesBack) {
  // Released only by the main thread's timer: the calls end because the events ran meanwhile.
  QTimer release;
  release.setSingleShot(true);
  QObject::connect(&release, &QTimer::timeout, [this] { Service->Release.set_value(); });
  release.start(50);
  TZTLWebServiceProductArray products(1);
  products[0].ProductID = 13;
  const TZTLWebServiceProductNewsArray news = Calls.GetProductNews(products, 0);
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0].NewsID, 13);
  try {
    Calls.CheckForUpdates(13, "/opt/product");
    ADD_FAILURE() << "the failure was lost";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "no answer for /opt/product");
  }
  EXPECT_EQ(Service->Calls, 2);
}

TEST_F(CheckerServiceCallThread, AnEndBegunWhileACallWaitsGivesItUpAndStartsNoOther) {
  // A long while: this process is not to be ended by the guard; destroying it ends the end.
  platform::Ending::TEndingGuard ending(std::chrono::minutes(5));
  bool givenUp = false;
  std::vector<std::string> waitingAtTheEnd;
  // As the program's Exit does: the end begins, then the application quits.
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(50, [] {
      platform::Ending::Begin();
      QApplication::quit();
    });
    try {
      Calls.GetProductNews({}, 0);
    } catch (const checker::ECallsEnded&) {
      givenUp = true;
    }
    waitingAtTheEnd = platform::Ending::StillWaiting();
    EXPECT_THROW(Calls.CheckForUpdates(13, "/opt/product"), checker::ECallsEnded);
  });
  QApplication::exec();
  EXPECT_TRUE(givenUp);
  EXPECT_EQ(waitingAtTheEnd, std::vector<std::string>{"checking for updates"});
  // The given-up call's thread ends on its own later, touching nothing of the wait it left.
  Service->Release.set_value();
  EXPECT_TRUE(platform::MainThread::WaitUntil([] { return platform::Ending::StillWaiting().empty(); }, 20s));
  EXPECT_EQ(Service->Calls, 1) << "a call started after the end began";
}

}  // namespace
