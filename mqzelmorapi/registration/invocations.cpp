// What a test framework knows beyond the registration log: each result's
// detail row, and the run (invocation) the results came from.
#include <algorithm>

#include "core/text.h"
#include "registration/registration.h"

namespace glimra::zelmor {

namespace {

// The end of a traceback is where the failure is: a long one keeps that,
// cut at a character's start.
std::string BoundedTraceback(const std::string& text) {
  // A traceback that fits is kept whole; a longer one keeps its tail behind a four-byte "...\n"
  // mark.
  if (text.size() <= ResultDetail::kMaxTraceback) return text;
  // The + 4 leaves room for the mark, so the result is at most kMaxTraceback bytes. Moving start
  // past continuation bytes only shortens it further.
  std::size_t start = text.size() - ResultDetail::kMaxTraceback + 4;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return "...\n" + text.substr(start);
}

// Empty text is stored as NULL rather than as an empty string.
platform::DbValue OrNull(const std::string& text) {
  return text.empty() ? platform::DbValue{} : platform::DbValue{text};
}

}  // namespace

// Both catalogue queries match the name without regard to case. An empty answer counts as no
// table.
bool HasTable(platform::DatabaseConnection& db, std::string_view table) {
  const platform::DbResult found =
      db.engine() == "sqlite"
          ? db.Query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ? "
                     "COLLATE NOCASE",
                     {std::string(table)})
          : db.Query("SELECT COUNT(*) FROM pg_catalog.pg_tables WHERE schemaname = "
                     "current_schema() AND tablename = lower(?)",
                     {std::string(table)});
  return !found.empty() && platform::AsInt(found[0][0]) > 0;
}

bool Registration::HasDetailTables() {
  platform::DatabaseConnection& db = Db();
  // The probe result is cached per connection object. ConnectResultsDatabase clears
  // detail_probed_, so a new connection at the same address is probed again.
  if (detail_probed_ != &db) {
    // Detail is written only when both tables exist.
    detail_tables_ = HasTable(db, "GLIMRA_RESULT_DETAIL") && HasTable(db, "GLIMRA_INVOCATION");
    detail_probed_ = &db;
  }
  return detail_tables_;
}

void Registration::WriteDetail(std::int32_t reg_id, std::int32_t run_id,
                               const ResultDetail& detail) {
  // The row stands without its detail rather than not at all.
  SkipOnError([&] {
    platform::DatabaseConnection& db = Db();
    // An absent duration or case number goes in as NULL.
    db.Execute(
        "INSERT INTO GLIMRA_RESULT_DETAIL (REGID, OUTCOME, DURATION, CASENUM, MESSAGE, "
        "TRACEBACK, INVOCATION) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {std::int64_t{reg_id}, OrNull(detail.outcome),
         detail.duration ? platform::DbValue{*detail.duration} : platform::DbValue{},
         detail.case_number ? platform::DbValue{std::int64_t{*detail.case_number}}
                            : platform::DbValue{},
         OrNull(detail.message), OrNull(BoundedTraceback(detail.traceback)),
         OrNull(detail.invocation)});
    // A result without an invocation id writes no invocation row.
    if (detail.invocation.empty()) return;
    // Update first, insert when no row matched. The first result of a run creates its invocation
    // row with TESTS = 1. COALESCE keeps the first run id that row was given.
    if (db.Execute("UPDATE GLIMRA_INVOCATION SET TESTS = COALESCE(TESTS, 0) + 1, RUNREGID = "
                   "COALESCE(RUNREGID, ?) WHERE ID = ?",
                   {std::int64_t{run_id}, detail.invocation}) == 0) {
      db.Execute("INSERT INTO GLIMRA_INVOCATION (ID, RUNREGID, STARTED, STATE, TESTS) "
                 "VALUES (?, ?, ?, 'running', 1)",
                 {detail.invocation, std::int64_t{run_id}, NowLocal()});
    }
  });
}

void Registration::DescribeInvocation(const std::string& id, const std::string& tool,
                                      const std::string& host, const std::string& detail) {
  if (id.empty() || !HasDetailTables()) return;
  // The TOOL IS NULL condition lets only the first description of an invocation stick.
  Db().Execute("UPDATE GLIMRA_INVOCATION SET TOOL = ?, HOST = ?, DETAIL = ? WHERE ID = ? AND "
               "TOOL IS NULL",
               {OrNull(tool), OrNull(host), OrNull(detail), id});
}

void Registration::FinishInvocation(const std::string& id, const std::string& state,
                                    const std::string& detail) {
  if (id.empty() || !HasDetailTables()) return;
  // The end state and any suite change are committed together.
  CommitTogether([&] {
    platform::DatabaseConnection& db = Db();
    const platform::DbTimestamp now = NowLocal();
    // An empty detail leaves the stored detail as it was.
    if (db.Execute("UPDATE GLIMRA_INVOCATION SET ENDED = ?, STATE = ?, DETAIL = COALESCE(?, "
                   "DETAIL) WHERE ID = ?",
                   {now, state, OrNull(detail), id}) == 0) {
      // A run that wrote nothing still says how it ended.
      db.Execute("INSERT INTO GLIMRA_INVOCATION (ID, STARTED, ENDED, STATE, DETAIL, TESTS) "
                 "VALUES (?, ?, ?, ?, ?, 0)",
                 {id, now, now, state, OrNull(detail)});
    }
    // Only an interrupted run changes its suite.
    if (state != "interrupted") return;
    // Suite runs already failed (RESNUM 0) keep their result; the others become N/A with code 2.
    db.Execute("UPDATE MQC_SUITE SET RESULT = 'N/A', RESNUM = 2 WHERE TESTRUNID IN (SELECT "
               "RUNREGID FROM GLIMRA_INVOCATION WHERE ID = ?) AND (RESNUM IS NULL OR RESNUM <> 0)",
               {id});
  });
}

}  // namespace glimra::zelmor
