#pragma once
// The offscreen set-up the user-interface tests share with the screenshot tool: no display, a
// fixed locale and font, so that texts, sizes and pictures come out the same everywhere.

#include <QApplication>
#include <QFont>
#include <QLocale>
#include <clocale>
#include <cstdlib>

#include "platform/TempFiles.h"

// Before the application object exists.
inline void PrepareOffscreen() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
