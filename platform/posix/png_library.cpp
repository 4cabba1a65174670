/*
 * Defines the one libpng loader, which has no start step after loading.
 */
#include "platform/posix/png_library.h"

GLIMRA_LAZY_LIBRARY_DEFINITION(Png, GLIMRA_PNG_SONAME, "libpng")
