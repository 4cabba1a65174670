#define GLIMRA_LAZY_LOADER
#include "platform/posix/xml_library.h"

namespace glimra::platform::detail {

constinit LazyLibrary<LibxmlApi> library_libxml(GLIMRA_LIBXML2_SONAME, "libxml2", [](DynamicLibrary& so, LibxmlApi& api) {
  GLIMRA_LIBXML2_FUNCTIONS(GLIMRA_LAZY_RESOLVE)
});

}  // namespace glimra::platform::detail
