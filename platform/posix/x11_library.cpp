/*
 * Holds the single definition of the lazily loaded libX11 library.
 */
#include "platform/posix/x11_library.h"

GLIMRA_LAZY_LIBRARY_DEFINITION(Xlib, GLIMRA_X11_SONAME, "libX11")
