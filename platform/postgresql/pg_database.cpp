#include "platform/postgresql/pg_database.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "automation/error.h"
#include "platform/postgresql/connection_text.h"
#include "platform/postgresql/libpq_library.h"
#include "text/text.h"

namespace glimra::platform::postgresql {
namespace {

using automation::AutomationError;
namespace err = automation::err;

constexpr int kCurrentlyLocked = 3218;  // "Could not update; currently locked"
// Statements outside a transaction that lose a serialization conflict or a
// deadlock run again up to this many times; transactions are run again by
// InWriteTransaction.
constexpr int kStatementAttempts = 3;
constexpr const char* kBegin = "BEGIN ISOLATION LEVEL SERIALIZABLE";

// Type oids of the results that come back as numbers.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701,
              kNumeric = 1700;

std::atomic<std::uint64_t> round_trips{0};

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// libpq's texts end in a newline and may span lines; INI values and traces take one line.
std::string OneLine(std::string_view message) { return text::BlanksCollapsed(message); }

// The statements of the library use `?` placeholders; PostgreSQL numbers them.
// Quoted text, quoted names and comments are copied unchanged.
std::string NumberPlaceholders(std::string_view sql) {
  std::string out;
  int n = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      std::size_t end = sql.find(c, i + 1);
      end = end == std::string_view::npos ? sql.size() : end;
      out.append(sql.substr(i, end - i + 1));
      i = end;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      std::size_t end = sql.find('\n', i);
      end = end == std::string_view::npos ? sql.size() : end;
      out.append(sql.substr(i, end - i + 1));
      i = end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      end = end == std::string_view::npos ? sql.size() : end + 1;
      out.append(sql.substr(i, end - i + 1));
      i = end;
    } else if (c == '?') {
      out += '$' + std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

DbValue Cell(const PGresult* r, int row, int column) {
  if (PQgetisnull(r, row, column)) return std::monostate{};
  std::string_view text = PQgetvalue(r, row, column);
  switch (PQftype(r, column)) {
    case kBool:
      return std::int64_t{text == "t" ? 1 : 0};
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: {
      std::int64_t value = 0;
      std::from_chars(text.data(), text.data() + text.size(), value);
      return value;
    }
    case kFloat4:
    case kFloat8:
    case kNumeric:
      return std::strtod(std::string(text).c_str(), nullptr);
    default:
      return std::string(text);
  }
}

// A result's rows, read by position or by column name.
DbResult Rows(const PGresult* r) {
  const int columns = PQnfields(r);
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(columns));
  for (int c = 0; c < columns; ++c) names.emplace_back(PQfname(r, c));
  DbResult result(std::move(names));
  for (int row = 0, rows = PQntuples(r); row < rows; ++row) {
    std::vector<DbValue> cells;
    cells.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) cells.push_back(Cell(r, row, c));
    result.Add(std::move(cells));
  }
  return result;
}

class PgConnection final : public DatabaseConnection {
 public:
  PgConnection(PGconn* conn, ConnectionText text, std::shared_ptr<Sleeper> sleeper)
      : conn_(conn), text_(std::move(text)), sleeper_(std::move(sleeper)) {}
  ~PgConnection() override { PQfinish(conn_); }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  std::string_view engine() const override { return "postgresql"; }
  bool IsOpen() const override { return PQstatus(conn_) == CONNECTION_OK; }

  DbResult Query(std::string_view sql, const std::vector<DbValue>& params) override {
    Result r = Run(sql, params);
    return Rows(r.get());
  }

