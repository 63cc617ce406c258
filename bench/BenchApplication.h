#pragma once
// The offscreen Qt application of the benchmarks that show views, made once and kept to the end
// of the process, never destroyed at exit: Qt's own globals may be gone by then, and tearing it
// down after those crashed.

#include <QApplication>
#include <cstdlib>
#include <memory>

// AName is the program's name as Qt sees it; it must outlive the process (a string literal).
inline void LyBenchEnsureApplication(const char* AName) {
  static QApplication* application = nullptr;
  if (application) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char* argv[] = {const_cast<char*>(AName), nullptr};
  application = std::make_unique<QApplication>(argc, argv).release();
}
