// The progress window: setters from a worker thread while the main thread paints.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <atomic>
#include <future>
#include <thread>

#include "checker/program/MainForm.h"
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

TEST(CheckerProgressForm, PlaceStepsAndLooks) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  TQtMainThreadBackend mainThreadCalls;
  TThreadedProgressForm form;
  EXPECT_TRUE(form.Centered());
  EXPECT_EQ(form.FontName(), "Arial");
  EXPECT_EQ(form.FontSize(), 10);
  EXPECT_EQ(form.Color(), form.palette().button().color());
  EXPECT_EQ(form.FontColor(), form.palette().windowText().color());

  // While centred, place and size are not taken.
  form.SetLeft(40);
  form.SetWidth(50);
  form.show();
  QApplication::processEvents();
  EXPECT_EQ(form.Left(), 0);
  EXPECT_EQ(form.Width(), 300);
  EXPECT_EQ(form.size(), QSize(300, 100));
  const QRect area = form.screen()->availableGeometry();
  EXPECT_LE((form.frameGeometry().center() - area.center()).manhattanLength(), 2)
      << form.frameGeometry().center().x() << "," << form.frameGeometry().center().y();

  form.SetCentered(false);
  form.SetLeft(40);
  form.SetTop(30);
  form.SetWidth(200);
  form.SetHeight(80);
  QApplication::processEvents();
  EXPECT_EQ(form.size(), QSize(200, 80));
  EXPECT_EQ(form.pos(), QPoint(40, 30));

  // Steps of 1 by default, then of the step set, never past the end.
  auto* bar = form.findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->geometry().bottom(), form.height() - 1);
  form.UpdateProgress(2, 10);
  form.StepProgress();
  form.ShowLatest();
  EXPECT_EQ(bar->value(), 3);
  form.SetProgressStep(4);
  form.StepProgress();
  form.StepProgress();
  form.ShowLatest();
  EXPECT_EQ(bar->value(), 10);

  // Background and lines in the colours and font set.
  form.AddStatusItem("MMMMMMMM");
  form.SetColor(Qt::red);
  form.SetFontColor(Qt::blue);
  form.SetFontSize(20);
  QApplication::processEvents();
  const QImage image = form.grab().toImage();
  EXPECT_EQ(image.pixelColor(image.width() - 2, 2), QColor(Qt::red));
  int blue = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 150; ++x)
      blue += image.pixelColor(x, y).blue() > 200 && image.pixelColor(x, y).red() < 50;
  EXPECT_GT(blue, 20);
  // Larger letters reach further down.
  int lowest = 0;
  for (int y = 0; y < bar->geometry().top(); ++y)
    for (int x = 0; x < 150; ++x)
      if (image.pixelColor(x, y).blue() > 200 && image.pixelColor(x, y).red() < 50) lowest = y;
  EXPECT_GT(lowest, 12);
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

// The program is asked to end (its Exit, a close event or a signal) while the window waits for
// work held as on a disk that stopped answering: the work is called off, and once it is let go
// the window's wait and the application's loop return, nothing written after the request.
TEST(CheckerProgressForm, AnEndRequestCallsTheWorkOffAndTheLoopReturns) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  TQtMainThreadBackend mainThreadCalls;
  TManiForm main{QString()};
  TThreadedProgressForm form;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<bool> entered{false};
  std::atomic<int> written{0};
  bool requested = false, returned = false, timedOut = false;
  QTimer::singleShot(0, [&] {
    RunWithProgress(form, [&] {
      entered = true;
      opened.wait_for(std::chrono::seconds(20));
      if (!form.CalledOff()) ++written;
      return true;
    });
    returned = true;
  });
  QTimer asker;
  QObject::connect(&asker, &QTimer::timeout, [&] {
    if (requested || !entered) return;
    requested = true;
    main.ShutdownEvent(nullptr);
    gate.set_value();
  });
  asker.start(5);
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, [&] {
    timedOut = true;
    QCoreApplication::exit(1);
  });
  bound.start(20000);
  QApplication::exec();
  // Where the loop did not return the test still lets the work end before its frame goes.
  if (!requested) gate.set_value();
  while (!returned) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_FALSE(timedOut) << "the application's loop did not return";
  EXPECT_TRUE(requested);
  EXPECT_EQ(written, 0) << "written after the request";
}

}  // namespace
