// The form framework: byte counts for display, the modal display without a nested event loop,
// docked content forms, the application's last line of defence against exceptions in event
// handlers, and main-thread calls through the Qt event loop.

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ExceptionReporter.h"
#include "platform/MainThread.h"
#include "ui/UiTestSupport.h"
#include "ui/framework/Application.h"
#include "ui/framework/FormBase.h"
#include "ui/framework/FormContentBase.h"
#include "ui/framework/QtMainThreadBackend.h"

using namespace std::chrono_literals;

TEST(FormBase, ByteCountAsDisplayString) {
  const struct {
    int64_t Count;
    const char* Expected;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {2, "2 bytes"},
      {1023, "1023 bytes"},
      {-5, "-5 bytes"},
      {-1, "-1 bytes"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808 bytes"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},  // the unit is chosen before rounding
      {1048576, "1.00 MB"},
      {1073741823, "1024.00 MB"},
      {1073741824, "1.00 GB"},
      {1099511627776, "1.00 TB"},
      {1125899906842624, "1024.00 TB"},  // no unit above TB
      {std::numeric_limits<int64_t>::max(), "8388608.00 TB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Expected, TForm_Base::GetByteCountAsDisplayString(c.Count)) << c.Count;
}

TEST(FormBase, ByteCountUsesTheUsersDecimalSeparator) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const std::string shown = TForm_Base::GetByteCountAsDisplayString(1536 * 1024);
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ("1,50 MB", shown);
  EXPECT_EQ("1000.00 KB", TForm_Base::GetByteCountAsDisplayString(1000 * 1024));  // no group separator
}

namespace {
std::string RectText(const QRect& ARect) {
  return std::to_string(ARect.x()) + "," + std::to_string(ARect.y()) + " " + std::to_string(ARect.width()) +
         "x" + std::to_string(ARect.height());
}
}  // namespace

// Every window opens within the available area of its screen, frame included: a window larger
// than the area is made smaller, one reaching past an edge is moved in. The test program's
// screens: 800 x 800 at the origin and 640 x 400 to its right.
TEST(FormBase, WindowsOpenWithinTheAvailableAreaOfTheirScreen) {
  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  QScreen* side = QGuiApplication::screens()[1];
  const struct {
    const char* What;
    QRect Asked;  // position and size before showing
    bool Modal;
    QScreen* Screen;
  } cases[] = {
      {"larger than the small screen, placed on it", QRect(900, 50, 1000, 700), false, side},
      {"reaching past the small screen's bottom right", QRect(1300, 300, 300, 200), false, side},
      {"reaching past the screen's left and top", QRect(-200, -100, 300, 200), false, nullptr},
      {"larger than the screen, centred as a modal window", QRect(0, 0, 1200, 1000), true, nullptr},
  };
  for (const auto& c : cases) {
    TForm_Base form;
    form.resize(c.Asked.size());
    if (!c.Modal) form.move(c.Asked.topLeft());
    if (c.Modal)
      form.BeginShowModal();
    else
      form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form)) << c.What;
    QScreen* screen = c.Screen ? c.Screen : QGuiApplication::primaryScreen();
    EXPECT_TRUE(screen->availableGeometry().contains(form.frameGeometry()))
        << c.What << ": " << RectText(form.frameGeometry()) << " on "
        << RectText(screen->availableGeometry());
    if (c.Modal) form.EndShowModal();
  }
}

TEST(FormBase, ModalStateBeginsAndEnds) {
  QWidget mainWindow;
  mainWindow.show();
  TForm_Base form;
  EXPECT_FALSE(form.IsModal());
  form.BeginShowModal();
  EXPECT_TRUE(form.IsModal());
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(Qt::ApplicationModal, form.windowModality());
  EXPECT_EQ(&form, QApplication::activeModalWidget());
  EXPECT_EQ(mrNone, form.ModalResult());

  form.SetModalResult(mrAbort);
  EXPECT_EQ(mrAbort, form.EndShowModal());
  EXPECT_FALSE(form.IsModal());
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(Qt::NonModal, form.windowModality());
  EXPECT_EQ(nullptr, QApplication::activeModalWidget());
  // Ending again only answers the result.
  EXPECT_EQ(mrAbort, form.EndShowModal());
}

