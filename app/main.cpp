// Lyrabox's entry point: start-up in its fixed order, the event loop, and shutdown in reverse.

#include <QFileDialog>
#include <QPointer>
#include <QSocketNotifier>
#include <memory>

#include "app/DependencyInjectionContainer.h"
#include "foundation/EnvironmentManagement.h"
#include "foundation/ExceptionReporter.h"
#include "foundation/IDebugLog.h"
#include "foundation/BuildNumbers.h"
#include "foundation/GlobalEvent.h"
#include "foundation/PathUtils.h"
#include "foundation/SingleInstance.h"
#include "platform/MainThread.h"
#include "platform/SpecialFolders.h"
#include "platform/TerminationSignals.h"
#include "ui/framework/QtMainThreadBackend.h"
#include "ui/framework/UpdaterWaitHook.h"
#include "ui/framework/Application.h"
#include "ui/framework/ApplicationTheme.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/framework/PlayableCopyWindows.h"
#include "ui/framework/UiServices.h"
#include "ui/main/Form_Main.h"

namespace {

const char kSingleInstanceMutex[] = "LyraboxSingleInstanceApp";
const char kCloseEventName[] = "{476C4866-C377-4BA8-BA19-892BA01FF796}";

// The folder picker of the program's dialogs.
bool PickDirectory(void* AOwner, std::string& ADirectory, const std::string& ATitle) {
  QWidget* owner = static_cast<QWidget*>(AOwner);
  if (!owner) owner = GetApplicationMainForm();
  const QString chosen = QFileDialog::getExistingDirectory(owner, QString::fromStdString(ATitle),
                                                           QString::fromStdString(ADirectory));
  if (chosen.isEmpty()) return false;
  ADirectory = chosen.toStdString();
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  platform::MainThread::SetMainThread();
  // Before any library or thread starts: the program's own handling, which no library replaces.
  const int terminationRequests = platform::TerminationSignals::Install();

  // Search path for the device support libraries (none exist on this system; nothing changes).
  TEnvironmentManagement::AddAppleSoftwareSupportPaths();

  // A second copy ends at once, silently.
  auto singleInstance = std::make_unique<TSingleInstanceApp>(kSingleInstanceMutex);
  if (!singleInstance->OkToRun()) return 0;

  TLyApplication application(argc, argv);
  QApplication::setApplicationName("Lyrabox");
  QApplication::setApplicationDisplayName("Lyrabox 8.1");
  QApplication::setQuitOnLastWindowClosed(true);
  TQtMainThreadBackend mainThreadCalls;
  InstallUpdaterWaitHook();

  SetUiServiceContainer(&TDependencyInjectionContainer::GetContainer);
  TDependencyInjectionContainer::RegisterDependencies();
  {
    const std::string logs = TDependencyInjectionContainer::GetLogsPath();
    TExceptionReporter::Install(logs + "CrashReport.txt");
    auto log = TDependencyInjectionContainer::Resolve<IDebugLog>();
    log->WriteLineFmt("Lyrabox %s started", GetVersionNumbers(platform::Folders::GetProgramPath(), false).ToStr().c_str());
  }
  SetDirectoryPicker(PickDirectory);
  InstallPlayableCopyWindows();

  // The configured theme applies before any window exists.
  std::shared_ptr<ILyApplicationThemeManager> themeManager =
      TDependencyInjectionContainer::Resolve<ILyApplicationThemeManager>();
  themeManager->LoadAndApplyConfiguredTheme();

  // The close request is watched from before the main window exists: making the window may
  // show a message box, which the request must end as well.
  auto notifyWindow = std::make_shared<QPointer<QWidget>>();
  const auto closeProgram = [notifyWindow] {
    if (*notifyWindow) (*notifyWindow)->close();
    // A message box or the splash may still be up: the loop ends all the same, nested loops
    // included.
    QApplication::quit();
  };
  auto watcher = std::make_unique<TGlobalEventWatcher>(
      kCloseEventName, TNotifyWindow{[closeProgram] {
        // Posted, never called: the watcher thread must not touch the window.
        platform::MainThread::Queue(closeProgram);
      }});
  // SIGTERM and SIGINT close the program as the close request does.
  std::unique_ptr<QSocketNotifier> terminationNotifier;
  if (terminationRequests >= 0) {
    terminationNotifier = std::make_unique<QSocketNotifier>(terminationRequests, QSocketNotifier::Read);
    QObject::connect(terminationNotifier.get(), &QSocketNotifier::activated, [closeProgram] {
      if (platform::TerminationSignals::Drain() > 0) closeProgram();
    });
  }

  // The pictures the forms share, then the main window; the window is owned here and destroyed
  // last, after the loop, releasing the container once its forms are gone.
  auto sharedData = std::make_unique<TDataModule_Shared>();
  auto* mainForm = new TForm_Main(TForm_Main::ResolveServices(), [] { TDependencyInjectionContainer::UnregisterDependencies(); });
  SetApplicationMainForm(mainForm);
  *notifyWindow = mainForm;
  // A crash report of the last run reaches the log now that the main window listens for it.
  TExceptionReporter::ProcessPendingCrashReport();
  mainForm->show();

  const int result = QApplication::exec();

  watcher.reset();
  terminationNotifier.reset();
  themeManager.reset();
  singleInstance.reset();
  SetApplicationMainForm(nullptr);
  delete mainForm;
  sharedData.reset();
  SetDirectoryPicker(nullptr);
  UninstallPlayableCopyWindows();
  TExceptionReporter::Uninstall();
  return result;
}
