#include "platform/posix/x11_screen_capturer.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "automation/error.h"
#include "platform/posix/x11_library.h"
#include "platform/posix/xshm_library.h"

namespace glimra::platform {
namespace {

using automation::AutomationError;

// Xlib reports protocol errors through a process-wide handler whose default
// ends the process; while a capture runs, errors are recorded instead.
int g_x_error = 0;
int RecordXError(Display*, XErrorEvent* e) {
  g_x_error = e->error_code;
  return 0;
}

class XErrorTrap {
 public:
  XErrorTrap() : previous_(XSetErrorHandler(RecordXError)) { g_x_error = 0; }
  ~XErrorTrap() { XSetErrorHandler(previous_); }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  // The error recorded since the last call, after the server has answered.
  int Take(Display* d) {
    XSync(d, False);
    return std::exchange(g_x_error, 0);
  }

 private:
  int (*previous_)(Display*, XErrorEvent*);
};

// The one place X failures become run-time errors.
[[noreturn]] void RaiseX(const std::string& what) {
  throw AutomationError(automation::err::kInvalidProcedureCall, what);
}

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroyer>;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

Window ActiveWindow(Display* d, Window root) {
  Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", True);
  if (active != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, root, active, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
      Window w = (type == XA_WINDOW && format == 32 && count == 1)
                     ? *reinterpret_cast<Window*>(data)
                     : None;
      XFree(data);
      if (w != None) return w;
    }
  }
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  return focus == PointerRoot ? None : focus;
}

// The visible part of the active window, in root coordinates.
Rect ActiveWindowRect(Display* d, Window root, const Rect& screen, XErrorTrap& trap) {
  Window w = ActiveWindow(d, root);
  if (w == None || w == root) return screen;
  XWindowAttributes attr{};
  if (!XGetWindowAttributes(d, w, &attr) || trap.Take(d) != 0) {
    RaiseX("The active window cannot be read");
  }
  if (attr.map_state != IsViewable) RaiseX("The active window is not visible");
  int x = 0, y = 0;
  Window child = None;
  XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
  Rect r{std::max(x, 0), std::max(y, 0), 0, 0};
  r.width = std::min(x + attr.width, screen.width) - r.x;
  r.height = std::min(y + attr.height, screen.height) - r.y;
  if (r.width <= 0 || r.height <= 0) RaiseX("The active window lies outside the screen");
  return r;
}

int MaskShift(unsigned long mask);
Picture ToPicture(const XImage& image, int width, int height);

// The process's shared-memory segment, kept from one capture to the next
// (under the capture lock): a fresh segment each time costs more in page
// faults, on both sides, than the transfer itself. Marked for removal at
// once, so it goes with the process.
struct Segment {
  int shmid = -1;
  char* addr = nullptr;
  std::size_t size = 0;
};

const Segment& SegmentOfAtLeast(std::size_t size) {
  static Segment segment;
  if (segment.size >= size) return segment;
  if (segment.addr != nullptr) shmdt(segment.addr);
  segment = {};
  int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return segment;
  void* addr = shmat(id, nullptr, 0);
  shmctl(id, IPC_RMID, nullptr);
  if (addr != reinterpret_cast<void*>(-1)) segment = {id, static_cast<char*>(addr), size};
  return segment;
}

// The server's attachment of the segment for one connection.
class ServerAttachment {
 public:
  ServerAttachment(Display* d, const Segment& segment) : d_(d) {
    info_.shmid = segment.shmid;
    info_.shmaddr = segment.addr;
    info_.readOnly = False;
  }
  ~ServerAttachment() {
    if (attached_) {
      XShmDetach(d_, &info_);
      XSync(d_, False);
    }
  }
  ServerAttachment(const ServerAttachment&) = delete;
  ServerAttachment& operator=(const ServerAttachment&) = delete;

  bool Attach(XErrorTrap& trap) {
    if (info_.shmaddr == nullptr) return false;
    attached_ = XShmAttach(d_, &info_) && trap.Take(d_) == 0;
    return attached_;
  }
  XShmSegmentInfo* info() { return &info_; }

