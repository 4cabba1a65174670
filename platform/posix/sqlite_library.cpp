/*
 * Holds the single definition of the lazily loaded SQLite library.
 */
#include "platform/posix/sqlite_library.h"

GLIMRA_LAZY_LIBRARY_DEFINITION(Sqlite, GLIMRA_SQLITE_SONAME, "SQLite")
