// The journal on SQLite: one file, WAL, statements prepared once per handle.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "automation/error.h"
#include "platform/journal.h"
#include "platform/journal_schema.h"
#include "platform/posix/sqlite_database.h"
#include "platform/posix/sqlite_library.h"

namespace glimra::platform {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kStore = "Journal";
constexpr int kBusyTimeoutMs = 10000;
constexpr std::size_t kAnswerLimit = 200;
constexpr int kSchemaVersion = 1;
// No request outlives this; an unsettled entry older than it has lost its owner
// even when the owner's process number has been given to another process.
constexpr std::int64_t kOwnerLifetimeMs = 3'600'000;

std::int64_t ToMs(JournalTime t) {
  return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
}
JournalTime FromMs(std::int64_t ms) { return JournalTime(milliseconds(ms)); }

constexpr std::pair<JournalState, std::string_view> kStateNames[] = {
    {JournalState::Pending, "pending"}, {JournalState::Accepted, "accepted"},
    {JournalState::Refused, "refused"}, {JournalState::Failed, "failed"},
    {JournalState::Local, "local"},     {JournalState::Sending, "sending"},
    {JournalState::Dropped, "dropped"}};

JournalState StateFromName(std::string_view name) {
  for (const auto& [state, text] : kStateNames) {
    if (text == name) return state;
  }
  return JournalState::Failed;
}

bool ProcessAlive(std::int64_t pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The answer of a refusal, cut to its first 200 bytes without splitting a
// UTF-8 sequence.
std::string CutAnswer(std::string_view answer) {
  if (answer.size() <= kAnswerLimit) return std::string(answer);
  std::size_t end = kAnswerLimit;
  while (end > 0 && (static_cast<unsigned char>(answer[end]) & 0xC0) == 0x80) --end;
  return std::string(answer.substr(0, end));
}

std::string PairsJson(const std::vector<JournalPair>& pairs) {
  nlohmann::json list = nlohmann::json::array();
  for (const JournalPair& p : pairs) {
    list.push_back({p.key, p.value ? nlohmann::json(*p.value) : nlohmann::json(nullptr)});
  }
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<JournalPair> PairsFromJson(std::string_view text) {
  std::vector<JournalPair> pairs;
  nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
  if (!list.is_array()) return pairs;
  for (const auto& item : list) {
    if (!item.is_array() || item.size() != 2 || !item[0].is_string()) continue;
    JournalPair p{item[0].get<std::string>(), std::nullopt};
    if (item[1].is_string()) p.value = item[1].get<std::string>();
    pairs.push_back(std::move(p));
  }
  return pairs;
}

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    if (rc != SQLITE_OK) RaiseSqlite(rc, sqlite3_errmsg(db), sql, kStore);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds in order, starting afresh.
  template <class... T>
  Statement& Bind(const T&... values) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    int index = 0;
    (BindOne(++index, values), ...);
    return *this;
  }
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    sqlite3_reset(stmt_);
    if (rc != SQLITE_DONE) RaiseSqlite(rc, sqlite3_errmsg(db_), sqlite3_sql(stmt_), kStore);
    return false;
  }
  void Run() {
    while (Step()) {
    }
  }
  void Reset() { sqlite3_reset(stmt_); }
  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  double Real(int column) const { return sqlite3_column_double(stmt_, column); }
  bool Null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::string Text(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string();
  }

