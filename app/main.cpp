// Lyrabox's entry point.

#include <QApplication>
#include <QMainWindow>

#include "app/QtMainThreadBackend.h"
#include "platform/MainThread.h"

int main(int argc, char* argv[]) {
  platform::MainThread::SetMainThread();
  QApplication application(argc, argv);
  QApplication::setApplicationName("Lyrabox");
  TQtMainThreadBackend mainThreadCalls;
  QMainWindow window;
  window.setWindowTitle("Lyrabox 8.1");
  window.resize(1024, 700);
  window.show();
  return QApplication::exec();
}
