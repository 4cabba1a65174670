// The journal's statistics: the summaries with their percentiles, the runs
// of one transaction and the hourly figures, each read in one pass in the
// order of an index.
#include <string>
#include <vector>

#include "platform/posix/sqlite_journal_parts.h"
#include "platform/posix/sqlite_library.h"

namespace glimra::platform::sqlite_journal {

bool HasFailedColumn(sqlite3* db) {
  sqlite3_stmt* probe = nullptr;
  const int rc = sqlite3_prepare_v2(db, "SELECT failed FROM journal_entry WHERE 0", -1, &probe, nullptr);
  sqlite3_finalize(probe);
  return rc == SQLITE_OK;
}

namespace {

// What tells a failed run: the column, or on a journal of version 1 opened
// only for reading, its comments.
std::string FailedExpression(sqlite3* db) {
  return HasFailedColumn(db) ? "failed" : std::string(kFailedByComments);
}

// Nearest rank: the ceil(p * n)-th smallest.
std::int64_t MedianRank(std::int64_t n) { return (n + 1) / 2; }
std::int64_t P95Rank(std::int64_t n) { return (95 * n + 99) / 100; }

}  // namespace

void Summaries(sqlite3* db, JournalTime since,
               const std::function<void(const JournalSummary&)>& each) {
  // Two passes over the history index, each in its order and without
  // holding rows: the counts per group, then the responses of each group
  // in ascending order, from which the ranks are picked, those of the runs
  // that did not fail and those of all runs side by side.
  // A dropped entry keeps the answer of its refusal; one that was never
  // answered has none. The answer is read only for dropped rows.
  const std::string failed = FailedExpression(db);
  Statement counts(db,
                   "SELECT transaction_name, agent, COUNT(*), SUM(state = 'accepted'), "
                   "SUM(CASE state WHEN 'refused' THEN 1 "
                   "WHEN 'dropped' THEN COALESCE(answer, '') <> '' ELSE 0 END), "
                   "SUM(CASE WHEN state IN ('failed', 'pending', 'sending') THEN 1 "
                   "WHEN state = 'dropped' THEN COALESCE(answer, '') = '' ELSE 0 END), "
                   "MIN(response), MAX(response), MAX(created_ms), SUM(" + failed + " <> 0) "
                   "FROM journal_entry "
                   "INDEXED BY journal_history WHERE response IS NOT NULL AND created_ms >= ? "
                   "GROUP BY transaction_name, agent ORDER BY transaction_name, agent");
  Statement values(db,
                   "SELECT response, " + failed + " <> 0 FROM journal_entry INDEXED BY journal_history "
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
    g.unreachable = counts.Int(5);
    g.with_failed.min = counts.Real(6);
    g.with_failed.max = counts.Real(7);
    g.last = FromMs(counts.Int(8));
    g.failed = counts.Int(9);
    const std::int64_t passed = g.count - g.failed;
    std::int64_t passed_rank = 0;
    for (std::int64_t rank = 1; rank <= g.count && values.Step(); ++rank) {
      const double response = values.Real(0);
      if (rank == MedianRank(g.count)) g.with_failed.median = response;
      if (rank == P95Rank(g.count)) g.with_failed.p95 = response;
      if (values.Int(1) != 0) continue;
      ++passed_rank;
      if (passed_rank == 1) g.min = response;
      if (passed_rank == MedianRank(passed)) g.median = response;
      if (passed_rank == P95Rank(passed)) g.p95 = response;
      if (passed_rank == passed) g.max = response;
    }
    each(g);
  }
}

void Runs(sqlite3* db, std::string_view transaction, JournalTime since,
          const std::function<void(const JournalRun&)>& each) {
  Statement s(db,
              "SELECT created_ms, agent, serial, response, state, settled_ms, attempts, " +
                  FailedExpression(db) + " <> 0 FROM journal_entry "
              "WHERE transaction_name = ? AND response IS NOT NULL AND created_ms >= ? "
              "ORDER BY created_ms, id");
  s.Bind(transaction, ToMs(since));
  while (s.Step()) {
    JournalRun run{FromMs(s.Int(0)), s.Text(1), s.Text(2), s.Real(3), StateFromName(s.Text(4)),
                   std::nullopt, s.Int(6), s.Int(7) != 0};
    if (run.state == JournalState::Accepted && !s.Null(5)) run.delivered = FromMs(s.Int(5));
    each(run);
  }
}

void Hourly(sqlite3* db, JournalTime since, const std::function<void(const JournalHour&)>& each) {
  // The history index gives each group's rows by response; the sort by
  // hour runs in SQLite, so only one hour's responses are held here.
  Statement s(db,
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

}  // namespace glimra::platform::sqlite_journal
