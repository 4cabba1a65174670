// The X11 capturer against a private Xvfb.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/x11_screen_capturer.h"
#include "tests/support/helpers.h"
#include "tests/support/xvfb.h"

namespace glimra::testing {
namespace {

using platform::CaptureArea;
using platform::Picture;

std::array<int, 3> PixelAt(const Picture& p, int x, int y) {
  // Rows are packed at three bytes a pixel with no padding. In a 320-wide picture, pixel (10, 20)
  // starts at (20 × 320 + 10) × 3 = 19230.
  const std::uint8_t* px = p.rgb.data() + (static_cast<std::size_t>(y) * p.width + x) * 3;
  return {px[0], px[1], px[2]};
}

class ScreenCapturerTest : public ::testing::Test {
 protected:
  Xvfb xvfb{320, 200};
  // Members are built in declaration order, so the server exists before the capturer is created.
  std::shared_ptr<platform::ScreenCapturer> capturer = platform::NewX11ScreenCapturer();
};

TEST_F(ScreenCapturerTest, ScreenHasTheScreensSizeAndColours) {
  // The window covers x 10–59 and y 20–59, so (59, 59) is its last pixel and (60, 60) lies outside
  // it.
  TestWindow w(10, 20, 50, 40, 0x3366cc, TestWindow::Focus::InputOnly);
  Picture p = capturer->Capture(CaptureArea::Screen);
  ASSERT_EQ(p.width, 320);
  ASSERT_EQ(p.height, 200);
  ASSERT_EQ(p.rgb.size(), 320u * 200 * 3);
  EXPECT_EQ(PixelAt(p, 10, 20), (std::array<int, 3>{0x33, 0x66, 0xcc}));
  EXPECT_EQ(PixelAt(p, 59, 59), (std::array<int, 3>{0x33, 0x66, 0xcc}));
  EXPECT_NE(PixelAt(p, 60, 60), (std::array<int, 3>{0x33, 0x66, 0xcc}));
}

TEST_F(ScreenCapturerTest, ActiveWindowFromTheWindowManagerOrTheInputFocus) {
  {
    TestWindow focused(5, 5, 100, 80, 0xff0000, TestWindow::Focus::InputOnly);
    // Only the input focus names a window here, so the capture is that window's 100 × 80.
    Picture p = capturer->Capture(CaptureArea::ActiveWindow);
    EXPECT_EQ(p.width, 100);
    EXPECT_EQ(p.height, 80);
    EXPECT_EQ(PixelAt(p, 0, 0), (std::array<int, 3>{0xff, 0, 0}));
  }
  {
    // The window manager's choice wins over the focus; a window partly off
    // the screen gives its visible part.
    TestWindow other(0, 0, 30, 30, 0x00ff00, TestWindow::Focus::InputOnly);
    // This window would reach x 340 and y 220. Clipped to the 320 × 200 screen it is 40 × 50, with
    // its bottom-right pixel at (39, 49).
    TestWindow active(280, 150, 60, 70, 0x0000ff, TestWindow::Focus::NetActive);
    Picture p = capturer->Capture(CaptureArea::ActiveWindow);
    EXPECT_EQ(p.width, 40);
    EXPECT_EQ(p.height, 50);
    EXPECT_EQ(PixelAt(p, 39, 49), (std::array<int, 3>{0, 0, 0xff}));
  }
}

TEST_F(ScreenCapturerTest, NoActiveWindowMeansTheScreen) {
  // With no window at all the whole screen is captured.
  Picture p = capturer->Capture(CaptureArea::ActiveWindow);
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 200);
}

TEST_F(ScreenCapturerTest, UnreadableWindowAndMissingDisplayRaiseClearErrors) {
  {
    TestWindow hidden(0, 0, 30, 30, 0, TestWindow::Focus::NetActive);
    // The window manager still names this window, but it is unmapped, so the capture raises an
    // error instead of falling back to the screen.
    hidden.Unmap();
    auto e = Raised([&] { capturer->Capture(CaptureArea::ActiveWindow); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->description(), "The active window is not visible");
  }
  {
    // DISPLAY is unset only for this scope.
    ScopedEnv unset("DISPLAY", std::nullopt);
    auto e = Raised([&] { capturer->Capture(CaptureArea::Screen); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->description(), "No display: DISPLAY is not set");
  }
  {
    // The display number names a server that is not running.
    ScopedEnv gone("DISPLAY", ":65000");
    auto e = Raised([&] { capturer->Capture(CaptureArea::Screen); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->description(), "Cannot open display \":65000\"");
  }
}

}  // namespace
}  // namespace glimra::testing
