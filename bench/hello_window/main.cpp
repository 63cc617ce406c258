// The yardstick of the start-up benchmark: the least a Qt widget program does to show a window
// with a line of text in it.
#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QLabel label("Hello, world");
  label.resize(320, 200);
  label.show();
  return application.exec();
}
