// The checker's hidden main window offscreen: what the tray icon's clicks and menu do, and the
// dismissed news across two starts, in the shared folder or, when that cannot be written, in the
// user's own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "checker/DebugLog.h"
#include "checker/program/AlertWindow.h"
#include "checker/program/MainForm.h"
#include "platform/TempFiles.h"
#include "platform/TextUtils.h"

namespace {

namespace fs = std::filesystem;

// Fixture for each test: a fresh temp folder, with the registry root, XDG config and data homes
// and LY_COMMON_APPDATA pointed at subfolders of it, and a QApplication that exists before any
// form is made.
class CheckerMainForm : public ::testing::Test {
 protected:
  void SetUp() override {
    Home = platform::Temp::CreateTempFolder("chkform");
    for (const char* folder : {"registry", "config", "data", "common"}) fs::create_directories(Home + folder);
    fVariables = {{"LY_REGISTRY_ROOT", Home + "registry"},
                  {"XDG_CONFIG_HOME", Home + "config"},
                  {"XDG_DATA_HOME", Home + "data"},
                  {"LY_COMMON_APPDATA", Home + "common"}};
    // The overwrite flag is 1, so values already in the environment are replaced for the test's
    // duration.
    for (const auto& [name, value] : fVariables) setenv(name.c_str(), value.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : fVariables) unsetenv(name.c_str());
    // Removes everything the tests wrote under Home, including logs and OldNews.dat files.
    fs::remove_all(Home);
  }
  // A hidden TAlertWindow counts as none, so this tells a shown window apart from one that was
  // only created; the first visible one is returned.
  static TAlertWindow* ShownAlertWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* window = dynamic_cast<TAlertWindow*>(widget); window && window->isVisible()) return window;
    }
    return nullptr;
  }
  // Matches the action text exactly across every top-level QMenu, so a changed label returns null
  // and fails the test's ASSERT.
  static QAction* MenuItem(const QString& AText) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* menu = qobject_cast<QMenu*>(widget)) {
        for (QAction* action : menu->actions())
          if (action->text() == AText) return action;
      }
    }
    return nullptr;
  }

  // QApplication keeps references to argc and argv, so these members are declared before fApp:
  // they are built before it and destroyed after it.
  int fArgc = 1;
  char fName[5] = "test";
  char* fArgv[2] = {fName, nullptr};
  QApplication fApp{fArgc, fArgv};
  std::string Home;

 private:
  std::vector<std::pair<std::string, std::string>> fVariables;
};

TEST_F(CheckerMainForm, SingleAndDoubleClicksShowTheAlertsAsDoesTheMenu) {
  const struct {
    QSystemTrayIcon::ActivationReason Reason;
    bool Shows;
  } cases[] = {{QSystemTrayIcon::Trigger, true},
               {QSystemTrayIcon::DoubleClick, true},
               {QSystemTrayIcon::MiddleClick, false},
               {QSystemTrayIcon::Context, false}};
  for (const auto& c : cases) {
    // Each case gets a new form; the ASSERT checks that the previous iteration's form took its
    // window with it when destroyed.
    TManiForm form{QString()};
    ASSERT_EQ(ShownAlertWindow(), nullptr);
    form.TrayIconActivated(c.Reason);
    EXPECT_EQ(ShownAlertWindow() != nullptr, c.Shows) << "activation reason " << c.Reason;
  }
  // The tray menu's item must show the alerts just as a single or double click does.
  TManiForm form{QString()};
  QAction* item = MenuItem("Show Alerts");
  ASSERT_NE(item, nullptr);
  item->trigger();
  EXPECT_NE(ShownAlertWindow(), nullptr);
}

TEST_F(CheckerMainForm, DismissedNewsStaysDismissedAcrossTwoStarts) {
  const struct {
    const char* Name;
    bool SharedWritable;
  } cases[] = {{"shared folder", true}, {"shared folder not writable", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Clears the previous case's output so the existence check on the user's own file sees only
    // this case.
    fs::remove_all(Home + "common");
    fs::remove_all(Home + "data");
    fs::remove_all(Home + "logs");
    fs::create_directories(Home + "common");
    // A file where the folder should be: no user, root included, can make or write it.
    if (!c.SharedWritable) std::ofstream(Home + "common/ZTL") << "in the way";
    checker::InitDebugLog(Home + "logs", "Kestrun", "test", 4194304, -1);
    const std::string news = Home + "news.dat";
    // One news item with id 7, written with CRLF line ends.
    std::ofstream(news, std::ios::binary) << "[item]\r\nnewsid=7\r\nheadline=Seven\r\n";
    {
      // First start: item 7 is not yet dismissed, so the alert window shows; Delete dismisses it
      // and hides the window.
      TManiForm form{QString::fromStdString(news)};
      TAlertWindow* window = ShownAlertWindow();
      ASSERT_NE(window, nullptr);
      QPushButton* remove = nullptr;
      for (QPushButton* button : window->findChildren<QPushButton*>())
        if (button->text() == "Delete") remove = button;
      ASSERT_NE(remove, nullptr);
      remove->click();
      EXPECT_EQ(ShownAlertWindow(), nullptr);
    }
    {
      // Second start with the same news file: id 7 is read back as dismissed, so nothing shows.
      TManiForm form{QString::fromStdString(news)};
      EXPECT_EQ(ShownAlertWindow(), nullptr) << "dismissed news came back";
    }
    checker::FreeDebugLog();

    const std::string shared = Home + "common/ZTL/Kestrun/OldNews.dat";
    const std::string own = Home + "data/ZTL/Kestrun/OldNews.dat";
    // Reads from the folder this case should have used; the dismissed list holds one id per
    // CRLF-ended line.
    std::ifstream saved(c.SharedWritable ? shared : own, std::ios::binary);
    std::stringstream text;
    text << saved.rdbuf();
    EXPECT_EQ(text.str(), "7\r\n");
    // The user's own file exists only in the fallback case, so a working shared folder is not also
    // copied there.
    EXPECT_EQ(fs::exists(own), !c.SharedWritable);
    std::ifstream logFile(Home + "logs/Kestrun.log", std::ios::binary);
    std::stringstream bytes;
    bytes << logFile.rdbuf();
    // The first two bytes of the file are skipped before the UTF-16LE text is decoded.
    const std::string log = platform::Text::Utf16LEBytesToUtf8(bytes.str().substr(2));
    std::size_t lines = 0;
    for (auto at = log.find("cannot be written"); at != std::string::npos;
         at = log.find("cannot be written", at + 1))
      ++lines;
    // Every occurrence is counted, so the fallback warning must appear exactly once over both
    // starts, and never when the shared folder is writable.
    EXPECT_EQ(lines, c.SharedWritable ? 0u : 1u) << log;
  }
}

}  // namespace
