// The results database as the library sees it: one small connection interface
// that every engine implements, and a connector that opens a connection string.
// SQL given to it uses `?` placeholders (each engine maps them) and only syntax
// that every engine accepts; values are always bound, never spliced into text.
// Failures raise AutomationError with a clear text naming the statement.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/sleeper.h"

namespace glimra::platform {

using DbDate = std::chrono::year_month_day;        // a date column, no time of day
using DbTimestamp = std::chrono::local_seconds;  // a date-and-time column, local time
// NULL, integer, real, text, date, date and time. Reads give the first four
// (dates come back as the engine's text form).
using DbValue =
    std::variant<std::monostate, std::int64_t, double, std::string, DbDate, DbTimestamp>;

bool IsNull(const DbValue& v);
// Integer value: reals are rounded, numeric text is parsed; NULL raises 94, other text 13.
std::int64_t AsInt(const DbValue& v);
// Text value; NULL gives empty text.
std::string AsText(const DbValue& v);

// One column value of an inserted row.
struct DbField {
  std::string_view column;
  DbValue value;
};

// The rows a query returned, read by position or by column name (without regard to case).
class DbResult {
 public:
  class Row {
   public:
    const DbValue& operator[](std::size_t column) const;
    // Raises 3265 ("Item not found") for a column the query did not return.
    const DbValue& operator[](std::string_view column) const;

   private:
    friend class DbResult;
    Row(const DbResult& result, std::size_t index) : result_(result), index_(index) {}
    const DbResult& result_;
    std::size_t index_;
  };

  explicit DbResult(std::vector<std::string> columns) : columns_(std::move(columns)) {}
  // Appends a row; the engine calls it with one value per column.
  void Add(std::vector<DbValue>&& row);

  std::size_t size() const { return columns_.empty() ? 0 : cells_.size() / columns_.size(); }
  bool empty() const { return cells_.empty(); }
  const std::vector<std::string>& columns() const { return columns_; }
  Row operator[](std::size_t row) const;

 private:
  std::vector<std::string> columns_;
  std::vector<DbValue> cells_;  // row-major
};

// One statement of a batch, with its parameters.
struct DbStatement {
  std::string_view sql;
  std::vector<DbValue> params;
};

class DatabaseConnection {
 public:
  virtual ~DatabaseConnection() = default;

  // "sqlite" or "postgresql": picks the schema file that creates this engine's tables.
  virtual std::string_view engine() const = 0;
  virtual bool IsOpen() const = 0;

  // Runs a statement that returns rows.
  virtual DbResult Query(std::string_view sql, const std::vector<DbValue>& params = {}) = 0;
  // Runs a statement that returns none; the result is the number of rows changed.
  virtual std::int64_t Execute(std::string_view sql, const std::vector<DbValue>& params = {}) = 0;
  // Adds one row and returns the value the database assigned to the table's
  // first column (its auto-number).
  virtual std::int64_t Insert(std::string_view table, const std::vector<DbField>& fields) = 0;
  // Runs several statements without parameters (a schema file).
  virtual void ExecuteScript(std::string_view sql) = 0;
  // Runs `statements` in order and gives each one's rows (none for a
  // statement that returns none). An engine behind a network sends them
  // together and waits once. The first failure raises and the statements
  // after it do not run; inside a transaction that failure is not undone on
  // its own, as a single Query's is: the transaction can only be rolled back.
  virtual std::vector<DbResult> Batch(const std::vector<DbStatement>& statements);

  // A write transaction: from Begin on, no other connection's write
  // transaction runs until this one ends, so a find-or-create inside cannot
  // race another agent's. An engine that runs transactions side by side
  // instead ends one of two that conflict with an error and says ShouldRetry.
  // Use InWriteTransaction rather than these directly.
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() const = 0;
  // True when the transaction that just failed lost a conflict with another
  // connection's (serialization failure, deadlock) and may succeed when run again.
  virtual bool ShouldRetry() const { return false; }
};

// The statement an engine's Insert runs: "INSERT INTO t (a, b) VALUES (?, ?)
// RETURNING *", with the values in `params`. Raises 5 for a table or column
// name that is not a plain identifier, since names cannot be bound.
std::string InsertStatement(std::string_view table, const std::vector<DbField>& fields,
                            std::vector<DbValue>& params);

// How often InWriteTransaction runs a body whose transaction lost a conflict.
inline constexpr int kWriteTransactionAttempts = 10;

// Runs `body` in one write transaction, committed when it returns and rolled
// back when it raises; a transaction that lost a conflict (ShouldRetry) runs
// `body` again, so it must touch nothing but the database. Inside an open
// transaction it joins that one, so operations that guard themselves can also
// be grouped into a single commit.
template <class Body>
decltype(auto) InWriteTransaction(DatabaseConnection& db, Body&& body) {
  if (db.InTransaction()) return body();
  for (int attempt = 1;; ++attempt) {
    db.Begin();
    try {
      if constexpr (std::is_void_v<decltype(body())>) {
        body();
        db.Commit();
        return;
      } else {
        decltype(auto) result = body();
        db.Commit();
        return result;
      }
    } catch (...) {
      if (db.InTransaction()) db.Rollback();
      if (attempt >= kWriteTransactionAttempts || !db.ShouldRetry()) throw;
    }
  }
}

enum class OpenMode {
  Existing,        // a missing database is an error (what the library does)
  CreateIfMissing  // for setting a database up
};

// The prefix of a SQLite connection string; the path follows it.
inline constexpr std::string_view kSqliteScheme = "sqlite:";

// Opens connection strings: "sqlite:<path>", and for PostgreSQL a
// "postgresql://" or "postgres://" URI or libpq key=value text after "postgresql:".
class DatabaseConnector {
 public:
  virtual ~DatabaseConnector() = default;
  // Raises with a clear text when the string names no known engine or the
  // database cannot be opened (53 for a missing SQLite file).
  virtual std::unique_ptr<DatabaseConnection> Open(std::string_view connection_string,
                                                   OpenMode mode = OpenMode::Existing) = 0;
};

// The connector of every engine this build has (defined where the platform
// bundle is put together); pauses between retries go through `sleeper`, real
// ones when none is given.
std::unique_ptr<DatabaseConnector> NewDatabaseConnector(std::shared_ptr<Sleeper> sleeper = nullptr);

// `connection_string` as it may be shown (sDSNDBCon, traces): any password replaced by ***.
std::string ShownConnectionString(std::string_view connection_string);

// The connection string an agent uses: its setting "sResultsDatabase" when
// that is not blank, else the SQLite file in the per-user folder.
std::string ResultsConnectionString(std::string_view setting, std::string_view profile_folder);

}  // namespace glimra::platform
