#pragma once
// Helpers of the user-interface tests: acting on a window once it is up, pictures of windows
// on request, and a private registry.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/PathUtils.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"
#include "ui/framework/PictureDecoder.h"

// Looks for AFind's window every 5 ms from the event loop and runs AAction on it once found;
// fails the test with AFailure when ATimeout passes first. Deleting the returned watcher stops
// looking.
inline QPointer<QTimer> WhenFound(std::function<QWidget*()> AFind, std::function<void(QWidget*)> AAction,
                                  std::chrono::seconds ATimeout, const char* AFailure) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(5);
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  QObject::connect(timer, &QTimer::timeout, [timer, deadline, AFind, AAction, AFailure] {
    if (QWidget* found = AFind()) {
      timer->stop();
      timer->deleteLater();
      AAction(found);
    } else if (std::chrono::steady_clock::now() > deadline) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << AFailure;
    }
  });
  timer->start();
  return timer;
}

// Runs AAction on the next modal window that comes up (one other than the topmost modal window
// of now), from the event loop that shows it. Fails the test when none comes within 5 s. Deleting
// the returned watcher stops waiting.
inline QPointer<QTimer> OnNextModal(std::function<void(QWidget*)> AAction) {
  QWidget* before = QApplication::activeModalWidget();
  return WhenFound(
      [before]() -> QWidget* {
        QWidget* modal = QApplication::activeModalWidget();
        return modal && modal != before && modal->isVisible() ? modal : nullptr;
      },
      std::move(AAction), std::chrono::seconds(5), "No modal window came up");
}

// Runs AAction on the next modal window of type T (progress windows before it are passed by).
template <class T>
inline QPointer<QTimer> OnNextModalOf(std::function<void(T*)> AAction) {
  return WhenFound(
      []() -> QWidget* {
        auto* modal = qobject_cast<T*>(QApplication::activeModalWidget());
        return modal && modal->isVisible() ? modal : nullptr;
      },
      [AAction](QWidget* AModal) { AAction(static_cast<T*>(AModal)); }, std::chrono::seconds(10),
      "No such modal window came up");
}

// Turns the event loop until ADone says so: a state the program announces, never a time. False
// when it has not come after a minute (a hang, not a slow machine).
inline bool PumpUntil(const std::function<bool()>& ADone) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ADone()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Holds every picture decode off the main thread (TPictureDecoder) from its making until Release
// or its end, so a test sees the window while the pictures are still being decoded.
class THeldPictureDecodes {
 public:
  THeldPictureDecodes() {
    TPictureDecoder::SetDecodeGate([released = fReleased] { released.wait(); });
  }
  ~THeldPictureDecodes() {
    Release();
    TPictureDecoder::SetDecodeGate({});
  }
  THeldPictureDecodes(const THeldPictureDecodes&) = delete;
  THeldPictureDecodes& operator=(const THeldPictureDecodes&) = delete;
  void Release() {
    if (!fDone) fRelease.set_value();
    fDone = true;
  }

 private:
  std::promise<void> fRelease;
  std::shared_future<void> fReleased = fRelease.get_future().share();
  bool fDone = false;
};

// Runs AAction from the event loop as soon as it turns.
inline void Soon(std::function<void()> AAction) { QTimer::singleShot(0, qApp, std::move(AAction)); }

// With LY_UI_SCREENSHOTS set, saves a picture of the window as <folder>/<AName>.png.
inline bool ScreenshotsRequested() {
  const char* folder = std::getenv("LY_UI_SCREENSHOTS");
  return folder && *folder;
}
inline void SaveScreenshot(QWidget* AWindow, const std::string& AName) {
  if (!ScreenshotsRequested()) return;
  const QString folder = QString::fromLocal8Bit(std::getenv("LY_UI_SCREENSHOTS"));
  QDir().mkpath(folder);
  const QString path = folder + "/" + QString::fromStdString(AName) + ".png";
  EXPECT_TRUE(AWindow->grab().save(path)) << path.toStdString();
}

