// Lyrabox's entry point.

#include <QApplication>
#include <QMainWindow>

#include "platform/MainThread.h"

int main(int argc, char* argv[]) {
  platform::MainThread::SetMainThread();
  QApplication application(argc, argv);
  QApplication::setApplicationName("Lyrabox");
  QMainWindow window;
  window.setWindowTitle("Lyrabox 8.1");
  window.resize(1024, 700);
  window.show();
  return QApplication::exec();
}
