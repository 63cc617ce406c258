/*
 * Gives the updater a wait that runs a nested event loop, checks the done test every 20 ms, and
 * returns at once when it is already done.
 */
#include "ui/framework/UpdaterWaitHook.h"

#include <QEventLoop>
#include <QTimer>

#include "services/ZtlProductUpdater.h"

void InstallUpdaterWaitHook() {
  TZtlProductUpdater::SetWaitHook([](const std::function<bool()>& ADone) {
    if (ADone()) return;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (ADone()) loop.quit();
    });
    poll.start(20);
    loop.exec();
  });
}
