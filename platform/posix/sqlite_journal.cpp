// The journal on SQLite: one file, WAL, statements prepared once per handle.
// This file: the queue (writes, claims, settling) and the opening; the
// statistics are in sqlite_journal_statistics.cpp.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "automation/error.h"
#include "platform/journal.h"
#include "platform/journal_schema.h"
#include "platform/posix/sqlite_database.h"
#include "platform/posix/sqlite_library.h"
#include "platform/posix/sqlite_journal_parts.h"

namespace glimra::platform {
namespace {

using namespace sqlite_journal;

// The commands (resend, history, report) wait this long for another
// process's write; reports wait kLiveBusyTimeout.
constexpr std::chrono::milliseconds kBusyTimeout{10000};
constexpr std::size_t kAnswerLimit = 200;
// 2: the column `failed`, and the history index with it.
constexpr int kSchemaVersion = 2;
// No request outlives this; an unsettled entry older than it has lost its owner
// even when the owner's process number has been given to another process.
constexpr std::int64_t kOwnerLifetimeMs = 3'600'000;

std::int64_t NowMs() { return ToMs(std::chrono::system_clock::now()); }

bool ProcessAlive(std::int64_t pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// An unsettled entry has lost its owner when the owner's process is gone or
// has held it longer than any request lives. An owner time ahead of now (the
// clock was set back) counts as now: callers that write bring it back to now,
// so that the owner's hour runs from there instead of from the future.
bool OwnerGone(std::int64_t pid, std::int64_t since_ms, std::int64_t now_ms) {
  return !ProcessAlive(pid) || std::min(since_ms, now_ms) + kOwnerLifetimeMs < now_ms;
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

constexpr std::string_view kWaiting = "state IN ('pending', 'refused', 'failed', 'sending')";

class SqliteJournal final : public Journal {
 public:
  explicit SqliteJournal(sqlite3* db) : db_(db) {}
  sqlite3* handle() const { return db_; }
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

  std::int64_t Version() {
    Statement version(db_, "PRAGMA user_version");
    const std::int64_t found = version.Step() ? version.Int(0) : 0;
    version.Run();
    return found;
  }

  // Creates the tables in the first process that finds none, and brings a
  // journal of an earlier version up to date, entries kept.
  void SetUp() {
    if (Version() >= kSchemaVersion) return;
    InTransaction([&] {
      // Again under the write lock: another process may have just done it.
      if (Version() >= kSchemaVersion) return;
      Statement table(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'journal_entry'");
      const bool existing = table.Step();
      table.Run();
      const bool add_failed = existing && !HasFailedColumn(db_);
      if (add_failed) {
        // The history index is made again below, with the new column.
        Exec("ALTER TABLE journal_entry ADD COLUMN failed INTEGER NOT NULL DEFAULT 0; "
             "DROP INDEX IF EXISTS journal_history;");
      }
      Exec(JournalSchemaSql());
      if (add_failed) Exec("UPDATE journal_entry SET failed = 1 WHERE " + std::string(kFailedByComments));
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
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    if (r.failing && !r.serial.empty()) {
      Prepared("UPDATE journal_entry INDEXED BY journal_last_upload SET failed = 1 "
               "WHERE kind = 'transaction' AND transaction_name = ? AND agent = ? AND serial = ?")
          .Bind(r.transaction, r.agent, r.serial)
          .Run();
    }
    return id;
  }

  void Settle(std::int64_t id, JournalState state, std::string_view answer,
              JournalTime now) override {
    const bool sent = state == JournalState::Accepted || state == JournalState::Refused ||
                      state == JournalState::Failed;
    Prepared("UPDATE journal_entry SET state = ?, answer = ?, attempts = attempts + ?, "
             "owner = NULL, owner_since_ms = NULL, settled_ms = ? WHERE id = ?")
        .Bind(JournalStateName(state),
              state == JournalState::Refused || state == JournalState::Dropped ? CutAnswer(answer) : "",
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

  std::optional<JournalState> UploadState(std::string_view transaction, std::string_view agent,
                                          std::string_view serial, std::int64_t before) override {
    Statement& s = Prepared(
        "SELECT state FROM journal_entry INDEXED BY journal_last_upload WHERE kind = 'transaction' "
        "AND transaction_name = ? AND agent = ? AND serial = ? AND id < ? ORDER BY id DESC LIMIT 1");
    s.Bind(transaction, agent, serial, before);
    std::optional<JournalState> state;
    if (s.Step()) state = StateFromName(s.Text(0));
    s.Reset();
    return state;
  }

  std::vector<JournalEntry> Next(std::string_view kind, std::int64_t after, std::size_t max,
                                 bool claim) override {
    std::vector<JournalEntry> claimed;
    std::vector<std::int64_t> ahead;  // owner times later than now
    const std::int64_t now = NowMs();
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
          if (pick.Int(16) > now) ahead.push_back(pick.Int(0));
          if (!OwnerGone(pick.Int(15), pick.Int(16), now)) continue;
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
      BringOwnerTimesToNow(ahead, now);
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
    const std::int64_t now = NowMs();
    std::int64_t dropped = 0;
    InTransaction([&] {
      BringCreationTimesToNow(now);
      Prepared("UPDATE journal_entry SET state = 'dropped', settled_ms = ?3 WHERE state IN "
               "('refused', 'failed') AND (?1 = '' OR kind = ?1) AND created_ms < ?2")
          .Bind(kind, ToMs(before), now)
          .Run();
      dropped = sqlite3_changes64(db_);
      // Unsettled entries only when their writer or run is gone: a live one
      // is still sending them. (The waiting states spelt out let the
      // partial index serve.)
      Statement& pick = Prepared(
          "SELECT id, owner, owner_since_ms FROM journal_entry WHERE " + std::string(kWaiting) +
          " AND state IN ('pending', 'sending') AND (?1 = '' OR kind = ?1) AND created_ms < ?2");
      pick.Bind(kind, ToMs(before));
      std::vector<std::int64_t> orphans, ahead;
      while (pick.Step()) {
        if (pick.Int(2) > now) ahead.push_back(pick.Int(0));
        if (OwnerGone(pick.Int(1), pick.Int(2), now)) orphans.push_back(pick.Int(0));
      }
      BringOwnerTimesToNow(ahead, now);
      Statement& give_up = Prepared(
          "UPDATE journal_entry SET state = 'dropped', owner = NULL, owner_since_ms = NULL, "
          "settled_ms = ? WHERE id = ?");
      for (std::int64_t id : orphans) give_up.Bind(now, id).Run();
      dropped += static_cast<std::int64_t>(orphans.size());
    });
    return dropped;
  }

  std::int64_t Prune(JournalTime before) override {
    std::int64_t pruned = 0;
    InTransaction([&] {
      BringCreationTimesToNow(NowMs());
      Prepared("DELETE FROM journal_entry WHERE state IN ('accepted', 'local', 'dropped') "
               "AND created_ms < ?")
          .Bind(ToMs(before))
          .Run();
      pruned = sqlite3_changes64(db_);
    });
    return pruned;
  }

  // The statistics, in sqlite_journal_statistics.cpp.
  void Summaries(JournalTime since,
                 const std::function<void(const JournalSummary&)>& each) override {
    sqlite_journal::Summaries(db_, since, each);
  }
  void Runs(std::string_view transaction, JournalTime since,
            const std::function<void(const JournalRun&)>& each) override {
    sqlite_journal::Runs(db_, transaction, since, each);
  }
  void Hourly(JournalTime since, const std::function<void(const JournalHour&)>& each) override {
    sqlite_journal::Hourly(db_, since, each);
  }

 private:
  // A creation time ahead of now (written before the clock was set back)
  // becomes now, so the entry ages from here and is not kept until the
  // clock catches up. Through the creation index: only those rows are read.
  void BringCreationTimesToNow(std::int64_t now) {
    Prepared("UPDATE journal_entry SET created_ms = ?1 WHERE created_ms > ?1").Bind(now).Run();
  }
  void BringOwnerTimesToNow(const std::vector<std::int64_t>& ids, std::int64_t now) {
    Statement& s = Prepared(
        "UPDATE journal_entry SET owner_since_ms = ?1 WHERE id = ?2 AND owner_since_ms > ?1");
    for (std::int64_t id : ids) s.Bind(now, id).Run();
  }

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

namespace {

// A connection to `file` opened with `flags`, its own mutex left out (callers
// take turns themselves).
std::unique_ptr<SqliteJournal> Connect(const std::string& file, int flags,
                                       std::chrono::milliseconds busy_timeout) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    RaiseSqlite(rc, message.c_str(), file, kStore);
  }
  auto journal = std::make_unique<SqliteJournal>(db);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count()));
  // Objects come and go with every call of a script: the last one to close
  // would fold the log back and sync, and the next would start a new log.
  // The log stays instead; the automatic checkpoint folds it now and then,
  // kept small (512 KB, the file cut back to that) because each process that
  // opens it first reads it back.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  return journal;
}

std::unique_ptr<Journal> OpenJournal(const std::string& file, std::chrono::milliseconds busy_timeout) {
  CreateOwnerOnlyFile(file);
  auto journal = Connect(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, busy_timeout);
  // WAL: readers beside one writer; NORMAL: no sync per commit, still
  // consistent after a crash (a power cut may lose the last entries).
  journal->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=128; PRAGMA journal_size_limit=524288;");
  journal->SetUp();
  return journal;
}

// One connection shared by the objects of a process: the connection is opened
// without SQLite's own mutex, so calls from different threads take turns here.
// Recursive, because the readers call back while the connection is in use.
class SerialisedJournal final : public Journal {
 public:
  explicit SerialisedJournal(std::unique_ptr<Journal> inner) : inner_(std::move(inner)) {}

  std::int64_t Record(const JournalRequest& request, JournalState state, JournalTime now) override {
    std::lock_guard lock(mutex_);
    return inner_->Record(request, state, now);
  }
  void Settle(std::int64_t id, JournalState state, std::string_view answer, JournalTime now) override {
    std::lock_guard lock(mutex_);
    inner_->Settle(id, state, answer, now);
  }
  std::string WaitingSerial(std::string_view transaction, std::string_view agent) override {
    std::lock_guard lock(mutex_);
    return inner_->WaitingSerial(transaction, agent);
  }
  std::optional<JournalState> UploadState(std::string_view transaction, std::string_view agent,
                                          std::string_view serial, std::int64_t before) override {
    std::lock_guard lock(mutex_);
    return inner_->UploadState(transaction, agent, serial, before);
  }
  std::vector<JournalEntry> Next(std::string_view kind, std::int64_t after, std::size_t max,
                                 bool claim) override {
    std::lock_guard lock(mutex_);
    return inner_->Next(kind, after, max, claim);
  }
  void Release(const std::vector<std::int64_t>& ids) override {
    std::lock_guard lock(mutex_);
    inner_->Release(ids);
  }
  std::int64_t Waiting(std::string_view kind) override {
    std::lock_guard lock(mutex_);
    return inner_->Waiting(kind);
  }
  std::int64_t Drop(std::string_view kind, JournalTime before) override {
    std::lock_guard lock(mutex_);
    return inner_->Drop(kind, before);
  }
  std::int64_t Prune(JournalTime before) override {
    std::lock_guard lock(mutex_);
    return inner_->Prune(before);
  }
  void Summaries(JournalTime since, const std::function<void(const JournalSummary&)>& each) override {
    std::lock_guard lock(mutex_);
    inner_->Summaries(since, each);
  }
  void Runs(std::string_view transaction, JournalTime since,
            const std::function<void(const JournalRun&)>& each) override {
    std::lock_guard lock(mutex_);
    inner_->Runs(transaction, since, each);
  }
  void Hourly(JournalTime since, const std::function<void(const JournalHour&)>& each) override {
    std::lock_guard lock(mutex_);
    inner_->Hourly(since, each);
  }

 private:
  std::recursive_mutex mutex_;
  std::unique_ptr<Journal> inner_;
};

class SqliteJournalOpener final : public JournalOpener {
 public:
  std::shared_ptr<Journal> OpenShared(const std::string& file) override {
    std::lock_guard lock(mutex_);
    Kept& kept = open_[file];
    struct stat st {};
    // A file removed or replaced since is opened afresh, not written unseen.
    const bool same =
        ::stat(file.c_str(), &st) == 0 && st.st_dev == kept.device && st.st_ino == kept.inode;
    if (!kept.journal || !same) {
      kept.journal.reset();
      kept.journal = std::make_shared<SerialisedJournal>(OpenJournal(file, kLiveBusyTimeout));
      if (::stat(file.c_str(), &st) == 0) {
        kept.device = st.st_dev;
        kept.inode = st.st_ino;
      }
    }
    return kept.journal;
  }

 private:
  struct Kept {
    std::shared_ptr<Journal> journal;
    dev_t device = 0;
    ino_t inode = 0;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Kept> open_;
};

}  // namespace

std::shared_ptr<JournalOpener> SharedJournalOpener() {
  // Made once and never destroyed: nothing of it runs at exit, while other
  // threads may still be reporting.
  static JournalOpener* const opener = new SqliteJournalOpener;
  return std::shared_ptr<JournalOpener>(opener, [](JournalOpener*) {});
}

std::unique_ptr<Journal> Journal::Open(const std::string& file) {
  return OpenJournal(file, kBusyTimeout);
}

std::unique_ptr<Journal> Journal::OpenForReading(const std::string& file) {
  auto journal = Connect(file, SQLITE_OPEN_READONLY, kBusyTimeout);
  sqlite3* db = journal->handle();
  // Any other SQLite file would read as a journal without entries.
  sqlite3_stmt* table = nullptr;
  int rc = sqlite3_prepare_v2(
      db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'journal_entry'", -1, &table,
      nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(table);
  sqlite3_finalize(table);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) RaiseSqlite(rc, sqlite3_errmsg(db), file, kStore);
  if (rc == SQLITE_DONE) RaiseSqlite(SQLITE_NOTADB, "not a journal (no table journal_entry)", file, kStore);
  return journal;
}

}  // namespace glimra::platform
