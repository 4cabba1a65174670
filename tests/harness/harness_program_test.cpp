// The harness program itself on a private Xvfb: it starts from the build tree
// with no set-up, opens its window at the designed size, and ends when the
// window is closed.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

// Last: Xlib defines macros (None, Bool, Status) that gtest's headers must not see.
#include <X11/Xlib.h>

namespace glimra::testing {
namespace {

using namespace std::chrono_literals;

// Polls `probe` until it yields a non-empty text or about ten seconds pass.
template <class F>
std::string WaitFor(F probe) {
  for (int i = 0; i < 200; ++i) {
    if (std::string value = probe(); !value.empty()) return value;
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

TEST(HarnessProgramTest, OpensItsWindowUnderXvfbAndEndsWhenItIsClosed) {
  TempDir dir;
  Xvfb xvfb(1280, 480);
  const std::string& display = xvfb.display();

  // The private display has no session bus; say so, or libdbus tries to
  // start one for it (and leaves an allocation the leak checker reports).
  ChildProcess harness({BinDir() + "/harness"},
                       {{"QT_QPA_PLATFORM", "xcb"},
                        {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                        {"GLIMRA_CLASS_REGISTRY", dir / "classes.ini"}},
                       dir / "harness.out", dir / "harness.err");
  // The window as the X server sees it.
  std::smatch m;
  std::string info = WaitFor([&]() -> std::string {
    ChildProcess xwininfo({"/usr/bin/xwininfo", "-display", display, "-name", "Zelmor API Harness"},
                          {}, dir / "xwininfo.out", dir / "xwininfo.err");
    return xwininfo.Wait() == 0 ? ReadFile(dir / "xwininfo.out") : "";
  });
  ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Window id: (0x[0-9a-f]+))")))
      << info << ReadFile(dir / "harness.err");
  const Window window = std::stoul(m[1].str(), nullptr, 16);
  // Xvfb has no resource database, so the screen is at 96 logical dots per inch:
  // 16620 x 5865 twips are 1108 x 391 pixels.
  EXPECT_NE(info.find("Width: 1108\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 391\n"), std::string::npos) << info;

  // Close it as a window manager would.
  std::unique_ptr<Display, int (*)(Display*)> x(XOpenDisplay(display.c_str()), XCloseDisplay);
  ASSERT_NE(x, nullptr);
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(x.get(), "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(x.get(), "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(x.get(), window, False, NoEventMask, &close);
  XFlush(x.get());
  EXPECT_EQ(harness.Wait(), 0) << ReadFile(dir / "harness.err");
  x.reset();  // before the server goes, or Xlib ends this process
}

}  // namespace
}  // namespace glimra::testing
