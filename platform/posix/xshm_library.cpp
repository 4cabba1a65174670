/*
 * Defines the lazily loaded libXext that xshm_library.h declares.
 */
#include "platform/posix/xshm_library.h"

GLIMRA_LAZY_LIBRARY_DEFINITION(XShm, GLIMRA_XEXT_SONAME, "libXext")
