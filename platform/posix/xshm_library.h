// libXext's shared-memory images, loaded on the first screen capture, beside
// libX11 (x11_library.h). Include this instead of <X11/extensions/XShm.h>.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include "platform/posix/dynamic_library.h"

#define GLIMRA_XSHM_FUNCTIONS(X) \
  X(XShmAttach) \
  X(XShmCreateImage) \
  X(XShmDetach) \
  X(XShmGetImage) \
  X(XShmQueryVersion)

namespace glimra::platform {

struct XShmApi {
  GLIMRA_XSHM_FUNCTIONS(GLIMRA_LAZY_POINTER)
};

namespace detail {
extern LazyLibrary<XShmApi> library_xshm;
}  // namespace detail

// The loaded library; raises AutomationError 48 ("Error in loading DLL") when
// it or one of the functions is missing.
inline const XShmApi& XShm() { return detail::library_xshm.Get(); }

}  // namespace glimra::platform

#ifndef GLIMRA_LAZY_LOADER
#define XShmAttach (::glimra::platform::XShm().XShmAttach)
#define XShmCreateImage (::glimra::platform::XShm().XShmCreateImage)
#define XShmDetach (::glimra::platform::XShm().XShmDetach)
#define XShmGetImage (::glimra::platform::XShm().XShmGetImage)
#define XShmQueryVersion (::glimra::platform::XShm().XShmQueryVersion)
#endif
