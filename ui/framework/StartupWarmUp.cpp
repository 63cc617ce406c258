#include "ui/framework/StartupWarmUp.h"

#include <QDBusConnection>

TSessionBusWarmUp::TSessionBusWarmUp() : fThread([] { QDBusConnection::sessionBus(); }) {}

TSessionBusWarmUp::~TSessionBusWarmUp() { fThread.join(); }
