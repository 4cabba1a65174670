/*
 * Defines the lazily loaded libpq that libpq_library.h declares.
 */
#include "platform/postgresql/libpq_library.h"

GLIMRA_LAZY_LIBRARY_DEFINITION(Libpq, GLIMRA_LIBPQ_SONAME, "libpq")
