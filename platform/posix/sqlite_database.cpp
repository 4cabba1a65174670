#include "platform/posix/sqlite_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <unordered_map>

#include "automation/error.h"
#include "platform/posix/sqlite_library.h"
#include "platform/posix/sqlite_statement.h"

namespace glimra::platform {
namespace {

using automation::AutomationError;
namespace err = automation::err;

constexpr int kCurrentlyLocked = 3218;      // "Could not update; currently locked"
constexpr int kUnrecognisedFormat = 3343;  // "Unrecognized database format"
constexpr std::string_view kResultsStore = "Results database";

}  // namespace

// The one place SQLite result codes become run-time errors.
[[noreturn]] void RaiseSqlite(int rc, const char* message, std::string_view context,
                              std::string_view store) {
  int number = err::kAutomationError;
  switch (rc & 0xff) {
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      number = err::kPermissionDenied;
      break;
    case SQLITE_CANTOPEN:
      number = err::kPathFileAccessError;
      break;
    case SQLITE_FULL:
      number = 61;
      break;
    case SQLITE_NOMEM:
      number = err::kOutOfMemory;
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      number = kCurrentlyLocked;
      break;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      number = kUnrecognisedFormat;
      break;
    default:
      break;
  }
  std::string text(store);
  text += " (SQLite): ";
  text += message ? message : sqlite3_errstr(rc);
  if (!context.empty()) text += " [" + std::string(context) + "]";
  throw AutomationError(number, text);
}

namespace {

class SqliteConnection final : public DatabaseConnection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override {
    statements_.clear();
    sqlite3_close_v2(db_);
  }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  std::string_view engine() const override { return "sqlite"; }
  bool IsOpen() const override { return db_ != nullptr; }

  DbResult Query(std::string_view sql, const std::vector<DbValue>& params) override {
    Statement s(*this, sql, params);
    const int n = s.st.Columns();
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) names.emplace_back(s.st.ColumnName(i));
    DbResult result(std::move(names));
    while (s.Step()) {
      std::vector<DbValue> row;
      row.reserve(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) row.push_back(s.Column(i));
      result.Add(std::move(row));
    }
    return result;
  }

  std::int64_t Execute(std::string_view sql, const std::vector<DbValue>& params) override {
    Statement s(*this, sql, params);
    while (s.Step()) {
    }
    return sqlite3_changes64(db_);
  }

  std::int64_t Insert(std::string_view table, const std::vector<DbField>& fields) override {
    std::vector<DbValue> params;
    const std::string sql = InsertStatement(table, fields, params);
    Statement s(*this, sql, params);
    if (!s.Step()) RaiseSqlite(SQLITE_ERROR, "the insert returned no row", sql);
    DbValue first = s.Column(0);
    while (s.Step()) {
    }
    return AsInt(first);
  }

  void ExecuteScript(std::string_view sql) override {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
      std::string text = message ? message : sqlite3_errstr(rc);
      sqlite3_free(message);
      RaiseSqlite(rc, text.c_str(), "script");
    }
  }

  // IMMEDIATE takes the write lock at once (waiting out the busy time-out):
  // a transaction that only upgraded on its first write could fail with
  // "database is locked" when another agent wrote in between.
  void Begin() override { Execute("BEGIN IMMEDIATE", {}); }
  void Commit() override { Execute("COMMIT", {}); }
  void Rollback() override { Execute("ROLLBACK", {}); }
  bool InTransaction() const override { return sqlite3_get_autocommit(db_) == 0; }

 private:
  // A cached prepared statement with its parameters bound; cleared on scope exit.
  struct Statement {
    Statement(SqliteConnection& c, std::string_view sql, const std::vector<DbValue>& params)
        : st(c.Prepare(sql)) {
      for (std::size_t i = 0; i < params.size(); ++i) Bind(static_cast<int>(i) + 1, params[i]);
    }
    ~Statement() { st.Clear(); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Step() { return st.Step(); }

    // The parameters outlive the statement's run: their texts are not copied.
    void Bind(int index, const DbValue& v) {
      if (auto* i = std::get_if<std::int64_t>(&v)) {
        st.BindInt(index, *i);
      } else if (auto* d = std::get_if<double>(&v)) {
        st.BindReal(index, *d);
      } else if (auto* s = std::get_if<std::string>(&v)) {
        st.BindText(index, *s, false);
      } else if (IsNull(v)) {
        st.BindNull(index);
      } else {
        // Dates and date-times are stored as ISO-8601 text, which sorts and compares as dates.
        st.BindText(index, AsText(v));
      }
    }

    DbValue Column(int i) const {
      switch (st.Type(i)) {
        case SQLITE_INTEGER:
          return st.Int(i);
        case SQLITE_FLOAT:
          return st.Real(i);
        case SQLITE_NULL:
          return std::monostate{};
        default:
          return st.Text(i);
      }
    }

    SqliteStatement& st;
  };

  // Prepared on first use, kept for the connection's life; errors name the SQL text.
  SqliteStatement& Prepare(std::string_view sql) {
    auto [it, fresh] = statements_.try_emplace(std::string(sql));
    if (fresh) {
      try {
        it->second = std::make_unique<SqliteStatement>(db_, sql, kResultsStore, it->first);
      } catch (...) {
        statements_.erase(it);
        throw;
      }
    }
    return *it->second;
  }

  sqlite3* db_;
  std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> statements_;
};

}  // namespace

// A new database is for its owner alone, like the INI files: the file is made
// 0600 whatever the umask, before SQLite opens it (an empty file is an empty
// database), and SQLite gives its WAL and SHM files the database file's mode.
// A file that is already there keeps its mode.
void CreateOwnerOnlyFile(const std::string& file) {
  if (file.empty() || file == ":memory:") return;  // SQLite's names for databases without a file
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;  // there already, or not creatable: SQLite's own open says why
  ::fchmod(fd, 0600);
  ::close(fd);
}

std::unique_ptr<DatabaseConnection> OpenSqlite(std::string_view path, OpenMode mode) {
  const std::string file(path);
  struct stat st {};
  if (mode == OpenMode::Existing && ::stat(file.c_str(), &st) != 0) {
    throw AutomationError(err::kFileNotFound,
                          "Results database not found: " + file +
                              " (create it with: glimra init-db sqlite:" + file + ")");
  }
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (mode == OpenMode::CreateIfMissing) {
    CreateOwnerOnlyFile(file);
    flags |= SQLITE_OPEN_CREATE;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    RaiseSqlite(rc, message.c_str(), file);
  }
  auto conn = std::make_unique<SqliteConnection>(db);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kSqliteBusyTimeoutMs);
  // WAL lets readers run beside the one writer; NORMAL syncs at checkpoints
  // rather than at every commit, which WAL keeps consistent after a crash.
  // Rarer checkpoints (the log may grow to about 40 MB) fold the many writes
  // to the same hot pages into one copy and one sync.
  conn->ExecuteScript(
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=10000;");
  return conn;
}

}  // namespace glimra::platform
