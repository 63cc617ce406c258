#include "ui/framework/StartupWarmUp.h"

#include <QDBusConnection>

#include "platform/ProgramEnding.h"

TSessionBusWarmUp::TSessionBusWarmUp()
    : fThread([] {
        const platform::Ending::TWaitingWork waiting("connecting to the session bus");
        QDBusConnection::sessionBus();
      }) {}

TSessionBusWarmUp::~TSessionBusWarmUp() { fThread.join(); }
