// The user-interface tests run offscreen in an application object of the program's own kind,
// with a fixed locale and font, so that texts, sizes and pictures come out the same everywhere.

#include <gtest/gtest.h>

#include <QFont>
#include <QLocale>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "OffscreenLook.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"
#include "ui/framework/Application.h"
#include "ui/framework/QtMainThreadBackend.h"

namespace {

// The offscreen platform tells about every window feature it lacks; that says nothing about us.
void FilterMessages(QtMsgType AType, const QMessageLogContext& AContext, const QString& AText) {
  if (AText.startsWith(QLatin1String("This plugin does not support")) ||
      AText == QLatin1String("Unimplemented code."))
    return;
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(AType, AContext, AText)));
}

}  // namespace

int main(int argc, char** argv) {
  PrepareOffscreen();
  qInstallMessageHandler(FilterMessages);
  platform::MainThread::SetMainThread();
  TLyApplication application(argc, argv);
  ApplyFixedLook();
  TQtMainThreadBackend mainThreadCalls;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
