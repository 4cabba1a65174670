// One prepared SQLite statement: the one wrapper of sqlite3_stmt, for the
// results database's engine (sqlite_database.cpp, which keeps one per SQL
// text) and the journal (sqlite_journal.cpp). Prepared once with
// SQLITE_PREPARE_PERSISTENT and finalised with its owner; every error is
// raised through RaiseSqlite, naming the store and the statement.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/sqlite_library.h"

namespace glimra::platform {

class SqliteStatement {
 public:
  // Prepares `sql` on `db`. Errors say "<store> (SQLite): <message> [<context>]",
  // the context being `context` when given (it must outlive the statement),
  // otherwise the statement's own SQL.
  SqliteStatement(sqlite3* db, std::string_view sql, std::string_view store,
                  std::string_view context = {});
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Binds `values` in order from the first parameter, after Clear(). Texts
  // are copied; a std::optional<double> that is empty or not finite (no time
  // anybody measured) is NULL.
  template <class... T>
  SqliteStatement& Bind(const T&... values) {
    Clear();
    int index = 0;
    (BindOne(++index, values), ...);
    return *this;
  }
  void BindInt(int index, std::int64_t v) { Check(sqlite3_bind_int64(stmt_, index, v)); }
  void BindReal(int index, double v) { Check(sqlite3_bind_double(stmt_, index, v)); }
  void BindNull(int index) { Check(sqlite3_bind_null(stmt_, index)); }
  // `copy` false: SQLite reads `v` where it lies, so it must outlive the run.
  void BindText(int index, std::string_view v, bool copy = true) {
    Check(sqlite3_bind_text64(stmt_, index, v.data(), v.size(),
                              copy ? SQLITE_TRANSIENT : SQLITE_STATIC, SQLITE_UTF8));
  }

  // The next row: true while there is one; at the end the statement is reset
  // (a later Step runs it again); an error resets it and is raised.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) [[likely]] return true;
    if (rc == SQLITE_DONE) {
      sqlite3_reset(stmt_);
      return false;
    }
    RaiseStep(rc);
  }
  // Steps to the end.
  void Run() {
    while (Step()) {
    }
  }
  // Ends the run (and the read it holds); the bindings stay.
  void Reset() { sqlite3_reset(stmt_); }
  // Ends the run and drops the bindings.
  void Clear() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  int Columns() const { return sqlite3_column_count(stmt_); }
  const char* ColumnName(int column) const { return sqlite3_column_name(stmt_, column); }
  int Type(int column) const { return sqlite3_column_type(stmt_, column); }
  bool Null(int column) const { return Type(column) == SQLITE_NULL; }
  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  double Real(int column) const { return sqlite3_column_double(stmt_, column); }
  std::string Text(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string();
  }

 private:
  void BindOne(int i, std::int64_t v) { BindInt(i, v); }
  void BindOne(int i, int v) { BindInt(i, v); }
  void BindOne(int i, const std::optional<double>& v) {
    if (v && std::isfinite(*v)) BindReal(i, *v);
    else BindNull(i);
  }
  void BindOne(int i, std::string_view v) { BindText(i, v); }
  void BindOne(int i, const std::string& v) { BindText(i, v); }
  void BindOne(int i, const char* v) { BindText(i, v); }

  void Check(int rc) {
    if (rc != SQLITE_OK) [[unlikely]] Raise(rc);
  }
  [[noreturn]] void Raise(int rc) const;
  [[noreturn]] void RaiseStep(int rc);

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string_view store_;
  std::string_view context_;
};

}  // namespace glimra::platform
