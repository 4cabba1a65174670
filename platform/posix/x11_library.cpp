#define GLIMRA_LAZY_LOADER
#include "platform/posix/x11_library.h"

namespace glimra::platform::detail {

constinit LazyLibrary<XlibApi> library_xlib(GLIMRA_X11_SONAME, "libX11", [](DynamicLibrary& so, XlibApi& api) {
  GLIMRA_XLIB_FUNCTIONS(GLIMRA_LAZY_RESOLVE)
});

}  // namespace glimra::platform::detail
