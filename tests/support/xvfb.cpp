/*
 * Starts Xvfb with posix_spawnp, learns its display number through -displayfd, and points DISPLAY
 * at it until the destructor restores DISPLAY and ends the server. TestWindow opens its own
 * connection to the current DISPLAY, creates and focuses an override-redirect window, and clears
 * _NET_ACTIVE_WINDOW when it goes.
 */
#include "tests/support/xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace glimra::testing {

Xvfb::Xvfb(int width, int height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(),
                        "-nolisten", "tcp", "-noreset", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on fd 3, so only that copy of the write end reaches Xvfb.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, a server that dies before writing shows up as end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("Xvfb cannot be started");
  }
  // The server writes its display number once it accepts connections.
  std::string number;
  // Reads one byte at a time, each with a wait of at most 10 seconds, until a newline, end of file
  // or timeout; "1\n" gives display ":1".
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  display_ = ":" + number;
  env_.emplace("DISPLAY", display_);
}

Xvfb::~Xvfb() {
  // DISPLAY is restored before the server is ended.
  env_.reset();
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

TestWindow::TestWindow(int x, int y, int width, int height, unsigned long rgb, Focus focus) {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) throw std::runtime_error("no display for the test window");
  Window root = DefaultRootWindow(display_);
  XSetWindowAttributes attr{};
  attr.background_pixel = rgb;  // TrueColor 24-bit: the pixel is 0xRRGGBB
  attr.override_redirect = True;  // placed exactly where asked, as without a window manager
  window_ = XCreateWindow(display_, root, x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWBackPixel | CWOverrideRedirect, &attr);
  XMapRaised(display_, window_);
  XSync(display_, False);
  XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  if (focus == Focus::NetActive) {
    Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    Window w = window_;
    // Format 32 with one item: the property holds only this window's id, as a window manager sets
    // it.
    XChangeProperty(display_, root, active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&w), 1);
  }
  XSync(display_, False);
}

void TestWindow::Unmap() {
  XUnmapWindow(display_, window_);
  XSync(display_, False);
}

TestWindow::~TestWindow() {
  // True asks only for an existing atom, so no atom is created here; deleting the property keeps a
  // later test from seeing a window that is gone.
  Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", True);
  if (active != None) XDeleteProperty(display_, DefaultRootWindow(display_), active);
  // Closing the connection also destroys the window it created.
  XCloseDisplay(display_);
}

}  // namespace glimra::testing