 private:
  void BindOne(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void BindOne(int i, int v) { sqlite3_bind_int64(stmt_, i, v); }
  void BindOne(int i, const std::optional<double>& v) {
    if (v) sqlite3_bind_double(stmt_, i, *v);
    else sqlite3_bind_null(stmt_, i);
  }
  void BindOne(int i, std::string_view v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void BindOne(int i, const std::string& v) { BindOne(i, std::string_view(v)); }
  void BindOne(int i, const char* v) { BindOne(i, std::string_view(v)); }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

constexpr std::string_view kWaiting = "state IN ('pending', 'refused', 'failed', 'sending')";

class SqliteJournal final : public Journal {
 public:
  explicit SqliteJournal(sqlite3* db) : db_(db) {}
  ~SqliteJournal() override {
    statements_.clear();
    sqlite3_close_v2(db_);
  }

  void Exec(std::string_view sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
      std::string text = message ? message : sqlite3_errstr(rc);
      sqlite3_free(message);
      RaiseSqlite(rc, text.c_str(), {}, kStore);
    }
  }

  // Creates the tables in the first process that finds none.
  void SetUp() {
    Statement version(db_, "PRAGMA user_version");
    const std::int64_t found = version.Step() ? version.Int(0) : 0;
    version.Run();
    if (found >= kSchemaVersion) return;
    InTransaction([&] {
      Exec(JournalSchemaSql());
      Exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
    });
  }

  std::int64_t Record(const JournalRequest& r, JournalState state, JournalTime now) override {
    Statement& s = Prepared(
        "INSERT INTO journal_entry (created_ms, kind, path, pairs, token_source, "
        "transaction_name, agent, serial, response, trace_file, trace_section, state, owner, "
        "owner_since_ms, settled_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const bool pending = state == JournalState::Pending;
    const std::int64_t ms = ToMs(now);
    s.Bind(ms, r.kind, r.path, PairsJson(r.pairs), r.token_source, r.transaction, r.agent,
           r.serial, r.response, r.trace_file, r.trace_section, JournalStateName(state),
           pending ? std::int64_t{::getpid()} : std::int64_t{0},
           // The owner's age is real time, whatever clock stamps the entry.
           pending ? ToMs(std::chrono::system_clock::now()) : std::int64_t{0},
           pending ? std::int64_t{0} : ms);
    s.Run();
    return sqlite3_last_insert_rowid(db_);
  }

  void Settle(std::int64_t id, JournalState state, std::string_view answer,
              JournalTime now) override {
    const bool sent = state == JournalState::Accepted || state == JournalState::Refused ||
                      state == JournalState::Failed;
    Prepared("UPDATE journal_entry SET state = ?, answer = ?, attempts = attempts + ?, "
             "owner = NULL, owner_since_ms = NULL, settled_ms = ? WHERE id = ?")
        .Bind(JournalStateName(state), state == JournalState::Refused ? CutAnswer(answer) : "",
              sent ? 1 : 0, ToMs(now), id)
        .Run();
  }

  std::string WaitingSerial(std::string_view transaction, std::string_view agent) override {
    Statement& s = Prepared(
        "SELECT serial, state FROM journal_entry INDEXED BY journal_last_upload "
        "WHERE kind = 'transaction' AND transaction_name = ? AND agent = ? ORDER BY id DESC LIMIT 1");
    s.Bind(transaction, agent);
    std::string serial;
    if (s.Step()) {
      const JournalState state = StateFromName(s.Text(1));
      if (state == JournalState::Refused || state == JournalState::Failed ||
          state == JournalState::Pending || state == JournalState::Sending) {
        serial = s.Text(0);
      }
    }
    s.Reset();
    return serial;
  }

  std::vector<JournalEntry> Next(std::string_view kind, std::int64_t after, std::size_t max,
                                 bool claim) override {
    std::vector<JournalEntry> claimed;
    const std::int64_t now = ToMs(std::chrono::system_clock::now());
    auto body = [&] {
      Statement& pick = Prepared(
          "SELECT id, created_ms, kind, path, pairs, token_source, transaction_name, agent, "
          "serial, response, trace_file, trace_section, state, attempts, answer, owner, "
          "owner_since_ms FROM journal_entry WHERE " +
          std::string(kWaiting) + " AND (?1 = '' OR kind = ?1) AND id > ?2 ORDER BY id");
      pick.Bind(kind, after);
      while (claimed.size() < max && pick.Step()) {
        const JournalState state = StateFromName(pick.Text(12));
        if (state == JournalState::Pending || state == JournalState::Sending) {
          const bool owner_gone = !ProcessAlive(pick.Int(15)) || pick.Int(16) + kOwnerLifetimeMs < now;
          if (!owner_gone) continue;
        }
        JournalEntry e;
        e.id = pick.Int(0);
        e.created = FromMs(pick.Int(1));
        e.state = state;
        e.attempts = pick.Int(13);
        e.answer = pick.Text(14);
        JournalRequest& r = e.request;
        r.kind = pick.Text(2);
        r.path = pick.Text(3);
        r.pairs = PairsFromJson(pick.Text(4));
        r.token_source = pick.Text(5);
        r.transaction = pick.Text(6);
        r.agent = pick.Text(7);
        r.serial = pick.Text(8);
        if (!pick.Null(9)) r.response = pick.Real(9);
        r.trace_file = pick.Text(10);
        r.trace_section = pick.Text(11);
        claimed.push_back(std::move(e));
      }
      pick.Reset();  // ends the read before the writes
      if (!claim) return;
      Statement& take = Prepared(
          "UPDATE journal_entry SET state = 'sending', owner = ?, owner_since_ms = ? WHERE id = ?");
      for (const JournalEntry& e : claimed) take.Bind(std::int64_t{::getpid()}, now, e.id).Run();
    };
    if (claim) {
      InTransaction(body);
    } else {
      body();
    }
    return claimed;
  }

  void Release(const std::vector<std::int64_t>& ids) override {
    InTransaction([&] {
      Statement& s = Prepared(
          "UPDATE journal_entry SET state = 'failed', owner = NULL, owner_since_ms = NULL "
          "WHERE id = ? AND state = 'sending' AND owner = ?");
      for (std::int64_t id : ids) s.Bind(id, std::int64_t{::getpid()}).Run();
    });
  }

  std::int64_t Waiting(std::string_view kind) override {
    // Entries another live run has claimed are on their way, not left.
    Statement& s = Prepared("SELECT state = 'sending', owner FROM journal_entry WHERE " +
                            std::string(kWaiting) + " AND (?1 = '' OR kind = ?1)");
    s.Bind(kind);
    std::int64_t n = 0;
    while (s.Step()) {
      if (s.Int(0) == 0 || s.Int(1) == ::getpid() || !ProcessAlive(s.Int(1))) ++n;
    }
    return n;
  }

  std::int64_t Drop(std::string_view kind, JournalTime before) override {
    Prepared("UPDATE journal_entry SET state = 'dropped', settled_ms = ?3 WHERE state IN "
             "('refused', 'failed') AND (?1 = '' OR kind = ?1) AND created_ms < ?2")
        .Bind(kind, ToMs(before), ToMs(std::chrono::system_clock::now()))
        .Run();
    return sqlite3_changes64(db_);
  }

  std::int64_t Prune(JournalTime before) override {
    Prepared("DELETE FROM journal_entry WHERE state IN ('accepted', 'local', 'dropped') "
             "AND created_ms < ?")
        .Bind(ToMs(before))
        .Run();
    return sqlite3_changes64(db_);
  }

  void Summaries(JournalTime since,
                 const std::function<void(const JournalSummary&)>& each) override {
    // Two passes over the history index, each in its order and without
    // holding rows: the counts per group, then the responses of each group
    // in ascending order, from which the ranks are picked.
    Statement counts(db_,
                     "SELECT transaction_name, agent, COUNT(*), SUM(state = 'accepted'), "
                     "SUM(state IN ('refused', 'failed', 'dropped', 'pending', 'sending')), "
                     "MIN(response), MAX(response), MAX(created_ms) FROM journal_entry "
                     "INDEXED BY journal_history WHERE response IS NOT NULL AND created_ms >= ? "
                     "GROUP BY transaction_name, agent ORDER BY transaction_name, agent");
    Statement values(db_,
                     "SELECT response FROM journal_entry INDEXED BY journal_history "
                     "WHERE response IS NOT NULL AND created_ms >= ? "
                     "ORDER BY transaction_name, agent, response");
    counts.Bind(ToMs(since));
    values.Bind(ToMs(since));
    while (counts.Step()) {
      JournalSummary g;
      g.transaction = counts.Text(0);
      g.agent = counts.Text(1);
      g.count = counts.Int(2);
      g.accepted = counts.Int(3);
      g.refused = counts.Int(4);
      g.min = counts.Real(5);
      g.max = counts.Real(6);
      g.last = FromMs(counts.Int(7));
      // Nearest rank: the ceil(p * n)-th smallest.
      const std::int64_t median_rank = (g.count + 1) / 2;
      const std::int64_t p95_rank = (95 * g.count + 99) / 100;
      for (std::int64_t rank = 1; rank <= g.count && values.Step(); ++rank) {
        if (rank == median_rank) g.median = values.Real(0);
        if (rank == p95_rank) g.p95 = values.Real(0);
      }
      each(g);
    }
  }

  void Runs(std::string_view transaction, JournalTime since,
            const std::function<void(const JournalRun&)>& each) override {
    Statement s(db_,
                "SELECT created_ms, agent, serial, response, state FROM journal_entry "
                "WHERE transaction_name = ? AND response IS NOT NULL AND created_ms >= ? "
                "ORDER BY created_ms, id");
    s.Bind(transaction, ToMs(since));
    while (s.Step()) {
      each({FromMs(s.Int(0)), s.Text(1), s.Text(2), s.Real(3), StateFromName(s.Text(4))});
    }
  }

  void Hourly(JournalTime since, const std::function<void(const JournalHour&)>& each) override {
    // The history index gives each group's rows by response; the sort by
    // hour runs in SQLite, so only one hour's responses are held here.
    Statement s(db_,
                "SELECT transaction_name, agent, created_ms / 3600000, response, "
                "state IN ('refused', 'failed', 'dropped', 'pending', 'sending') "
                "FROM journal_entry INDEXED BY journal_history "
                "WHERE response IS NOT NULL AND created_ms >= ? "
                "ORDER BY transaction_name, agent, created_ms / 3600000, response");
    s.Bind(ToMs(since));
    JournalHour hour;
    std::int64_t hour_number = -1;
    std::vector<double> responses;
    auto flush = [&] {
      if (responses.empty()) return;
      const auto n = static_cast<std::int64_t>(responses.size());
      hour.count = n;
      hour.median = responses[static_cast<std::size_t>((n + 1) / 2 - 1)];
      hour.p95 = responses[static_cast<std::size_t>((95 * n + 99) / 100 - 1)];
      hour.max = responses.back();
      hour.hour = FromMs(hour_number * 3600000);
      each(hour);
      responses.clear();
      hour.refused = 0;
    };
    while (s.Step()) {
      std::string transaction = s.Text(0), agent = s.Text(1);
      const std::int64_t h = s.Int(2);
      if (h != hour_number || transaction != hour.transaction || agent != hour.agent) {
        flush();
        hour.transaction = std::move(transaction);
        hour.agent = std::move(agent);
        hour_number = h;
      }
      responses.push_back(s.Real(3));
      hour.refused += s.Int(4);
    }
    flush();
  }

 private:
  Statement& Prepared(const std::string& sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
      it = statements_.emplace(sql, std::make_unique<Statement>(db_, sql)).first;
    }
    return *it->second;
  }

  template <class F>
  void InTransaction(F&& body) {
    Exec("BEGIN IMMEDIATE");
    try {
      body();
      Exec("COMMIT");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  sqlite3* db_;
  std::unordered_map<std::string, std::unique_ptr<Statement>> statements_;
};

}  // namespace

std::string_view JournalStateName(JournalState state) {
  for (const auto& [s, text] : kStateNames) {
    if (s == state) return text;
  }
  return "failed";
}

std::shared_ptr<Journal> Journal::OpenShared(const std::string& file) {
  // Per thread: a connection is used by one thread at a time.
  struct Kept {
    std::shared_ptr<Journal> journal;
    dev_t device = 0;
    ino_t inode = 0;
  };
  thread_local std::unordered_map<std::string, Kept> open;
  Kept& kept = open[file];
  struct stat st {};
  // A file removed or replaced since is opened afresh, not written unseen.
  const bool same = ::stat(file.c_str(), &st) == 0 && st.st_dev == kept.device && st.st_ino == kept.inode;
  if (!kept.journal || !same) {
    kept.journal.reset();
    kept.journal = Open(file);
    if (::stat(file.c_str(), &st) == 0) {
      kept.device = st.st_dev;
      kept.inode = st.st_ino;
    }
  }
  return kept.journal;
}

std::unique_ptr<Journal> Journal::Open(const std::string& file) {
  CreateOwnerOnlyFile(file);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    RaiseSqlite(rc, message.c_str(), file, kStore);
  }
  auto journal = std::make_unique<SqliteJournal>(db);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Objects come and go with every call of a script: the last one to close
  // would fold the log back and sync, and the next would start a new log.
  // The log stays instead; the automatic checkpoint folds it now and then,
  // kept small (512 KB, the file cut back to that) because each process that
  // opens it first reads it back.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // WAL: readers beside one writer; NORMAL: no sync per commit, still
  // consistent after a crash (a power cut may lose the last entries).
  journal->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=128; PRAGMA journal_size_limit=524288;");
  journal->SetUp();
  return journal;
}

std::unique_ptr<Journal> Journal::OpenForReading(const std::string& file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    RaiseSqlite(rc, message.c_str(), file, kStore);
  }
  auto journal = std::make_unique<SqliteJournal>(db);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return journal;
}

}  // namespace glimra::platform
