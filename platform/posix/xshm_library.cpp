#define GLIMRA_LAZY_LOADER
#include "platform/posix/xshm_library.h"

namespace glimra::platform::detail {

constinit LazyLibrary<XShmApi> library_xshm(GLIMRA_XEXT_SONAME, "libXext", [](DynamicLibrary& so, XShmApi& api) {
  GLIMRA_XSHM_FUNCTIONS(GLIMRA_LAZY_RESOLVE)
});

}  // namespace glimra::platform::detail
