// libX11, loaded on the first screen capture: linked, it brings xcb, Xau,
// Xdmcp and libbsd into every process that creates an object. Include this
// instead of <X11/Xlib.h>: the calls keep their names and go through the
// loaded library (Xlib's macros read the structures and call nothing).
// Every function used must be listed below; the class library is linked with
// -z defs, so one that is not fails the build.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>

#include "platform/posix/dynamic_library.h"

#define GLIMRA_XLIB_FUNCTIONS(X) \
  X(XCloseDisplay) \
  X(XFree) \
  X(XGetImage) \
  X(XGetInputFocus) \
  X(XGetWindowAttributes) \
  X(XGetWindowProperty) \
  X(XInternAtom) \
  X(XOpenDisplay) \
  X(XSetErrorHandler) \
  X(XSync) \
  X(XTranslateCoordinates)

namespace glimra::platform {

struct XlibApi {
  GLIMRA_XLIB_FUNCTIONS(GLIMRA_LAZY_POINTER)
};

namespace detail {
extern LazyLibrary<XlibApi> library_xlib;
}  // namespace detail

// The loaded library; raises AutomationError 48 ("Error in loading DLL") when
// it or one of the functions is missing.
inline const XlibApi& Xlib() { return detail::library_xlib.Get(); }

}  // namespace glimra::platform

#ifndef GLIMRA_LAZY_LOADER
#define XCloseDisplay (::glimra::platform::Xlib().XCloseDisplay)
#define XFree (::glimra::platform::Xlib().XFree)
#define XGetImage (::glimra::platform::Xlib().XGetImage)
#define XGetInputFocus (::glimra::platform::Xlib().XGetInputFocus)
#define XGetWindowAttributes (::glimra::platform::Xlib().XGetWindowAttributes)
#define XGetWindowProperty (::glimra::platform::Xlib().XGetWindowProperty)
#define XInternAtom (::glimra::platform::Xlib().XInternAtom)
#define XOpenDisplay (::glimra::platform::Xlib().XOpenDisplay)
#define XSetErrorHandler (::glimra::platform::Xlib().XSetErrorHandler)
#define XSync (::glimra::platform::Xlib().XSync)
#define XTranslateCoordinates (::glimra::platform::Xlib().XTranslateCoordinates)
#endif
