// ZTLChecker: the tray update checker.

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <QStyle>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "checker/DebugLog.h"
#include "checker/program/MainForm.h"
#include "checker/program/ThreadedProgressForm.h"
#include "foundation/GlobalEvent.h"
#include "foundation/SingleInstance.h"
#include "platform/MainThread.h"
#include "platform/ProgramEnding.h"
#include "platform/Registry.h"
#include "platform/SpecialFolders.h"
#include "platform/TerminationSignals.h"
#include "ui/framework/QtMainThreadBackend.h"

namespace {

// The events through which the installer and other programs steer the checker. The installer
// names them without the "Global\" prefix; either form reaches the same event.
constexpr char kCloseEvent[] = "{AF467791-7FB5-4B7E-B34E-95A3EEBDD91D}";
constexpr char kCheckNowEvent[] = "{9E8B8683-D595-42CE-A832-04C55BEB3DD3}";
constexpr char kAutostartRemovalEvent[] = "{F2214E9B-6DA3-4B93-82F3-4F3884EDF688}";

// Reports what escapes an event handler to the checker's log instead of ending the program.
class TCheckerApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* AReceiver, QEvent* AEvent) override {
    try {
      return QApplication::notify(AReceiver, AEvent);
    } catch (const std::exception& error) {
      checker::LogMethodError(checker::ExceptionClassName(error) + ": " + error.what(), checker::eoSilent,
                              "notify", "TCheckerApplication");
    } catch (...) {
      checker::LogMethodError("unknown exception", checker::eoSilent, "notify", "TCheckerApplication");
    }
    return false;
  }
};

// Says in the log once the events are watched: a signal sent before then is cleared when its
// watcher starts, so whoever steers the checker (the installer, a script) can tell from here on
// that none goes unseen. A watcher that failed is named with its reason.
void LogWatchedEvents(const std::vector<std::pair<const TGlobalEventWatcher*, const char*>>& AWatchers) {
  bool all = true;
  for (const auto& [watcher, name] : AWatchers) {
    if (watcher->WaitUntilWatching(std::chrono::seconds(10))) continue;
    all = false;
    const std::string error = watcher->LastError();
    checker::LogMessage(
        std::string("The ") + name + " event is not watched" + (error.empty() ? " yet" : ": " + error),
        "Kestrun - entry point");
  }
  if (all)
    checker::LogMessage("The close, Check Now and autostart removal events are watched",
                        "Kestrun - entry point");
}

}  // namespace

int main(int argc, char** argv) {
  // Before any library or thread starts: a logout's or Ctrl+C's signal ends the checker as its
  // Exit does, tidying what its end tidies.
  const int terminationRequests = platform::TerminationSignals::Install();
  auto guard = std::make_unique<TSingleInstanceApp>("ZTLKestrunSingleInstanceApp");
  // One started while the running one ends waits for it; otherwise a second copy ends at once.
  if (!guard->OkToRun() &&
      !guard->OkToRunAfterEndingCopy(platform::Ending::kWorkerWaitBound + std::chrono::seconds(2)))
    return 0;
  // From a termination signal or Exit on, a web call waiting on a server that never answers gets
  // a short while only.
  platform::Ending::TEndingGuard ending;
  ending.SetOnBegin([instance = guard.get()] { instance->MarkEnding(); });
  const std::string logs =
      platform::Folders::GetSpecialFolder(platform::Folders::TSpecialFolder::RoamingAppData, true) +
      "ZTL/Kestrun/Logs/";
  checker::InitDebugLog(logs, "Kestrun", "Kestrun - entry point", 4194304, -1);
  // A settings file that could not be read (set aside, settings empty) is said in the log too.
  platform::Registry::SetDiagnosticHandler(
      [](const std::string& ALine) { checker::LogMessage(ALine, "Kestrun - settings"); });
  ending.SetLastWords([instance = guard.get()](const std::vector<std::string>& AStillWaiting, int ASignal) {
    if (ASignal)
      checker::LogMessageFmt("Kestrun - entry point", "Ends at once on a second termination signal (%d)",
                             ASignal);
    else
      checker::LogMessageFmt("Kestrun - entry point",
                             "Ends without waiting longer than %lld ms for its checks",
                             static_cast<long long>(platform::Ending::kWorkerWaitBound.count()));
    for (const std::string& work : AStillWaiting)
      checker::LogMessage("Still waiting: " + work, "Kestrun - entry point");
    // The process is gone in a moment without unwinding: no stale mark outlives it.
    instance->ClearEndingMark();
  });
  // The checker sends no reports itself; a submission through its log shows this window.
  checker::GetDebugLog()->CreateSubmissionProgress = &CreateSubmissionProgressWindow;

  int exitCode = 0;
  {
    TCheckerApplication app(argc, argv);
    app.setApplicationName("ZTL Updater");
    app.setQuitOnLastWindowClosed(false);
    app.setWindowIcon(app.style()->standardIcon(QStyle::SP_BrowserReload));
    TQtMainThreadBackend mainThreadCalls;
    const QStringList args = app.arguments();
    auto owned = std::make_unique<TManiForm>(args.size() > 1 ? args[1] : QString());
    TManiForm& form = *owned;
    std::unique_ptr<QSocketNotifier> termination;
    if (terminationRequests >= 0) {
      termination = std::make_unique<QSocketNotifier>(terminationRequests, QSocketNotifier::Read);
      QObject::connect(termination.get(), &QSocketNotifier::activated, [&form] {
        if (platform::TerminationSignals::Drain() > 0) form.ShutdownEvent(nullptr);
      });
    }
    {
      TGlobalEventWatcher close(kCloseEvent,
                                TEventCallback([&form](void* ASender) { form.ShutdownEvent(ASender); }));
      TGlobalEventWatcher checkNow(
          kCheckNowEvent, TEventCallback([&form](void* ASender) { form.ManualUpdateEvent(ASender); }));
      TGlobalEventWatcher autostart(kAutostartRemovalEvent, TEventCallback([&form](void* ASender) {
                                      form.DisableAutostartEvent(ASender);
                                    }));
      // Once the loop runs: a close that comes meanwhile ends it as usual.
      QTimer::singleShot(0, [&] {
        LogWatchedEvents({{&close, "close"}, {&checkNow, "Check Now"}, {&autostart, "autostart removal"}});
      });
      exitCode = app.exec();
    }
    // However the loop ended, the checker is ending. The form goes first, saving the dismissed
    // news; a web call given up meanwhile may still be under way, and the log it may write to
    // stays until it has returned or the while has passed.
    platform::Ending::Begin();
    termination.reset();
    owned.reset();
    platform::MainThread::WaitUntil([] { return platform::Ending::StillWaiting().empty(); });
    // The last words need the log: they are not said from here on.
    ending.SetLastWords(nullptr);
    platform::Registry::SetDiagnosticHandler(nullptr);
    checker::FreeDebugLog();
  }
  guard.reset();
  return exitCode;
}
