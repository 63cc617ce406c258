/*
 * Runs the tray program. It wires the checks to the alert window, the registered products and the
 * tray menu, and drives the checks from timers and menu actions. The update timer is single-shot:
 * it fires first after one minute and is re-armed for ten minutes after each tick. A second timer
 * retries every five seconds until a tray exists. fChecking keeps scheduled and manual runs from
 * overlapping. Close begins the program's ending before the event loop quits, and the destructor
 * saves the old news.
 */
#include "checker/program/MainForm.h"

#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <cmath>
#include <thread>

#include "checker/Autostart.h"
#include "checker/DebugLog.h"
#include "checker/program/ThreadedProgressForm.h"
#include "foundation/BuildNumbers.h"
#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "platform/ProgramEnding.h"

extern char** environ;

namespace {

constexpr int kFirstTickMs = 60000;
constexpr int kTickMs = 600000;
constexpr int kTrayRetryMs = 5000;
constexpr const char* kTitle = "ZTL Updater";

bool ConfirmYesNo(const std::string& AText) {
  QMessageBox box(QMessageBox::Question, kTitle, QString::fromStdString(AText),
                  QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::Yes);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  return box.exec() == QMessageBox::Yes;
}

void ErrorOK(const std::string& AText) {
  QMessageBox box(QMessageBox::Critical, kTitle, QString::fromStdString(AText), QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
}

// The user's long date, as the locale writes it.
std::string LongDate(TDateTime AValue) {
  const auto parts = platform::DateTime::Decode(AValue);
  return QLocale().toString(QDate(parts.Year, parts.Month, parts.Day), QLocale::LongFormat).toStdString();
}

}  // namespace

TManiForm::TManiForm(const QString& ANewsFile) {
  // OldNews.dat: a failure to read it leaves the list empty.
  checker::TChecksEnvironment env;
  env.Now = [] { return platform::DateTime::NowLocal(); };
  env.LongDate = &LongDate;
  env.Log = [](const std::string& AMessage, const std::string& AContext) {
    checker::LogMessage(AMessage, AContext);
  };
  // Dereferences fAlertWindow when called, and that window is created only further down, so
  // nothing before that point may show alerts.
  env.ShowAlertWindow = [this] { fAlertWindow->ShowMessages(); };
  env.VersionOf = [](const std::string& AFile) { return GetVersionNumbers(AFile, true); };
  fSettings = std::make_unique<checker::TAppSettings>();
  fChecks = std::make_unique<checker::TChecks>(fApps, *fSettings, fAlerts, fService, env);
  fChecks->LoadOldNews(checker::TChecks::GetOldNewsFileName());

  fAlertWindow = std::make_unique<TAlertWindow>(fAlerts);
  fAlertWindow->Images = &fImages;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize size = screen->size();
    // Half the screen, with the width capped at 750: a 1920x1080 screen gives 750x540, and a
    // 1280x800 one gives 640x400.
    fAlertWindow->SetMaximumArea(std::min(size.width() / 2, 750), size.height() / 2);
  }
  fAlertWindow->OnCanDeleteMessage = [this](int AIndex) { return fChecks->CanDeleteMessage(AIndex); };
  fAlertWindow->OnAnchorClick = [](const QString& AHref) {
    // Only web addresses open; anything else in a received news item is ignored.
    if (!checker::IsOpenableLink(AHref.toStdString())) return;
    // Where no opener is installed, or it fails, say so instead of doing nothing.
    const std::string href = AHref.toStdString();
    const auto onEnded = [href](int AStatus) {
      if (AStatus == 0) return;
      const std::string text = platform::Processes::DesktopOpenFailedText(href, AStatus);
      platform::MainThread::Queue([text] {
        checker::LogMessage(text, "TMainForm.AlertWindowAnchorClick");
        QMessageBox::warning(nullptr, QApplication::applicationName(), QString::fromStdString(text));
      });
    };
    if (platform::Processes::OpenWithDesktopChecked(href, onEnded) !=
        platform::Processes::TDesktopOpen::Opened)
      QMessageBox::warning(
          nullptr, QApplication::applicationName(),
          QStringLiteral(
              "\"%1\" cannot be opened: no program to open it is installed (xdg-open, from the package xdg-utils).")
              .arg(AHref));
  };
  // The built-in picture at index 0.
  fImages.append(QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation));

  // Loaded before BuildTrayMenu. That method drops entries whose executable is no longer a file
  // and makes a menu item of each remaining one.
  fApps.Load();
  BuildTrayMenu();
  if (!ANewsFile.isEmpty()) fChecks->LoadNewsFile(QFileInfo(ANewsFile).absoluteFilePath().toStdString());

  // Single-shot and re-armed only by UpdateTimerTick, so a long tick never overlaps the next.
  fUpdateTimer.setSingleShot(true);
  connect(&fUpdateTimer, &QTimer::timeout, this, [this] { UpdateTimerTick(); });
  fUpdateTimer.start(kFirstTickMs);
  fTrayTimer.setInterval(kTrayRetryMs);
  connect(&fTrayTimer, &QTimer::timeout, this, [this] { TrayIconRegisterTimer(); });
  // Tried at once; the retry timer starts only if no tray is available yet.
  TrayIconRegisterTimer();
}

