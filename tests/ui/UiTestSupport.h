#pragma once
// Helpers of the user-interface tests: acting on a window once it is up, pictures of windows
// on request, and a private registry.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "foundation/Unit_PathUtils.h"
#include "platform/TempFiles.h"

// Runs AAction on the next modal window that comes up (one other than the topmost modal window
// of now), from the event loop that shows it. Fails the test when none comes within 5 s. Deleting
// the returned watcher stops waiting.
inline QPointer<QTimer> OnNextModal(std::function<void(QWidget*)> AAction) {
  QWidget* before = QApplication::activeModalWidget();
  auto* timer = new QTimer(qApp);
  timer->setInterval(5);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  QObject::connect(timer, &QTimer::timeout, [timer, before, deadline, AAction] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != before && modal->isVisible()) {
      timer->stop();
      timer->deleteLater();
      AAction(modal);
    } else if (std::chrono::steady_clock::now() > deadline) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "No modal window came up";
    }
  });
  timer->start();
  return timer;
}

// Runs AAction on the next modal window of type T (progress windows before it are passed by).
template <class T>
inline QPointer<QTimer> OnNextModalOf(std::function<void(T*)> AAction) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(5);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  QObject::connect(timer, &QTimer::timeout, [timer, deadline, AAction] {
    auto* modal = qobject_cast<T*>(QApplication::activeModalWidget());
    if (modal && modal->isVisible()) {
      timer->stop();
      timer->deleteLater();
      AAction(modal);
    } else if (std::chrono::steady_clock::now() > deadline) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "No such modal window came up";
    }
  });
  timer->start();
  return timer;
}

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
