/*
 * Defines the lazily loaded libxml2 that xml_library.h declares.
 */
#include "platform/posix/xml_library.h"

GLIMRA_LAZY_LIBRARY_DEFINITION(Libxml, GLIMRA_LIBXML2_SONAME, "libxml2")