TManiForm::~TManiForm() {
  fUpdateTimer.stop();
  fChecks->SaveOldNews(checker::TChecks::GetOldNewsFileName());
}

void TManiForm::BuildTrayMenu() {
  // Walked backwards so a deletion never shifts an entry not yet visited.
  for (int i = fApps.Count() - 1; i >= 0; --i) {
    if (!fApps.GetItem(i).IsValid()) fApps.Delete(i);
  }
  fMenu.addSeparator();
  // Some trays never pass a click on to the icon: the menu is the one way that works on every one.
  fMenu.addAction("Show Alerts", this, [this] { fAlertWindow->ShowMessages(); });
  fMenu.addAction("Check Now", this, [this] { CheckNow(); });
  fMenu.addSeparator();
  fMenu.addAction("Exit", this, [this] { Close(); });
  QFileIconProvider icons;
  for (int i = 0; i < fApps.Count(); ++i) {
    checker::TRegisteredApp& app = fApps.GetItem(i);
    fImages.append(icons.icon(QFileInfo(QString::fromStdString(app.AppExe))));
    // Index 0 holds the built-in picture, so app i gets icon index i + 1.
    app.IconIndex = static_cast<int>(fImages.size()) - 1;
    auto* item = new QAction(fImages.back(), QString::fromStdString("Run " + app.AppName), &fMenu);
    // The lambda keeps the index, so fApps must not change once the menu is built.
    connect(item, &QAction::triggered, this, [this, i] { RunProduct(i); });
    // Each item goes before the current first action, so the products end up above the separator
    // in reverse list order.
    fMenu.insertAction(fMenu.actions().value(0), item);
  }
}

void TManiForm::RunProduct(int AIndex) {
  const std::string exe = fApps.GetItem(AIndex).AppExe;
  QGuiApplication::setOverrideCursor(Qt::BusyCursor);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new session keeps the product apart from this program's session; it gets no arguments beyond
  // its own path.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  if (posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv, environ) == 0) {
    // Reap it when it ends, so no zombie stays behind.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  }
  posix_spawnattr_destroy(&attr);
  // Restored after one second whether or not the spawn succeeded.
  QTimer::singleShot(1000, [] { QGuiApplication::restoreOverrideCursor(); });
}

void TManiForm::CheckNow() {
  const Qt::KeyboardModifiers keys = QGuiApplication::queryKeyboardModifiers();
  // Holding Ctrl and Shift while choosing Check Now offers to turn off autostart instead of
  // checking.
  if ((keys & Qt::ShiftModifier) && (keys & Qt::ControlModifier)) {
    DisableAutostartEvent(this);
  } else {
    RunManualChecks();
  }
}

