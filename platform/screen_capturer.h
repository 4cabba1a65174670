// Pictures of the X screen: the whole screen or the active window.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace glimra::platform {

// An 8-bit RGB picture, rows top to bottom, no padding.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes

  bool empty() const { return width <= 0 || height <= 0; }
};

enum class CaptureArea {
  Screen,        // the root window
  ActiveWindow,  // _NET_ACTIVE_WINDOW, else the input focus; the screen when neither names a window
};

class ScreenCapturer {
 public:
  virtual ~ScreenCapturer() = default;
  // What is visible of the area now. Raises AutomationError with a clear
  // text when there is no display or the window cannot be read.
  virtual Picture Capture(CaptureArea area) = 0;
};

}  // namespace glimra::platform
