// SQLite, loaded on first use like libcurl and libpq: most members never open
// a database, and linking it would load it into every process that creates an
// object. Include this instead of <sqlite3.h>: the calls keep their names and
// go through the loaded library. Every function used must be listed below;
// the class library is linked with -z defs, so one that is not fails the build.
#pragma once

#include <sqlite3.h>

#include "platform/posix/dynamic_library.h"

// Each SQLite function the platform layer calls, handed to X once per name, in this order, so
// whatever X a user of the list supplies is expanded for every entry. Only calls need a line:
// constants such as SQLITE_OK, SQLITE_ROW, SQLITE_TRANSIENT and SQLITE_PREPARE_PERSISTENT are
// plain macros of sqlite3.h and are used as they are. A new call needs an entry here and a
// matching #define below, and the two are kept in the same alphabetical order so they can be
// compared line by line. Both prepare functions appear: HasFailedColumn probes with
// sqlite3_prepare_v2, SqliteStatement prepares with sqlite3_prepare_v3.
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

// Expanded here, before the #defines below: were they already in force, each name passed through
// GLIMRA_SQLITE_FUNCTIONS would itself be rewritten when the preprocessor rescans the list. For
// the same reason <sqlite3.h> is included first, so its declarations keep the library's real
// names. The #defines are object-like, so a call keeps its arguments after the name:
// sqlite3_step(stmt_) becomes GLIMRA_LAZY_CALL(Sqlite, sqlite3_step)(stmt_). Any later use of a
// listed name, not only a call, takes the same rewriting, in every file that includes this header
// after this point.
GLIMRA_LAZY_LIBRARY(Sqlite, GLIMRA_SQLITE_FUNCTIONS)

#define sqlite3_bind_blob GLIMRA_LAZY_CALL(Sqlite, sqlite3_bind_blob)
#define sqlite3_bind_double GLIMRA_LAZY_CALL(Sqlite, sqlite3_bind_double)
#define sqlite3_bind_int GLIMRA_LAZY_CALL(Sqlite, sqlite3_bind_int)
#define sqlite3_bind_int64 GLIMRA_LAZY_CALL(Sqlite, sqlite3_bind_int64)
#define sqlite3_bind_null GLIMRA_LAZY_CALL(Sqlite, sqlite3_bind_null)
#define sqlite3_bind_parameter_count GLIMRA_LAZY_CALL(Sqlite, sqlite3_bind_parameter_count)
#define sqlite3_bind_parameter_index GLIMRA_LAZY_CALL(Sqlite, sqlite3_bind_parameter_index)
#define sqlite3_bind_text GLIMRA_LAZY_CALL(Sqlite, sqlite3_bind_text)
#define sqlite3_bind_text64 GLIMRA_LAZY_CALL(Sqlite, sqlite3_bind_text64)
#define sqlite3_busy_timeout GLIMRA_LAZY_CALL(Sqlite, sqlite3_busy_timeout)
#define sqlite3_changes GLIMRA_LAZY_CALL(Sqlite, sqlite3_changes)
#define sqlite3_changes64 GLIMRA_LAZY_CALL(Sqlite, sqlite3_changes64)
#define sqlite3_clear_bindings GLIMRA_LAZY_CALL(Sqlite, sqlite3_clear_bindings)
#define sqlite3_close_v2 GLIMRA_LAZY_CALL(Sqlite, sqlite3_close_v2)
#define sqlite3_column_blob GLIMRA_LAZY_CALL(Sqlite, sqlite3_column_blob)
#define sqlite3_column_bytes GLIMRA_LAZY_CALL(Sqlite, sqlite3_column_bytes)
#define sqlite3_column_count GLIMRA_LAZY_CALL(Sqlite, sqlite3_column_count)
#define sqlite3_column_double GLIMRA_LAZY_CALL(Sqlite, sqlite3_column_double)
#define sqlite3_column_int GLIMRA_LAZY_CALL(Sqlite, sqlite3_column_int)
#define sqlite3_column_int64 GLIMRA_LAZY_CALL(Sqlite, sqlite3_column_int64)
#define sqlite3_column_name GLIMRA_LAZY_CALL(Sqlite, sqlite3_column_name)
#define sqlite3_column_text GLIMRA_LAZY_CALL(Sqlite, sqlite3_column_text)
#define sqlite3_column_type GLIMRA_LAZY_CALL(Sqlite, sqlite3_column_type)
#define sqlite3_db_config GLIMRA_LAZY_CALL(Sqlite, sqlite3_db_config)
#define sqlite3_errcode GLIMRA_LAZY_CALL(Sqlite, sqlite3_errcode)
#define sqlite3_errmsg GLIMRA_LAZY_CALL(Sqlite, sqlite3_errmsg)
#define sqlite3_errstr GLIMRA_LAZY_CALL(Sqlite, sqlite3_errstr)
#define sqlite3_exec GLIMRA_LAZY_CALL(Sqlite, sqlite3_exec)
#define sqlite3_extended_errcode GLIMRA_LAZY_CALL(Sqlite, sqlite3_extended_errcode)
#define sqlite3_extended_result_codes GLIMRA_LAZY_CALL(Sqlite, sqlite3_extended_result_codes)
#define sqlite3_finalize GLIMRA_LAZY_CALL(Sqlite, sqlite3_finalize)
#define sqlite3_free GLIMRA_LAZY_CALL(Sqlite, sqlite3_free)
#define sqlite3_get_autocommit GLIMRA_LAZY_CALL(Sqlite, sqlite3_get_autocommit)
#define sqlite3_last_insert_rowid GLIMRA_LAZY_CALL(Sqlite, sqlite3_last_insert_rowid)
#define sqlite3_open_v2 GLIMRA_LAZY_CALL(Sqlite, sqlite3_open_v2)
#define sqlite3_prepare_v2 GLIMRA_LAZY_CALL(Sqlite, sqlite3_prepare_v2)
#define sqlite3_prepare_v3 GLIMRA_LAZY_CALL(Sqlite, sqlite3_prepare_v3)
#define sqlite3_reset GLIMRA_LAZY_CALL(Sqlite, sqlite3_reset)
#define sqlite3_sql GLIMRA_LAZY_CALL(Sqlite, sqlite3_sql)
#define sqlite3_step GLIMRA_LAZY_CALL(Sqlite, sqlite3_step)
#define sqlite3_stmt_readonly GLIMRA_LAZY_CALL(Sqlite, sqlite3_stmt_readonly)
#define sqlite3_txn_state GLIMRA_LAZY_CALL(Sqlite, sqlite3_txn_state)
