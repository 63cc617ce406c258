// Lyrabox's entry point: start-up in its fixed order, the event loop, and shutdown in reverse.

#include <QCloseEvent>
#include <QMainWindow>
#include <QPointer>
#include <memory>

#include "app/UnitCode_DependencyInjectionContainer.h"
#include "foundation/UnitCode_EnvironmentManagement.h"
#include "foundation/UnitCode_ExceptionReporter.h"
#include "foundation/UnitCode_IDebugLog.h"
#include "foundation/Unit_BuildNumbers.h"
#include "foundation/Unit_GlobalEvent.h"
#include "foundation/Unit_SingleInstance.h"
#include "platform/MainThread.h"
#include "platform/SpecialFolders.h"
#include "ui/QtMainThreadBackend.h"
#include "ui/UpdaterWaitHook.h"
#include "ui/UnitCode_Application.h"
#include "ui/UnitCode_ApplicationTheme.h"
#include "ui/UnitCode_UiServices.h"

namespace {

const char kSingleInstanceMutex[] = "LyraboxSingleInstanceApp";
const char kCloseEventName[] = "{476C4866-C377-4BA8-BA19-892BA01FF796}";

// Stands in for the main window until the real one arrives: it only shows the title, and
// releases the container when it goes, as the main window does.
class TForm_Main final : public QMainWindow {
 public:
  TForm_Main() {
    setWindowTitle(QApplication::applicationDisplayName());
    resize(1024, 700);
  }
  ~TForm_Main() override { TDependencyInjectionContainer::UnregisterDependencies(); }
};

}  // namespace

int main(int argc, char* argv[]) {
  platform::MainThread::SetMainThread();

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
    TExceptionReporter::ProcessPendingCrashReport();
  }

  // The configured theme applies before any window exists.
  std::shared_ptr<ILyApplicationThemeManager> themeManager =
      TDependencyInjectionContainer::Resolve<ILyApplicationThemeManager>();
  themeManager->LoadAndApplyConfiguredTheme();

  // The window is owned here and destroyed last, after the loop, releasing the container.
  auto* mainForm = new TForm_Main();
  SetApplicationMainForm(mainForm);
  QPointer<TForm_Main> notifyWindow(mainForm);
  auto watcher = std::make_unique<TGlobalEventWatcher>(
      kCloseEventName, TNotifyWindow{[notifyWindow] {
        // Posted, never called: the watcher thread must not touch the window.
        QMetaObject::invokeMethod(qApp, [notifyWindow] {
          if (notifyWindow) notifyWindow->close();
        }, Qt::QueuedConnection);
      }});
  mainForm->show();

  const int result = QApplication::exec();

  watcher.reset();
  themeManager.reset();
  singleInstance.reset();
  SetApplicationMainForm(nullptr);
  delete mainForm;
  TExceptionReporter::Uninstall();
  return result;
}
