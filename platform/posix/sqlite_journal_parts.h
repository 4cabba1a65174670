// The parts of the SQLite journal (sqlite_journal.cpp: the queue and the
// opening; sqlite_journal_statistics.cpp: history, percentiles, hourly) that
// both use. Internal to the platform layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "platform/journal.h"
#include "platform/posix/sqlite_statement.h"

namespace glimra::platform::sqlite_journal {

inline constexpr std::string_view kStore = "Journal";

inline std::int64_t ToMs(JournalTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
inline JournalTime FromMs(std::int64_t ms) { return JournalTime(std::chrono::milliseconds(ms)); }

inline constexpr std::pair<JournalState, std::string_view> kStateNames[] = {
    {JournalState::Pending, "pending"}, {JournalState::Accepted, "accepted"},
    {JournalState::Refused, "refused"}, {JournalState::Failed, "failed"},
    {JournalState::Local, "local"},     {JournalState::Sending, "sending"},
    {JournalState::Dropped, "dropped"}};

inline JournalState StateFromName(std::string_view name) {
  for (const auto& [state, text] : kStateNames) {
    if (text == name) return state;
  }
  return JournalState::Failed;
}

// A statement of the journal: its errors name the journal.
class Statement : public SqliteStatement {
 public:
  Statement(sqlite3* db, std::string_view sql) : SqliteStatement(db, sql, kStore) {}
};

// The transactions a comment with the failing verdict ("1") was sent for,
// read from the comments' pairs: what marks them failed when a journal of
// version 1 is brought up to date, and what the readers use on such a
// journal opened only for reading. A condition on an entry of journal_entry.
inline constexpr std::string_view kFailedByComments =
    "(kind = 'transaction' AND (transaction_name, agent, serial) IN ("
    "SELECT transaction_name, agent, serial FROM journal_entry WHERE kind = 'comment' AND EXISTS ("
    "SELECT 1 FROM json_each(pairs) WHERE json_extract(value, '$[0]') = 'RESULT' "
    "AND json_extract(value, '$[1]') = '1')))";

// Whether journal_entry has the column `failed` (version 2 on).
bool HasFailedColumn(sqlite3* db);

// The statistics of Journal::Summaries, Runs and Hourly, read on `db`.
void Summaries(sqlite3* db, JournalTime since, const std::function<void(const JournalSummary&)>& each);
void Runs(sqlite3* db, std::string_view transaction, JournalTime since,
          const std::function<void(const JournalRun&)>& each);
void Hourly(sqlite3* db, JournalTime since, const std::function<void(const JournalHour&)>& each);

}  // namespace glimra::platform::sqlite_journal