// A registry of its own for each test.
class TPrivateRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    fRegistryRoot = platform::Temp::CreateTempFolder("uireg");
    setenv("LY_REGISTRY_ROOT", fRegistryRoot.c_str(), 1);
  }
  void TearDown() override { unsetenv("LY_REGISTRY_ROOT"); }

  std::string fRegistryRoot;
};

// Runs AAction with the folder picker answering ATarget to the transfer commands' question;
// returns the folder it was opened at.
inline std::string WithPicker(const std::string& ATarget, const std::function<void()>& AAction) {
  std::string start;
  SetDirectoryPicker([ATarget, &start](void*, std::string& ADirectory, const std::string& ATitle) {
    EXPECT_EQ(ATitle, "Select destination folder");
    start = ADirectory;
    ADirectory = ATarget;
    return true;
  });
  AAction();
  SetDirectoryPicker(nullptr);
  return start;
}

// The texts of AModel's column AColumn, top to bottom.
inline std::vector<std::string> ColumnTexts(const QAbstractItemModel& AModel, int AColumn) {
  std::vector<std::string> texts;
  for (int row = 0; row < AModel.rowCount(); ++row)
    texts.push_back(AModel.index(row, AColumn).data().toString().toStdString());
  return texts;
}

// Selects exactly the whole rows ARows of AList, which shows AModel.
inline void SelectRows(QAbstractItemView* AList, const QAbstractItemModel& AModel,
                       std::initializer_list<int> ARows) {
  AList->clearSelection();
  for (int row : ARows)
    AList->selectionModel()->select(AModel.index(row, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// A call into a disk that has stopped answering: Hold waits until the test opens the gate (or
// gives up after a while, so a failing test ends instead of hanging).
class TDiskGate {
 public:
  void Hold() {
    std::unique_lock lock(fSync);
    ++fEntered;
    fChanged.notify_all();
    fChanged.wait_for(lock, std::chrono::seconds(10), [this] { return fOpen; });
  }
  bool WaitEntered(int ACount) {
    std::unique_lock lock(fSync);
    return fChanged.wait_for(lock, std::chrono::seconds(10), [&] { return fEntered >= ACount; });
  }
  int Entered() {
    std::lock_guard lock(fSync);
    return fEntered;
  }
  void Open() {
    std::lock_guard lock(fSync);
    fOpen = true;
    fChanged.notify_all();
  }

 private:
  std::mutex fSync;
  std::condition_variable fChanged;
  int fEntered = 0;
  bool fOpen = false;
};

// Watches whether the window answers while AGate holds a disk call: once the call is held, a
// call is posted to the main thread and waited for, and only then is the gate opened (a window
// held by the disk could run the posted call only after that). The main thread must keep
// handling events meanwhile (QTest::qWaitFor); Answered tells once Join has returned.
class TWindowWatch {
 public:
  explicit TWindowWatch(TDiskGate& AGate)
      : fThread([this, &AGate] {
          if (AGate.WaitEntered(1)) {
            platform::MainThread::Queue([this] {
              std::lock_guard lock(fSync);
              fRan = true;
              fChanged.notify_all();
            });
            std::unique_lock lock(fSync);
            fAnswered = fChanged.wait_for(lock, std::chrono::seconds(10), [this] { return fRan; });
          }
          AGate.Open();
        }) {}
  ~TWindowWatch() { Join(); }
  // Waits, handling the main thread's calls, until the gate has been opened.
  void Join() {
    if (!fThread.joinable()) return;
    platform::MainThread::JoinPumping(fThread);
  }
  bool Answered() const { return fAnswered; }

 private:
  std::mutex fSync;
  std::condition_variable fChanged;
  bool fRan = false;
  std::atomic<bool> fAnswered{false};
  std::thread fThread;
};
