/*
 * Shows one harness window, with the default message box and the system clock, and runs the Qt
 * event loop until the window closes.
 */
#include <QApplication>

#include "harness/harness_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(glimra::harness::kProgramTitle);
  glimra::harness::HarnessWindow window;
  window.show();
  return QApplication::exec();
}