TEST(FormBase, OnlyAHiddenEnabledFormCanBecomeModal) {
  TForm_Base visible;
  visible.show();
  TForm_Base disabled;
  disabled.setEnabled(false);
  TForm_Base modal;
  modal.BeginShowModal();
  for (TForm_Base* form : {&visible, &disabled, &modal}) {
    const bool wasModal = form->IsModal();
    try {
      form->BeginShowModal();
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidOperation& E) {
      EXPECT_STREQ("Cannot make a visible window modal", E.what());
    }
    EXPECT_EQ(wasModal, form->IsModal());
  }
  modal.EndShowModal();
}

TEST(FormBase, TheBusyCursorIsLiftedWhileModal) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TForm_Base form;
  form.BeginShowModal();
  ASSERT_NE(nullptr, QApplication::overrideCursor());
  EXPECT_EQ(Qt::ArrowCursor, QApplication::overrideCursor()->shape());
  form.EndShowModal();
  ASSERT_NE(nullptr, QApplication::overrideCursor());
  EXPECT_EQ(Qt::WaitCursor, QApplication::overrideCursor()->shape());
  QApplication::restoreOverrideCursor();
  EXPECT_EQ(nullptr, QApplication::overrideCursor());
}

TEST(FormBase, CloseRequestsWhileModalOnlySetTheResult) {
  TForm_Base form;
  form.BeginShowModal();
  form.close();
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(mrCancel, form.ModalResult());
  form.SetModalResult(mrNone);
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(mrCancel, form.ModalResult());
  form.HandleMessage();  // the close query agrees; the window stays until the owner ends it
  EXPECT_EQ(mrCancel, form.ModalResult());
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(mrCancel, form.EndShowModal());
}

TEST(FormBase, HandleMessageWhileTerminatingCancelsButStaysModal) {
  TForm_Base form;
  form.BeginShowModal();
  TLyApplication::Terminate();
  form.HandleMessage();
  TLyApplication::ResetTerminated();
  EXPECT_EQ(mrCancel, form.ModalResult());
  EXPECT_TRUE(form.IsModal());
  EXPECT_TRUE(form.isVisible());
  form.EndShowModal();
}

TEST(FormBase, HandleMessageReturnsWhenNoInputArrives) {
  // A caller's loop polls between turns; with nothing to do, each turn still ends within the
  // heartbeat, modal or not.
  TForm_Base form;
  int turns = 0;
  const auto start = std::chrono::steady_clock::now();
  for (; turns < 20; ++turns) form.HandleMessage();
  form.BeginShowModal();
  for (; turns < 40; ++turns) form.HandleMessage();
  form.EndShowModal();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(FormBase, HandleMessageRunsMainThreadCalls) {
  TForm_Base form;
  form.BeginShowModal();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    platform::MainThread::Synchronize([] {});
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done && std::chrono::steady_clock::now() < deadline) form.HandleMessage();
  EXPECT_TRUE(done) << "the worker's synchronised call did not run";
  // Whatever went wrong, the worker is let go before it is joined.
  platform::MainThread::WaitUntil([&] { return done.load(); }, 10s);
  worker.join();
  form.EndShowModal();
}

TEST(FormBase, ShowModalResults) {
  struct TCase {
    const char* Name;
    std::function<void(TForm_Base&)> Action;
    TModalResult Expected;
  };
  const TCase cases[] = {
      {"result set", [](TForm_Base& F) { F.SetModalResult(mrRetry); }, mrRetry},
      {"close box", [](TForm_Base& F) { F.close(); }, mrCancel},
      {"Escape", [](TForm_Base& F) { QTest::keyClick(&F, Qt::Key_Escape); }, mrCancel},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TForm_Base form;
    OnNextModal([&](QWidget* AModal) {
      EXPECT_EQ(&form, AModal);
      c.Action(form);
    });
    EXPECT_EQ(c.Expected, form.ShowModal());
    EXPECT_FALSE(form.isVisible());
  }
}

namespace {

class TContentForm : public TForm_ContentWithDeviceBase {
 public:
  using TForm_ContentWithDeviceBase::TForm_ContentWithDeviceBase;
  TLyDevice* GetDevice() override { return fItems.empty() ? nullptr : reinterpret_cast<TLyDevice*>(this); }
  void ClearData() override {
    fLog.push_back(isVisible() ? "ClearData while shown" : "ClearData after hiding");
    fItems.clear();
  }
  std::vector<std::string> fItems{"a", "b"};
  std::vector<std::string> fLog;
};

}  // namespace

