#include "ui/framework/ProgramCloseRequests.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <vector>

#include "platform/MainThread.h"
#include "platform/ProgramEnding.h"
#include "platform/TerminationSignals.h"
#include "ui/framework/Application.h"

namespace ProgramCloseRequests {

namespace {

std::function<void()>& MainWindowClose() {
  static std::function<void()> close;
  return close;
}

}  // namespace

void SetMainWindowClose(std::function<void()> AClose) { MainWindowClose() = std::move(AClose); }

void Request() {
  // From here on the workers get a short while, whatever the windows still do.
  platform::Ending::Begin();
  if (MainWindowClose()) {
    MainWindowClose()();
    return;
  }
  TLyApplication::Terminate();
  // Each box runs a loop of its own, which quit() reaches only once the program's loop runs.
  std::vector<QPointer<QDialog>> boxes;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible() && dialog->isModal())
      boxes.emplace_back(dialog);
  for (const QPointer<QDialog>& box : boxes)
    if (box) box->reject();
}

void EndAfterLoop() {
  platform::Ending::Begin();
  platform::MainThread::WaitUntil([] { return platform::Ending::StillWaiting().empty(); });
}

std::unique_ptr<QSocketNotifier> WatchTerminationSignals(int ADescriptor) {
  if (ADescriptor < 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(ADescriptor, QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
    if (platform::TerminationSignals::Drain() > 0) Request();
  });
  return notifier;
}

}  // namespace ProgramCloseRequests