 private:
  Display* d_;
  XShmSegmentInfo info_{};
  bool attached_ = false;
};

// Shared memory spares the copy through the socket; it needs a local
// server, so a refused attach means the plain request. The picture is taken
// straight out of the segment.
std::optional<Picture> ReadShared(Display* d, Window root, const Rect& r, XErrorTrap& trap) {
  int screen = DefaultScreen(d);
  XShmSegmentInfo probe{};
  ImagePtr image(XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap,
                                 nullptr, &probe, r.width, r.height));
  if (!image) return std::nullopt;
  ServerAttachment segment(
      d, SegmentOfAtLeast(static_cast<std::size_t>(image->bytes_per_line) * r.height));
  if (!segment.Attach(trap)) return std::nullopt;
  image->obdata = reinterpret_cast<char*>(segment.info());
  image->data = segment.info()->shmaddr;
  bool ok = XShmGetImage(d, root, image.get(), r.x, r.y, AllPlanes) && trap.Take(d) == 0;
  std::optional<Picture> picture;
  if (ok) picture = ToPicture(*image, r.width, r.height);
  image->data = nullptr;  // the segment's, not the image's to free
  return picture;
}

int MaskShift(unsigned long mask) { return mask ? std::countr_zero(mask) : 0; }

Picture ToPicture(const XImage& image, int width, int height) {
  Picture p;
  p.width = width;
  p.height = height;
  p.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  std::uint8_t* out = p.rgb.data();
  const bool fast = image.bits_per_pixel == 32 && image.byte_order == LSBFirst &&
                    std::endian::native == std::endian::little &&
                    std::popcount(image.red_mask) == 8 && std::popcount(image.green_mask) == 8 &&
                    std::popcount(image.blue_mask) == 8;
  if (fast) {
    const int rs = MaskShift(image.red_mask), gs = MaskShift(image.green_mask),
              bs = MaskShift(image.blue_mask);
    for (int y = 0; y < height; ++y) {
      const char* row = image.data + static_cast<std::size_t>(y) * image.bytes_per_line;
      for (int x = 0; x < width; ++x) {
        std::uint32_t px;
        std::memcpy(&px, row + 4 * x, 4);
        *out++ = static_cast<std::uint8_t>(px >> rs);
        *out++ = static_cast<std::uint8_t>(px >> gs);
        *out++ = static_cast<std::uint8_t>(px >> bs);
      }
    }
    return p;
  }
  // Any other layout: per pixel through Xlib, each channel scaled to 8 bits.
  auto channel = [](unsigned long px, unsigned long mask) {
    if (mask == 0) return std::uint8_t{0};
    unsigned long v = (px & mask) >> MaskShift(mask);
    unsigned long max = mask >> MaskShift(mask);
    return static_cast<std::uint8_t>(v * 255 / max);
  };
  XImage& img = const_cast<XImage&>(image);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned long px = XGetPixel(&img, x, y);
      *out++ = channel(px, image.red_mask);
      *out++ = channel(px, image.green_mask);
      *out++ = channel(px, image.blue_mask);
    }
  }
  return p;
}

class X11ScreenCapturer final : public ScreenCapturer {
 public:
  Picture Capture(CaptureArea area) override {
    // The error handler is process-wide: one capture at a time.
    static std::mutex one_at_a_time;
    std::lock_guard lock(one_at_a_time);
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') RaiseX("No display: DISPLAY is not set");
    DisplayPtr d(XOpenDisplay(name));
    if (!d) RaiseX(std::string("Cannot open display \"") + name + "\"");
    XErrorTrap trap;
    Window root = DefaultRootWindow(d.get());
    int screen = DefaultScreen(d.get());
    Rect r{0, 0, DisplayWidth(d.get(), screen), DisplayHeight(d.get(), screen)};
    if (area == CaptureArea::ActiveWindow) r = ActiveWindowRect(d.get(), root, r, trap);

    int major = 0, minor = 0;
    Bool pixmaps = False;
    if (XShmQueryVersion(d.get(), &major, &minor, &pixmaps)) {
      if (std::optional<Picture> p = ReadShared(d.get(), root, r, trap)) return std::move(*p);
    }
    ImagePtr image(XGetImage(d.get(), root, r.x, r.y, static_cast<unsigned>(r.width),
                             static_cast<unsigned>(r.height), AllPlanes, ZPixmap));
    if (!image || trap.Take(d.get()) != 0) RaiseX("The screen cannot be read");
    return ToPicture(*image, r.width, r.height);
  }
};

}  // namespace

std::shared_ptr<ScreenCapturer> NewX11ScreenCapturer() {
  return std::make_shared<X11ScreenCapturer>();
}

}  // namespace glimra::platform