void TManiForm::RunManualChecks() {
  // A run under way already asks for everything a new one would.
  if (fManualCheckRunning || fChecking) return;
  fManualCheckRunning = true;
  // The busy cursor and the icon's hint say that the checks run, once the menu has gone.
  QGuiApplication::setOverrideCursor(Qt::BusyCursor);
  if (fTrayIcon) fTrayIcon->setToolTip(QStringLiteral("%1 - checking for updates").arg(kTitle));
  // Deferred to the event loop so the menu closes and the cursor and hint appear before the checks
  // occupy this thread.
  QTimer::singleShot(0, this, [this] {
    const bool ran = RunChecks(false, "checking for updates");
    QGuiApplication::restoreOverrideCursor();
    fManualCheckRunning = false;
    // A run skipped or cut short by the program's ending reports nothing.
    if (!ran) return;
    const std::string outcome =
        checker::TChecks::ManualCheckOutcome(fChecks->LastRunProblem(), !fAlerts.Messages.empty());
    checker::LogMessage(outcome, "TMainForm.actCheckNowExecute");
    if (fTrayIcon) {
      fTrayIcon->setToolTip(kTitle);
      fTrayIcon->showMessage(
          kTitle, QString::fromStdString(outcome),
          fChecks->LastRunProblem().empty() ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning,
          kOutcomeMessageMs);
    }
  });
}

bool TManiForm::RunChecks(bool AAutomatic, const char* AWhat) {
  if (platform::Ending::IsEnding()) return false;
  // fChecking is set to true and bound by reference; the destructor clears it even if RunAllChecks
  // throws.
  struct TRunning {
    bool& Flag;
    ~TRunning() { Flag = false; }
  } running{fChecking = true};
  {
    // The waiting object lives only as long as RunAllChecks.
    const platform::Ending::TWaitingWork waiting(AWhat);
    fChecks->RunAllChecks(AAutomatic);
  }
  // False when the ending began during the run.
  return !platform::Ending::IsEnding();
}

void TManiForm::UpdateTimerTick() {
  // While a manual run is under way, or no automatic check is due, nothing runs but the timer is
  // still re-armed. Only a run that ends in the program's ending leaves it stopped.
  if (!fChecking && fChecks->AutomaticCheckDue() && !RunChecks(true, "checking for updates (scheduled)"))
    return;
  fUpdateTimer.start(kTickMs);
}

void TManiForm::TrayIconRegisterTimer() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    if (!fTrayWaitLogged) {
      checker::LogMessage("The tray icon waits for the notification area",
                          "TMainForm.tmrTrayIconRegisterTimer");
      fTrayWaitLogged = true;
    }
    // Logged once, then retried every five seconds until the tray appears.
    fTrayTimer.start();
    return;
  }
  fTrayIcon = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon());
  fTrayIcon->setToolTip(kTitle);
  fTrayIcon->setContextMenu(&fMenu);
  connect(fTrayIcon.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason AReason) { TrayIconActivated(AReason); });
  fTrayIcon->show();
  fTrayTimer.stop();
  checker::LogMessage("The tray icon is added", "TMainForm.tmrTrayIconRegisterTimer");
}

void TManiForm::TrayIconActivated(QSystemTrayIcon::ActivationReason AReason) {
  // Trays that speak the StatusNotifierItem protocol only ever report a single click.
  if (AReason == QSystemTrayIcon::Trigger || AReason == QSystemTrayIcon::DoubleClick)
    fAlertWindow->ShowMessages();
}

void TManiForm::ShutdownEvent(void*) { Close(); }

void TManiForm::ManualUpdateEvent(void*) { RunManualChecks(); }

void TManiForm::DisableAutostartEvent(void*) {
  // Declining either question leaves things as they are; if the entry cannot be removed, its path
  // is named.
  if (!ConfirmYesNo(checker::kAutostartQuestion)) return;
  const std::string entry = checker::AutostartEntryPath();
  if (!checker::RemoveAutostartEntry(entry)) {
    ErrorOK(checker::AutostartRemovalFailedText(entry));
    return;
  }
  if (ConfirmYesNo(checker::kAlsoCloseQuestion)) Close();
}

void TManiForm::Close() {
  // However it was asked for, the end is bounded: a check still waiting does not hold it.
  platform::Ending::Begin();
  // The ending is begun first, so any check returning after this sees it and RunChecks reports no
  // run.
  if (fAlertWindow) fAlertWindow->hide();
  TThreadedProgressForm::CallOffAll();
  QApplication::quit();
}
