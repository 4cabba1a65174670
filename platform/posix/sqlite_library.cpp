#define GLIMRA_LAZY_LOADER
#include "platform/posix/sqlite_library.h"

namespace glimra::platform::detail {

constinit LazyLibrary<SqliteApi> library_sqlite(GLIMRA_SQLITE_SONAME, "SQLite", [](DynamicLibrary& so, SqliteApi& api) {
  GLIMRA_SQLITE_FUNCTIONS(GLIMRA_LAZY_RESOLVE)
});

}  // namespace glimra::platform::detail
