#include "ui/framework/StartupWarmUp.h"

#include <fontconfig/fontconfig.h>

#include <QDBusConnection>

TFontConfigWarmUp::TFontConfigWarmUp() : fThread([] { FcInit(); }) {}

TFontConfigWarmUp::~TFontConfigWarmUp() { fThread.join(); }

TSessionBusWarmUp::TSessionBusWarmUp() : fThread([] { QDBusConnection::sessionBus(); }) {}

TSessionBusWarmUp::~TSessionBusWarmUp() { fThread.join(); }
