// Saves pictures of the program's small windows for review, as a person would see them:
//   ly_ui_screenshots <folder>
// Runs offscreen in a registry of its own, with the fixed locale and font of the user-interface
// tests, so pictures from two builds can be compared side by side.

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLocale>
#include <QTest>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/MainThread.h"
#include "platform/ProductConstants.h"
#include "platform/Registry.h"
#include "platform/TempFiles.h"
#include "services/UserConsentManager.h"
#include "ui/OffscreenLook.h"
#include "ui/dialogs/Form_ApplicationTheme.h"
#include "ui/dialogs/Form_EnterPassword.h"
#include "ui/dialogs/Form_SuppressibleConfirmationDialog.h"
#include "ui/framework/Application.h"
#include "ui/framework/ApplicationTheme.h"
#include "ui/framework/Form_GenericProgress.h"
#include "ui/framework/Form_MediaFileScanProgress.h"
#include "ui/framework/Form_MediaTransferProgress.h"
#include "ui/framework/Form_UpdateDownloadProgress.h"
#include "ui/framework/QtMainThreadBackend.h"
#include "ui/main/Form_About.h"
#include "ui/main/Form_Options.h"

namespace {

QString gFolder;
int gFailures = 0;

void Shoot(QWidget& AWindow, const std::string& AName) {
  AWindow.show();
  QTest::qWait(30);
  const QString path = gFolder + "/" + QString::fromStdString(AName) + ".png";
  if (AWindow.grab().save(path)) {
    std::printf("%s\n", qPrintable(path));
  } else {
    std::fprintf(stderr, "could not save %s\n", qPrintable(path));
    ++gFailures;
  }
  AWindow.hide();
}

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

void ProgressWindows() {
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

void Dialogs() {
  TOptions options;
  options.fDebugLoggingLevel = 1;
  options.fDetailedTransferLogging = true;
  options.fTransferFileTypeFilter = "mp3;m4a;aac";
  TForm_Options optionsDialog(nullptr, nullptr);
  optionsDialog.fOptions = &options;
  Shoot(optionsDialog, "options");

  TForm_About about;
  Shoot(about, "about");

  auto manager = std::make_shared<TLyApplicationThemeManager>(
      std::make_shared<TLyApplicationTheme>(),
      std::make_shared<TLyApplicationThemePersist>(platform::Registry::THive::CurrentUser,
                                                   kProductSettingsKey, "ApplicationStyle"));
  manager->ChangeConfiguredTheme("Obsidian");
  TForm_ApplicationTheme theme(nullptr, manager);
  Shoot(theme, "theme");

  TForm_SuppressibleConfirmationDialog confirmation;
  confirmation.LabelMessage->setText(TUserConsentManager::kConsentQuestion);
  Shoot(confirmation, "confirmation");

  TForm_EnterPassword password;
  password.LabelPasswordRequest->setText(TUserConsentManager::kPasswordRequest);
  password.show();
  QTest::keyClicks(password.EditPassword, "secret");
  Shoot(password, "password");
}

void Themed() {
  for (const char* name : {"Windows10 Dark", "Light", "Metropolis UI Blue"}) {
    TLyApplicationTheme().ApplyTheme(name);
    std::string file = std::string("generic_progress_") + name;
    for (char& c : file)
      if (c == ' ') c = '_';
    ShootGenericProgress(file);
  }
  TLyApplicationTheme().ApplyTheme("Windows");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  PrepareOffscreen();
  // The options and theme windows read and write settings: a registry of this run's own.
  setenv("LY_REGISTRY_ROOT", platform::Temp::CreateTempFolder("shots").c_str(), 1);
  platform::MainThread::SetMainThread();
  TLyApplication application(argc, argv);
  ApplyFixedLook();
  TQtMainThreadBackend mainThreadCalls;

  gFolder = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(gFolder)) {
    std::fprintf(stderr, "cannot make %s\n", argv[1]);
    return 1;
  }
  ProgressWindows();
  Dialogs();
  Themed();
  return gFailures == 0 ? 0 : 1;
}
