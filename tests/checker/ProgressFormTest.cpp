// The progress window: setters from a worker thread while the main thread paints.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <thread>

#include "checker/program/ThreadedProgressForm.h"
#include "ui/framework/QtMainThreadBackend.h"

namespace {

TEST(CheckerProgressForm, WorkerUpdatesWhileTheWindowStaysResponsive) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  TQtMainThreadBackend mainThreadCalls;
  TThreadedProgressForm form;
  std::atomic<int> ticks{0};
  QTimer* timer = new QTimer(&form);
  QObject::connect(timer, &QTimer::timeout, [&] { ++ticks; });
  timer->start(5);
  const bool result = RunWithProgress(form, [&] {
    const int item = form.AddStatusItem("Communicating with ZTL Datacenter");
    for (int i = 0; i <= 10; ++i) form.UpdateProgress(i, 10);
    // Work that lasts until the main thread has handled several timer ticks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ticks < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    form.SetStatusItemDone(item, true);
    return true;
  });
  EXPECT_TRUE(result);
  EXPECT_GE(ticks.load(), 3);
  EXPECT_EQ(form.StatusItemCount(), 1);
  EXPECT_EQ(form.StatusItemDoneCount(), 1);
  EXPECT_EQ(form.PaintedLines(), std::vector<std::string>{"DONE: Communicating with ZTL Datacenter"});
  EXPECT_THROW(RunWithProgress(form, []() -> bool { throw std::runtime_error("x"); }), std::runtime_error);
}


// The log's submission window: top-most, fed from the sending thread, gone with its owner.
TEST(CheckerProgressForm, SubmissionWindowIsTopMostAndGoesWithItsOwner) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  TQtMainThreadBackend mainThreadCalls;
  const auto forms = [] {
    std::vector<TThreadedProgressForm*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* form = dynamic_cast<TThreadedProgressForm*>(widget)) found.push_back(form);
    return found;
  };
  auto window = CreateSubmissionProgressWindow();
  ASSERT_EQ(forms().size(), 1u);
  TThreadedProgressForm* form = forms().front();
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  std::thread sender([&] {
    window->AddStatusItem("Communicating with ZTL Datacenter");
    window->UpdateProgress(5, 5);
    window->SetStatusItemDone(0, true);
  });
  sender.join();
  EXPECT_EQ(form->PaintedLines(), std::vector<std::string>{"DONE: Communicating with ZTL Datacenter"});
  window.reset();
  QApplication::processEvents();
  EXPECT_TRUE(forms().empty());
}

}  // namespace
