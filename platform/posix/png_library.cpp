#define GLIMRA_LAZY_LOADER
#include "platform/posix/png_library.h"

namespace glimra::platform::detail {

constinit LazyLibrary<PngApi> library_png(GLIMRA_PNG_SONAME, "libpng", [](DynamicLibrary& so, PngApi& api) {
  GLIMRA_PNG_FUNCTIONS(GLIMRA_LAZY_RESOLVE)
});

}  // namespace glimra::platform::detail
