#include <QApplication>

#include "harness/harness_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("harness");
  glimra::harness::HarnessWindow window;
  window.show();
  return QApplication::exec();
}
