// A private X server for tests that need a screen: Xvfb on a free display
// number (it picks one itself through -displayfd), DISPLAY pointed at it for
// the server's lifetime.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "tests/support/helpers.h"

struct _XDisplay;  // Xlib's Display

namespace glimra::testing {

class Xvfb {
 public:
  // Starts the server with one screen of the given size, 24-bit colour.
  // Throws std::runtime_error when it does not come up.
  explicit Xvfb(int width = 640, int height = 480);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::optional<ScopedEnv> env_;
};

// A filled top-level window on the current DISPLAY, mapped and given the
// input focus; optionally also named in the root's _NET_ACTIVE_WINDOW the
// way a window manager does. Gone when the object goes.
class TestWindow {
 public:
  enum class Focus { ByInputFocus, ByNetActive };
  TestWindow(int x, int y, int width, int height, unsigned long rgb, Focus focus);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  void Unmap();

 private:
  ::_XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace glimra::testing
