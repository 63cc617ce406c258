// Lyrabox's entry point: start-up in its fixed order, the event loop, and shutdown in reverse.

#include <QSocketNotifier>
#include <memory>

#include "app/DependencyInjectionContainer.h"
#include "foundation/BuildNumbers.h"
#include "foundation/EnvironmentManagement.h"
#include "foundation/ExceptionReporter.h"
#include "foundation/GlobalEvent.h"
#include "foundation/IDebugLog.h"
#include "foundation/PathUtils.h"
#include "foundation/SingleInstance.h"
#include "platform/MainThread.h"
#include "platform/ProgramEnding.h"
#include "platform/SpecialFolders.h"
#include "platform/TempFiles.h"
#include "platform/TerminationSignals.h"
#include "ui/framework/Application.h"
#include "ui/framework/ApplicationTheme.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/framework/FolderPicker.h"
#include "ui/framework/PlayableCopyWindows.h"
#include "ui/framework/ProgramCloseRequests.h"
#include "ui/framework/QtMainThreadBackend.h"
#include "ui/framework/UiServices.h"
#include "ui/framework/UpdaterWaitHook.h"
#include "ui/main/Form_Main.h"

namespace {

const char kSingleInstanceMutex[] = "LyraboxSingleInstanceApp";
const char kCloseEventName[] = "{476C4866-C377-4BA8-BA19-892BA01FF796}";

}  // namespace

int main(int argc, char* argv[]) {
  platform::MainThread::SetMainThread();
  // Before any library or thread starts: the program's own handling, which no library replaces.
  const int terminationRequests = platform::TerminationSignals::Install();

  // Search path for the device support libraries (none exist on this system; nothing changes).
  TEnvironmentManagement::AddAppleSoftwareSupportPaths();

  // A second copy ends at once, silently; one started while the first is ending waits for it.
  // The guard is held until the process is gone, so no two copies ever overlap.
  auto singleInstance = std::make_unique<TSingleInstanceApp>(kSingleInstanceMutex);
  if (!singleInstance->OkToRun() &&
      !singleInstance->OkToRunAfterEndingCopy(platform::Ending::kWorkerWaitBound + std::chrono::seconds(2)))
    return 0;
  // From the first request to end on, the workers get a short while; made before anything that
  // may wait for one, and gone last.
  platform::Ending::TEndingGuard ending;
  ending.SetOnBegin([guard = singleInstance.get()] { guard->MarkEnding(); });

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
    log->WriteLineFmt("Lyrabox %s started", GetRunningProgramVersionNumbers().ToStr().c_str());
    // The log outlives the container by this reference, so an end cut short is still told.
    ending.SetLastWords(
        [log, guard = singleInstance.get()](const std::vector<std::string>& AStillWaiting, int ASignal) {
          if (ASignal)
            log->WriteLineFmt("Lyrabox ends at once on a second termination signal (%d)", ASignal);
          else
            log->WriteLineFmt("Lyrabox ends without waiting longer than %lld ms for its workers",
                              static_cast<long long>(platform::Ending::kWorkerWaitBound.count()));
          for (const std::string& work : AStillWaiting) log->WriteLine("Still waiting: " + work);
          // The process is gone in a moment without unwinding: nothing it kept ready outlives it.
          TExceptionReporter::DiscardUnusedCrashFile();
          guard->ClearEndingMark();
        });
  }
  SetDirectoryPicker(PickFolder);
  InstallPlayableCopyWindows();

  // The configured theme applies before any window exists.
  std::shared_ptr<ILyApplicationThemeManager> themeManager =
      TDependencyInjectionContainer::Resolve<ILyApplicationThemeManager>();
  themeManager->LoadAndApplyConfiguredTheme();

  // A left private temporary folder of a killed run goes; ours is made later, on first use.
  platform::Temp::RemoveLeftPrivateFolders();

  // The close request and the termination signals are watched from before the main window
  // exists: the start-up may show a box, which they must end as well.
  // The watcher's call is posted, never run there: its thread must not touch the windows.
  auto watcher = std::make_unique<TGlobalEventWatcher>(
      kCloseEventName,
      TNotifyWindow{[] { platform::MainThread::Queue([] { ProgramCloseRequests::Request(); }); }});
  std::unique_ptr<QSocketNotifier> terminationNotifier =
      ProgramCloseRequests::WatchTerminationSignals(terminationRequests);

  // The pictures the forms share, then the main window; the window is owned here and destroyed
  // last, after the loop, releasing the container once its forms are gone. A request to end
  // during the start-up's boxes ends it before the window is made or shown.
  auto sharedData = std::make_unique<TDataModule_Shared>();
  TForm_Main::TServices services = TForm_Main::ResolveServices();
  TForm_Main* mainForm = nullptr;
  int result = 0;
  if (!TLyApplication::Terminated()) {
    mainForm =
        new TForm_Main(std::move(services), [] { TDependencyInjectionContainer::UnregisterDependencies(); });
    SetApplicationMainForm(mainForm);
    // A crash report of the last run reaches the log now that the main window listens for it.
    TExceptionReporter::ProcessPendingCrashReport();
  }
  if (!TLyApplication::Terminated()) {
    mainForm->show();
    ProgramCloseRequests::SetMainWindowClose([mainForm] { mainForm->CloseAsRequested(); });
    result = QApplication::exec();
    ProgramCloseRequests::SetMainWindowClose(nullptr);
  }

  // However the loop ended, the program is ending now; nothing below is freed while work that
  // may touch it is still under way.
  ProgramCloseRequests::EndAfterLoop();
  watcher.reset();
  terminationNotifier.reset();
  themeManager.reset();
  SetApplicationMainForm(nullptr);
  if (mainForm) {
    delete mainForm;
  } else {
    services = TForm_Main::TServices();
    TDependencyInjectionContainer::UnregisterDependencies();
  }
  sharedData.reset();
  SetDirectoryPicker(nullptr);
  UninstallPlayableCopyWindows();
  TExceptionReporter::Uninstall();
  return result;
}
