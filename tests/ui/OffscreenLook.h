#pragma once
// The offscreen set-up the user-interface tests share with the screenshot tool: no display, a
// fixed locale and font, so that texts, sizes and pictures come out the same everywhere.

#include <QApplication>
#include <QFont>
#include <QLocale>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/TempFiles.h"

// Before the application object exists. The screen is the platform's usual one (800 x 800 at the
// origin); beside it, to the right, lies a small second screen (640 x 400), on which windows must
// fit as well.
inline void PrepareOffscreen() {
  const std::string screens = platform::Temp::GetPrivateTempFolder() + "offscreen-screens.json";
  std::ofstream(screens)
      << R"({"screens": [)"
      << R"({"name": "", "x": 0, "y": 0, "width": 800, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},)"
      << R"({"name": "Side", "x": 800, "y": 0, "width": 640, "height": 400, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1})"
      << "]}\n";
  setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).c_str(), 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("XDG_RUNTIME_DIR", platform::Temp::GetPrivateTempFolder().c_str(), 0);
}

// Once the application object exists.
inline void ApplyFixedLook() {
  std::setlocale(LC_ALL, "C.UTF-8");
  QLocale::setDefault(QLocale::c());
  QApplication::setApplicationDisplayName(QStringLiteral("Lyrabox"));
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSize(9);
  QApplication::setFont(font);
}
