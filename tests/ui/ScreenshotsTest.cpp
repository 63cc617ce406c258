// Pictures of the windows for review, made only on request: LY_UI_SCREENSHOTS=<folder>.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTest>

#include "UiTestSupport.h"
#include "services/UserConsentManager.h"
#include "ui/framework/ApplicationTheme.h"
#include "ui/main/Form_About.h"
#include "ui/dialogs/Form_ApplicationTheme.h"
#include "ui/dialogs/Form_EnterPassword.h"
#include "ui/framework/Form_GenericProgress.h"
#include "ui/framework/Form_MediaFileScanProgress.h"
#include "ui/framework/Form_MediaTransferProgress.h"
#include "ui/main/Form_Options.h"
#include "ui/dialogs/Form_SuppressibleConfirmationDialog.h"
#include "ui/framework/Form_UpdateDownloadProgress.h"

namespace {

// Shows the window, waits 30 ms so layout and painting can happen, and saves the picture under
// AName. It then checks for a non-empty PNG of that name in the folder LY_UI_SCREENSHOTS names; a
// missing file has size 0, so the check also fails when nothing was written. The window is hidden
// afterwards so that it does not stay up behind the next window.
void Shoot(QWidget& AWindow, const std::string& AName) {
  AWindow.show();
  QTest::qWait(30);
  SaveScreenshot(&AWindow, AName);
  const QString path =
      QString::fromLocal8Bit(std::getenv("LY_UI_SCREENSHOTS")) + "/" + QString::fromStdString(AName) + ".png";
  EXPECT_GT(QFileInfo(path).size(), 0) << AName;
  AWindow.hide();
}

// Fills the generic progress window with a long device path under the path ellipsis mode, two
// progress pairs and a Cancel button. ProgressWindows and Themed both use it, so the themed
// pictures can be compared with the plain one.
void ShootGenericProgress(const std::string& AName) {
  TForm_GenericProgress form;
  form.SetCurrentTask("Loading the music database");
  form.SetCurrentItemEllipsis(etPath);
  form.SetCurrentItem(
      "/private/var/mobile/Media/iTunes_Control/Music/F17/Some Artist - A Rather Long Album Title/"
      "07 The Track With The Long Name.m4a");
  form.SetProgressPosition(120, 48);
  form.SetProgressPositionTask(10, 7);
  form.SetSupportsCancel(true);
  Shoot(form, AName);
}

// SetUp skips before the private registry is set up, so TearDown calls the base TearDown only when
// screenshots were requested, matching what was set up. The theme is reset on every run because
// Themed applies other looks application-wide.
class Screenshots : public TPrivateRegistry {
 protected:
  void SetUp() override {
    if (!ScreenshotsRequested()) GTEST_SKIP() << "LY_UI_SCREENSHOTS is not set";
    TPrivateRegistry::SetUp();
  }
  void TearDown() override {
    TLyApplicationTheme().ApplyTheme("Windows");
    if (ScreenshotsRequested()) TPrivateRegistry::TearDown();
  }
};

}  // namespace

// Each window is filled with long, realistic texts so the pictures show how they wrap or are cut.
TEST_F(Screenshots, ProgressWindows) {
  ShootGenericProgress("generic_progress");

  TForm_MediaTransferProgress transfer;
  transfer.SetStatusTextLine1("Copying tracks to C:/Users/kim/Music/Lyrabox");
  transfer.SetStatusTextLine2(
      "/iTunes_Control/Music/F17/A Rather Long Album Title/07 The Track With The Long Name.m4a");
  transfer.SetStepProgressDeterminate(35, 100);
  transfer.SetProgressDeterminate(12, 40);
  Shoot(transfer, "transfer_progress");

  TForm_MediaFileScanProgress scan;
  scan.SetStatusTextLine1("Searching for media files");
  scan.SetStatusTextLine2("/DCIM/100APPLE/IMG_0042.MOV");
  Shoot(scan, "scan_progress");

  TForm_UpdateDownloadProgress download;
  download.UpdateProgress(1000, 640);
  Shoot(download, "download_progress");
}

TEST_F(Screenshots, Dialogs) {
  TOptions options;
  options.fDebugLoggingLevel = 1;
  options.fDetailedTransferLogging = true;
  options.fTransferFileTypeFilter = "mp3;m4a;aac";
  TForm_Options optionsDialog(nullptr, nullptr);
  // The options are attached after construction; the dialog gets no objects through its
  // constructor.
  optionsDialog.fOptions = &options;
  Shoot(optionsDialog, "options");

  TForm_About about;
  Shoot(about, "about");

  auto manager = std::make_shared<TLyApplicationThemeManager>(
      std::make_shared<TLyApplicationTheme>(),
      std::make_shared<TLyApplicationThemePersist>(platform::Registry::THive::CurrentUser,
                                                   "Software\\ZTL\\Lyrabox\\8", "ApplicationStyle"));
  // Storing Obsidian first means the theme dialog opens with a stored name selected rather than
  // empty.
  manager->ChangeConfiguredTheme("Obsidian");
  TForm_ApplicationTheme theme(nullptr, manager);
  Shoot(theme, "theme");

  TForm_SuppressibleConfirmationDialog confirmation;
  confirmation.LabelMessage->setText(TUserConsentManager::kConsentQuestion);
  Shoot(confirmation, "confirmation");

  TForm_EnterPassword password;
  password.LabelPasswordRequest->setText(TUserConsentManager::kPasswordRequest);
  // The dialog is shown before the keys are typed so that they reach a visible edit; the show
  // inside Shoot then does no harm.
  password.show();
  QTest::keyClicks(password.EditPassword, "secret");
  Shoot(password, "password");
}

TEST_F(Screenshots, Themed) {
  for (const char* name : {"Windows10 Dark", "Light", "Metropolis UI Blue"}) {
    TLyApplicationTheme().ApplyTheme(name);
    // Spaces become underscores in the file name, e.g. "Windows10 Dark" gives
    // generic_progress_Windows10_Dark.
    std::string file = std::string("generic_progress_") + name;
    for (char& c : file)
      if (c == ' ') c = '_';
    ShootGenericProgress(file);
  }
}