TEST(FormContentBase, ClosingAlwaysEmptiesTheFormFirst) {
  QWidget panel;
  TContentForm form(&panel, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(form.isWindow());  // docked
  panel.show();
  EXPECT_TRUE(form.isVisible());
  EXPECT_NE(nullptr, form.Device());
  QTest::keyClick(&form, Qt::Key_Escape);  // Escape does not close a docked form
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.fLog.empty());

  EXPECT_TRUE(form.close());
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(form.fItems.empty());
  EXPECT_EQ(nullptr, form.Device());
  EXPECT_EQ(std::vector<std::string>{"ClearData while shown"}, form.fLog);

  // Closing when hidden (the main window's clear-all step) empties it as well.
  form.fItems = {"c"};
  form.close();
  EXPECT_TRUE(form.fItems.empty());
}

namespace {

class TThrowingWidget : public QWidget {
 protected:
  bool event(QEvent* AEvent) override {
    if (AEvent->type() == QEvent::User) throw std::runtime_error("handler failed");
    return QWidget::event(AEvent);
  }
};

}  // namespace

TEST(LyApplication, AnExceptionFromAnEventHandlerIsReportedAndTheLoopGoesOn) {
  std::vector<std::string> reported;
  const auto hook = TExceptionReporter::RegisterHook(
      [&](const TExceptionInfo& AInfo, TExceptionStage AStage, bool& AExecute, bool&) {
        if (AStage == TExceptionStage::esGathered)
          reported.push_back(AInfo.Message + (AInfo.Unhandled ? " (unhandled)" : ""));
        if (AStage == TExceptionStage::esDisplay) AExecute = false;
      });
  TThrowingWidget widget;
  QCoreApplication::postEvent(&widget, new QEvent(QEvent::User));
  QCoreApplication::sendPostedEvents(&widget, QEvent::User);
  // A failed queued main-thread call takes the same path.
  std::thread worker(
      [] { platform::MainThread::Queue([] { throw std::runtime_error("queued call failed"); }); });
  worker.join();
  platform::MainThread::WaitUntil([&] { return reported.size() == 2; }, 5s);
  TExceptionReporter::UnregisterHook(hook);
  EXPECT_EQ((std::vector<std::string>{"handler failed (unhandled)", "queued call failed (unhandled)"}),
            reported);
}

TEST(QtMainThreadBackend, SynchronizeFromAWorkerRunsOnTheMainThreadAndCarriesExceptionsBack) {
  std::thread::id ranOn;
  std::string error;
  std::thread worker([&] {
    platform::MainThread::Synchronize([&] { ranOn = std::this_thread::get_id(); });
    try {
      platform::MainThread::Synchronize([] { throw std::runtime_error("refused"); });
    } catch (const std::runtime_error& E) {
      error = E.what();
    }
  });
  platform::MainThread::JoinPumping(worker);
  EXPECT_EQ(std::this_thread::get_id(), ranOn);
  EXPECT_EQ("refused", error);
}

// The backend goes at the end of the program while workers (the update check's detached thread)
// may still post to it: it waits for posts under way and drops the calls it never ran, so a
// waiter in Synchronize is told so instead of waiting on a call that is kept for ever.
TEST(QtMainThreadBackend, GoesAwayWhileWorkersPostAndDropsTheCallsItNeverRan) {
  auto token = std::make_shared<int>(0);
  std::atomic<int> ran{0};
  std::atomic<bool> stop{false};
  auto backend = std::make_unique<TQtMainThreadBackend>();
  std::thread once([&ran, token] { platform::MainThread::Queue([&ran, token] { ++ran; }); });
  once.join();
  EXPECT_EQ(token.use_count(), 2);  // held by the posted call
  std::atomic<int> posted{0};
  std::thread posting([&] {
    for (int i = 0; i < 100000 && !stop; ++i) {
      platform::MainThread::Queue([] {});
      ++posted;
    }
  });
  // Goes while the worker is busy posting.
  while (posted < 100) std::this_thread::yield();
  backend.reset();
  // The suite's other tests need calls run in the event loop again: a backend for the rest of
  // the process.
  static auto* const suiteBackend = new TQtMainThreadBackend();
#if defined(__SANITIZE_ADDRESS__)
  // Kept until the process ends, on purpose.
  __lsan_ignore_object(suiteBackend);
#endif
  (void)suiteBackend;
  stop = true;
  posting.join();
  EXPECT_EQ(token.use_count(), 1);  // dropped, not kept for ever
  EXPECT_EQ(ran, 0);
  platform::MainThread::ProcessPendingCalls();
}
