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

GLIMRA_LAZY_LIBRARY(XShm, GLIMRA_XSHM_FUNCTIONS)

#define XShmAttach GLIMRA_LAZY_CALL(XShm, XShmAttach)
#define XShmCreateImage GLIMRA_LAZY_CALL(XShm, XShmCreateImage)
#define XShmDetach GLIMRA_LAZY_CALL(XShm, XShmDetach)
#define XShmGetImage GLIMRA_LAZY_CALL(XShm, XShmGetImage)
#define XShmQueryVersion GLIMRA_LAZY_CALL(XShm, XShmQueryVersion)