  // One round trip for the whole batch: a deferred BEGIN, then each
  // statement (prepared when met for the first time), with no savepoints.
  // A failure aborts the statements after it and dooms an open transaction.
  std::vector<DbResult> Batch(const std::vector<DbStatement>& statements) override {
    if (doomed_) throw *doomed_;
    Drain();
    retryable_ = false;
    Written();
    struct Sent {
      const std::string* name = nullptr;
      bool fresh = false;
      std::vector<std::string> texts;
      std::vector<const char*> values;
    };
    std::vector<Sent> sent(statements.size());
    for (std::size_t i = 0; i < statements.size(); ++i) {
      const DbStatement& st = statements[i];
      Sent& out = sent[i];
      out.texts.resize(st.params.size());
      out.values.assign(st.params.size(), nullptr);
      for (std::size_t p = 0; p < st.params.size(); ++p) {
        if (IsNull(st.params[p])) continue;
        out.texts[p] = AsText(st.params[p]);
        out.values[p] = out.texts[p].c_str();
      }
      auto [it, fresh] = prepared_.try_emplace(std::string(st.sql));
      if (fresh) it->second = "glimra_" + std::to_string(prepared_.size());
      out.name = &it->second;
      out.fresh = fresh;
    }
    const bool begins = tx_ == Tx::Pending;
    ++round_trips;
    bool ok = PQenterPipelineMode(conn_) == 1;
    if (ok && begins) ok = PQsendQueryParams(conn_, kBegin, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    for (std::size_t i = 0; ok && i < statements.size(); ++i) {
      const Sent& st = sent[i];
      if (st.fresh) {
        ok = PQsendPrepare(conn_, st.name->c_str(), NumberPlaceholders(statements[i].sql).c_str(),
                           0, nullptr) == 1;
      }
      if (ok) {
        ok = PQsendQueryPrepared(conn_, st.name->c_str(), static_cast<int>(st.values.size()),
                                 st.values.data(), nullptr, nullptr, 0) == 1;
      }
    }
    if (ok) ok = PQpipelineSync(conn_) == 1;

    // Each command's result, then the end of that command.
    auto next = [&]() -> Result {
      Result r(PQgetResult(conn_));
      if (r) {
        while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
      }
      return r;
    };
    auto fine = [&](const PGresult* r) {
      auto status = PQresultStatus(r);
      return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    };
    std::vector<DbResult> results;
    results.reserve(statements.size());
    Result failed;
    std::string_view failed_sql = "BEGIN";
    std::vector<bool> prepared(statements.size(), false);
    if (ok && begins) {
      Result r = next();
      ok = r != nullptr;
      if (ok && fine(r.get())) {
        tx_ = Tx::Open;
      } else if (ok) {
        failed = std::move(r);
      }
    }
    for (std::size_t i = 0; ok && i < statements.size(); ++i) {
      if (sent[i].fresh) {
        Result r = next();
        ok = r != nullptr;
        if (!ok) break;
        prepared[i] = fine(r.get());
        if (!prepared[i] && !failed) {
          failed = std::move(r);
          failed_sql = statements[i].sql;
        }
      }
      Result r = next();
      ok = r != nullptr;
      if (!ok) break;
      if (failed) continue;
      if (fine(r.get())) {
        results.push_back(Rows(r.get()));
      } else {
        failed = std::move(r);
        failed_sql = statements[i].sql;
      }
    }
    if (ok) Result(PQgetResult(conn_));  // the sync's own result
    PQexitPipelineMode(conn_);
    // A statement stays prepared only when its preparation happened.
    for (std::size_t i = 0; i < statements.size(); ++i) {
      if (sent[i].fresh && !prepared[i]) prepared_.erase(std::string(statements[i].sql));
    }
    if (!ok) Raise(nullptr, nullptr, "batch");
    if (failed) {
      try {
        Raise(failed.get(), nullptr, failed_sql);
      } catch (const AutomationError& e) {
        if (tx_ == Tx::Open) doomed_ = e;
        throw;
      }
    }
    return results;
  }

  std::int64_t Execute(std::string_view sql, const std::vector<DbValue>& params) override {
    Written();
    Result r = Run(sql, params);
    std::string_view changed = PQcmdTuples(r.get());
    std::int64_t n = 0;
    std::from_chars(changed.data(), changed.data() + changed.size(), n);
    return n;
  }

  // The assigned first column comes back with the insert itself (RETURNING):
  // one round trip, and right under concurrency, unlike reading a sequence afterwards.
  std::int64_t Insert(std::string_view table, const std::vector<DbField>& fields) override {
    std::vector<DbValue> params;
    const std::string sql = InsertStatement(table, fields, params);
    Written();
    Result r = Run(sql, params);
    if (PQntuples(r.get()) < 1) Raise(nullptr, "the insert returned no row", sql);
    return AsInt(Cell(r.get(), 0, 0));
  }

  void ExecuteScript(std::string_view sql) override {
    Written();
    std::string script(sql);
    if (tx_ == Tx::Pending) {
      script = std::string(kBegin) + ";" + script;
      tx_ = Tx::Open;
    }
    Simple(script, "script");
  }

  // Serialisable: agents that start together and both miss a build or a run
  // cannot both create it; one of them fails with a serialization failure,
  // and InWriteTransaction runs it again, when it finds the other's row.
  // BEGIN travels with the transaction's first statement, and the COMMIT of a
  // transaction that wrote nothing is sent without waiting for its answer
  // (read with the next statement's): a find-or-create that finds costs only
  // its look-ups' round trips.
  void Begin() override {
    if (retryable_) BackOff();
    retryable_ = false;
    doomed_.reset();
    wrote_ = false;
    tx_ = Tx::Pending;
  }

  void Commit() override {
    if (doomed_) {
      AutomationError why = *doomed_;
      Rollback();
      throw why;
    }
    const Tx was = std::exchange(tx_, Tx::None);
    if (was == Tx::Open && !wrote_) {
      SendCommitAhead();
    } else if (was == Tx::Open) {
      Simple("COMMIT", "COMMIT");
    }
    conflicts_ = 0;
  }

  void Rollback() override {
    doomed_.reset();
    if (std::exchange(tx_, Tx::None) == Tx::Open) Simple("ROLLBACK", "ROLLBACK");
  }

  bool InTransaction() const override { return tx_ != Tx::None; }

  bool ShouldRetry() const override { return retryable_; }

 private:
  enum class Tx { None, Pending, Open };  // Pending: begun here, BEGIN not yet sent

  Result Run(std::string_view sql, const std::vector<DbValue>& params) {
    if (doomed_) throw *doomed_;
    for (int attempt = 1;; ++attempt) {
      try {
        return RunOnce(sql, params);
      } catch (const AutomationError&) {
        if (InTransaction() || !retryable_ || attempt >= kStatementAttempts) throw;
      }
    }
  }

  void SendCommitAhead() {
    commit_in_flight_ = PQenterPipelineMode(conn_) == 1 &&
                        PQsendQueryParams(conn_, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
                        PQpipelineSync(conn_) == 1;
    if (!commit_in_flight_) {
      Drain();
      Simple("COMMIT", "COMMIT");
    }
  }

  // Reads the answer to a COMMIT sent ahead. Its failure lost nothing: the
  // transaction had written nothing.
  void Drain() {
    if (std::exchange(commit_in_flight_, false)) {
      for (int i = 0; i < 3; ++i) {  // COMMIT's result, its end, the sync
        if (PGresult* r = PQgetResult(conn_)) {
          bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
          PQclear(r);
          if (sync) break;
        }
      }
    }
    PQexitPipelineMode(conn_);
  }

  void Written() {
    if (tx_ != Tx::None) wrote_ = true;
  }

  // One round trip: a deferred BEGIN, a savepoint inside a transaction (so
  // that a failing statement undoes only itself and the transaction goes on,
  // as on SQLite), the preparation of a statement met for the first time, and
  // the statement.
  Result RunOnce(std::string_view sql, const std::vector<DbValue>& params) {
    Drain();
    retryable_ = false;
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (IsNull(params[i])) continue;
      texts[i] = AsText(params[i]);
      values[i] = texts[i].c_str();
    }
    const int n = static_cast<int>(params.size());
    auto [it, fresh] = prepared_.try_emplace(std::string(sql));
    if (fresh) it->second = "glimra_" + std::to_string(prepared_.size());
    const std::string& name = it->second;

    std::vector<const char*> prefix;
    const bool begins = tx_ == Tx::Pending;
    if (begins) prefix.push_back(kBegin);
    if (tx_ != Tx::None) prefix.push_back("SAVEPOINT glimra");

    ++round_trips;
    if (prefix.empty() && !fresh) {
      Result r(PQexecPrepared(conn_, name.c_str(), n, values.data(), nullptr, nullptr, 0));
      Check(r.get(), sql);
      return r;
    }
    bool sent = PQenterPipelineMode(conn_) == 1;
    for (const char* command : prefix) {
      if (sent) sent = PQsendQueryParams(conn_, command, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    }
    if (sent && fresh) sent = PQsendPrepare(conn_, name.c_str(), NumberPlaceholders(sql).c_str(), 0, nullptr) == 1;
    if (sent) sent = PQsendQueryPrepared(conn_, name.c_str(), n, values.data(), nullptr, nullptr, 0) == 1;
    if (sent) sent = PQpipelineSync(conn_) == 1;
    const int commands = static_cast<int>(prefix.size()) + (fresh ? 1 : 0) + 1;
    const int prepare_index = fresh ? commands - 2 : -1;
    int failed_index = commands;
    Result failed, last;
    for (int i = 0; sent && i < commands; ++i) {
      Result r(PQgetResult(conn_));
      if (!r) {
        sent = false;
        break;
      }
      while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
      auto status = PQresultStatus(r.get());
      if (!failed && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        failed = std::move(r);
        failed_index = i;
      } else if (i == commands - 1) {
        last = std::move(r);
      }
    }
    if (sent) Result(PQgetResult(conn_));  // the sync's own result
    PQexitPipelineMode(conn_);
    if (begins && failed_index > 0) tx_ = Tx::Open;
    // The statement stays prepared unless its preparation did not happen.
    if (fresh && (!sent || failed_index <= prepare_index)) prepared_.erase(std::string(sql));
    if (!sent) Raise(nullptr, nullptr, sql);
    if (failed) {
      try {
        Raise(failed.get(), nullptr, sql);
      } catch (const AutomationError& e) {
        // A lost conflict dooms the whole transaction; anything else undoes
        // only this statement.
        if (tx_ == Tx::Open && retryable_) {
          doomed_ = e;
        } else if (tx_ == Tx::Open) {
          Simple("ROLLBACK TO SAVEPOINT glimra", "ROLLBACK TO SAVEPOINT");
        }
        throw;
      }
    }
    return last;
  }

  // A statement in the simple protocol: transaction control and scripts.
  void Simple(const std::string& sql, std::string_view context) {
    Drain();
    ++round_trips;
    Result r(PQexec(conn_, sql.c_str()));
    Check(r.get(), context);
  }

  void Check(const PGresult* r, std::string_view context) {
    auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Raise(r, nullptr, context);
  }

  // The one place PostgreSQL failures become run-time errors.
  [[noreturn]] void Raise(const PGresult* r, const char* message, std::string_view context) {
    std::string_view state;
    if (r) {
      if (const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE)) state = s;
      if (!message) message = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    }
    if (!message) message = PQerrorMessage(conn_);
    retryable_ = state == "40001" || state == "40P01";
    int number = err::kAutomationError;
    if (retryable_ || state == "55P03") {
      number = kCurrentlyLocked;
    } else if (state == "42501") {
      number = err::kPermissionDenied;
    } else if (state == "53100") {
      number = 61;  // disk full
    } else if (state == "53200") {
      number = err::kOutOfMemory;
    }
    std::string text = "Results database (PostgreSQL): " + OneLine(message ? message : "");
    if (!context.empty()) text += " [" + std::string(context) + "]";
    throw AutomationError(number, text_.Scrub(std::move(text)));
  }

  // After a lost conflict: a random pause, longer after each further loss, so
  // that agents that collided do not collide again in step.
  void BackOff() {
    conflicts_ = std::min(conflicts_ + 1, 6);
    std::uniform_int_distribution<std::uint32_t> ms(0, 1u << conflicts_);
    sleeper_->SleepMs(ms(random_));
  }

  PGconn* conn_;
  ConnectionText text_;
  std::shared_ptr<Sleeper> sleeper_;
  std::unordered_map<std::string, std::string> prepared_;  // statement text -> prepared name
  Tx tx_ = Tx::None;
  bool wrote_ = false;           // the open transaction changed something
  bool commit_in_flight_ = false;  // a COMMIT sent ahead, its answer not yet read
  bool retryable_ = false;
  int conflicts_ = 0;  // transactions lost in a row
  std::minstd_rand random_{static_cast<unsigned>(getpid())};
  std::optional<AutomationError> doomed_;  // the conflict that ended this transaction
};

void IgnoreNotice(void*, const char*) {}

}  // namespace

std::uint64_t RoundTrips() { return round_trips; }

std::unique_ptr<DatabaseConnection> OpenPostgres(std::string_view connection_string,
                                                 std::shared_ptr<Sleeper> sleeper) {
  Libpq();  // libpq loaded, or error 48, before the connection string is read
  ConnectionText text = ParseConnectionText(connection_string);
  // Entries before the expanded dbname are defaults the string may override.
  // Commits do not wait for the server's disk, which is what the SQLite
  // engine's WAL with synchronous=NORMAL does too: a crash of the server may
  // lose the last moments' results but never leaves them inconsistent; a
  // string asking for more ("options=-c synchronous_commit=on") gets it.
  const char* keys[] = {"connect_timeout", "fallback_application_name", "options", "dbname", nullptr};
  const char* values[] = {"2", "glimra", "-c synchronous_commit=off", text.conninfo.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 1);
  if (conn == nullptr) throw AutomationError(err::kOutOfMemory);
  auto result = std::make_unique<PgConnection>(conn, text, std::move(sleeper));
  if (PQstatus(conn) != CONNECTION_OK) {
    throw AutomationError(err::kAutomationError,
                          text.Scrub("Results database (PostgreSQL): " + OneLine(PQerrorMessage(conn))));
  }
  PQsetNoticeProcessor(conn, &IgnoreNotice, nullptr);
  // Dates come back in the same ISO form as from SQLite, whatever the server's default.
  result->ExecuteScript("SET DateStyle = ISO");
  return result;
}

}  // namespace glimra::platform::postgresql
