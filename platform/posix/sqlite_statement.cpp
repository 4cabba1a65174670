/*
 * Prepares and finalises SqliteStatement, and routes every failure through RaiseSqlite with the
 * store and the statement's context.
 */
#include "platform/posix/sqlite_statement.h"

#include "platform/posix/sqlite_database.h"

namespace glimra::platform {

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql, std::string_view store,
                                 std::string_view context)
    : db_(db), store_(store), context_(context) {
  const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  if (rc != SQLITE_OK) RaiseSqlite(rc, sqlite3_errmsg(db), context.empty() ? sql : context, store);
  // Without a given context, the context views SQLite's copy of the SQL, which lives as long as
  // stmt_; empty SQL prepares to a null stmt_ and keeps it empty.
  if (context_.empty() && stmt_ != nullptr) context_ = sqlite3_sql(stmt_);
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

void SqliteStatement::Raise(int rc) const { RaiseSqlite(rc, sqlite3_errmsg(db_), context_, store_); }

void SqliteStatement::RaiseStep(int rc) {
  // With statements from sqlite3_prepare_v3, the step's error is already the
  // connection's message, and reset gives the same.
  const std::string message = sqlite3_errmsg(db_);
  // The message is copied first, since the pointer from sqlite3_errmsg need not survive the reset.
  sqlite3_reset(stmt_);
  RaiseSqlite(rc, message.c_str(), context_, store_);
}

}  // namespace glimra::platform
