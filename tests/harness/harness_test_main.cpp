#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

// The tests need a QApplication; they run on the offscreen platform so that no
// display is needed. (This main replaces the one of gtest_main.)
int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
