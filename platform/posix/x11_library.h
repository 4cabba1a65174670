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

GLIMRA_LAZY_LIBRARY(Xlib, GLIMRA_XLIB_FUNCTIONS)

#define XCloseDisplay GLIMRA_LAZY_CALL(Xlib, XCloseDisplay)
#define XFree GLIMRA_LAZY_CALL(Xlib, XFree)
#define XGetImage GLIMRA_LAZY_CALL(Xlib, XGetImage)
#define XGetInputFocus GLIMRA_LAZY_CALL(Xlib, XGetInputFocus)
#define XGetWindowAttributes GLIMRA_LAZY_CALL(Xlib, XGetWindowAttributes)
#define XGetWindowProperty GLIMRA_LAZY_CALL(Xlib, XGetWindowProperty)
#define XInternAtom GLIMRA_LAZY_CALL(Xlib, XInternAtom)
#define XOpenDisplay GLIMRA_LAZY_CALL(Xlib, XOpenDisplay)
#define XSetErrorHandler GLIMRA_LAZY_CALL(Xlib, XSetErrorHandler)
#define XSync GLIMRA_LAZY_CALL(Xlib, XSync)
#define XTranslateCoordinates GLIMRA_LAZY_CALL(Xlib, XTranslateCoordinates)
