// SQLite, loaded on first use like libcurl and libpq: most members never open
// a database, and linking it would load it into every process that creates an
// object. Include this instead of <sqlite3.h>: the calls keep their names and
// go through the loaded library. Every function used must be listed below;
// the class library is linked with -z defs, so one that is not fails the build.
#pragma once

#include <sqlite3.h>

#include "platform/posix/dynamic_library.h"

#define GLIMRA_SQLITE_FUNCTIONS(X) \
  X(sqlite3_bind_blob) \
  X(sqlite3_bind_double) \
  X(sqlite3_bind_int) \
  X(sqlite3_bind_int64) \
  X(sqlite3_bind_null) \
  X(sqlite3_bind_parameter_count) \
  X(sqlite3_bind_parameter_index) \
  X(sqlite3_bind_text) \
  X(sqlite3_bind_text64) \
  X(sqlite3_busy_timeout) \
  X(sqlite3_changes) \
  X(sqlite3_changes64) \
  X(sqlite3_clear_bindings) \
  X(sqlite3_close_v2) \
  X(sqlite3_column_blob) \
  X(sqlite3_column_bytes) \
  X(sqlite3_column_count) \
  X(sqlite3_column_double) \
  X(sqlite3_column_int) \
  X(sqlite3_column_int64) \
  X(sqlite3_column_name) \
  X(sqlite3_column_text) \
  X(sqlite3_column_type) \
  X(sqlite3_db_config) \
  X(sqlite3_errcode) \
  X(sqlite3_errmsg) \
  X(sqlite3_errstr) \
  X(sqlite3_exec) \
  X(sqlite3_extended_errcode) \
  X(sqlite3_extended_result_codes) \
  X(sqlite3_finalize) \
  X(sqlite3_free) \
  X(sqlite3_get_autocommit) \
  X(sqlite3_last_insert_rowid) \
  X(sqlite3_open_v2) \
  X(sqlite3_prepare_v2) \
  X(sqlite3_prepare_v3) \
  X(sqlite3_reset) \
  X(sqlite3_sql) \
  X(sqlite3_step) \
  X(sqlite3_stmt_readonly) \
  X(sqlite3_txn_state)

namespace glimra::platform {

struct SqliteApi {
  GLIMRA_SQLITE_FUNCTIONS(GLIMRA_LAZY_POINTER)
};

namespace detail {
extern LazyLibrary<SqliteApi> library_sqlite;
}  // namespace detail

// The loaded library; raises AutomationError 48 ("Error in loading DLL") when
// it or one of the functions is missing.
inline const SqliteApi& Sqlite() { return detail::library_sqlite.Get(); }

}  // namespace glimra::platform

#ifndef GLIMRA_LAZY_LOADER
#define sqlite3_bind_blob (::glimra::platform::Sqlite().sqlite3_bind_blob)
#define sqlite3_bind_double (::glimra::platform::Sqlite().sqlite3_bind_double)
#define sqlite3_bind_int (::glimra::platform::Sqlite().sqlite3_bind_int)
#define sqlite3_bind_int64 (::glimra::platform::Sqlite().sqlite3_bind_int64)
#define sqlite3_bind_null (::glimra::platform::Sqlite().sqlite3_bind_null)
#define sqlite3_bind_parameter_count (::glimra::platform::Sqlite().sqlite3_bind_parameter_count)
#define sqlite3_bind_parameter_index (::glimra::platform::Sqlite().sqlite3_bind_parameter_index)
#define sqlite3_bind_text (::glimra::platform::Sqlite().sqlite3_bind_text)
#define sqlite3_bind_text64 (::glimra::platform::Sqlite().sqlite3_bind_text64)
#define sqlite3_busy_timeout (::glimra::platform::Sqlite().sqlite3_busy_timeout)
#define sqlite3_changes (::glimra::platform::Sqlite().sqlite3_changes)
#define sqlite3_changes64 (::glimra::platform::Sqlite().sqlite3_changes64)
#define sqlite3_clear_bindings (::glimra::platform::Sqlite().sqlite3_clear_bindings)
#define sqlite3_close_v2 (::glimra::platform::Sqlite().sqlite3_close_v2)
#define sqlite3_column_blob (::glimra::platform::Sqlite().sqlite3_column_blob)
#define sqlite3_column_bytes (::glimra::platform::Sqlite().sqlite3_column_bytes)
#define sqlite3_column_count (::glimra::platform::Sqlite().sqlite3_column_count)
#define sqlite3_column_double (::glimra::platform::Sqlite().sqlite3_column_double)
#define sqlite3_column_int (::glimra::platform::Sqlite().sqlite3_column_int)
#define sqlite3_column_int64 (::glimra::platform::Sqlite().sqlite3_column_int64)
#define sqlite3_column_name (::glimra::platform::Sqlite().sqlite3_column_name)
#define sqlite3_column_text (::glimra::platform::Sqlite().sqlite3_column_text)
#define sqlite3_column_type (::glimra::platform::Sqlite().sqlite3_column_type)
#define sqlite3_db_config (::glimra::platform::Sqlite().sqlite3_db_config)
#define sqlite3_errcode (::glimra::platform::Sqlite().sqlite3_errcode)
#define sqlite3_errmsg (::glimra::platform::Sqlite().sqlite3_errmsg)
#define sqlite3_errstr (::glimra::platform::Sqlite().sqlite3_errstr)
#define sqlite3_exec (::glimra::platform::Sqlite().sqlite3_exec)
#define sqlite3_extended_errcode (::glimra::platform::Sqlite().sqlite3_extended_errcode)
#define sqlite3_extended_result_codes (::glimra::platform::Sqlite().sqlite3_extended_result_codes)
#define sqlite3_finalize (::glimra::platform::Sqlite().sqlite3_finalize)
#define sqlite3_free (::glimra::platform::Sqlite().sqlite3_free)
#define sqlite3_get_autocommit (::glimra::platform::Sqlite().sqlite3_get_autocommit)
#define sqlite3_last_insert_rowid (::glimra::platform::Sqlite().sqlite3_last_insert_rowid)
#define sqlite3_open_v2 (::glimra::platform::Sqlite().sqlite3_open_v2)
#define sqlite3_prepare_v2 (::glimra::platform::Sqlite().sqlite3_prepare_v2)
#define sqlite3_prepare_v3 (::glimra::platform::Sqlite().sqlite3_prepare_v3)
#define sqlite3_reset (::glimra::platform::Sqlite().sqlite3_reset)
#define sqlite3_sql (::glimra::platform::Sqlite().sqlite3_sql)
#define sqlite3_step (::glimra::platform::Sqlite().sqlite3_step)
#define sqlite3_stmt_readonly (::glimra::platform::Sqlite().sqlite3_stmt_readonly)
#define sqlite3_txn_state (::glimra::platform::Sqlite().sqlite3_txn_state)
#endif
