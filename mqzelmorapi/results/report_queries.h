// What the report page shows, aggregated in SQL: only what is shown is read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/database.h"

namespace glimra::zelmor {

// The suite-run filter of every query, with its parameters.
struct RunFilter {
  std::string where = "1 = 1";
  std::vector<platform::DbValue> params;
  RunFilter(const std::optional<platform::DbDate>& since_date, const std::string& suite,
            const std::string& build);
};

struct Totals {
  std::int64_t runs = 0, rows = 0, failed_rows = 0, passed_rows = 0;
};
Totals CountTotals(platform::DatabaseConnection& db, const RunFilter& f);

// Suite runs of one day ("YYYY-MM-DD"); newest day first.
struct DayCount {
  std::string day;
  std::int64_t total = 0, failed = 0;
};
std::vector<DayCount> RunsPerDay(platform::DatabaseConnection& db, const RunFilter& f, int days);

struct RunLine {
  std::int64_t id = 0;
  std::string suite, build, date, agent, result, environment;
  std::int64_t rows = 0, passed = 0, failed = 0, other = 0;
};
// The newest `count` runs, newest first, with the counts of their log rows.
std::vector<RunLine> LastRuns(platform::DatabaseConnection& db, const RunFilter& f, int count);

// Which side tables the database has: an older one has neither, and the page
// then shows what SYS_REGLOG holds.
struct DetailTables {
  bool detail = false, invocations = false;
};
DetailTables ProbeDetailTables(platform::DatabaseConnection& db);

// The rows of a run that one invocation wrote (rows without a detail row form
// the group of their own, `invocation` empty and `known` false).
struct RunGroup {
  std::string invocation;
  bool known = false;  // a GLIMRA_INVOCATION row exists
  std::string tool, host, started, ended, state, detail;
  std::int64_t rows = 0, passed = 0, failed = 0, errors = 0, skipped = 0;
  std::int64_t recent_rows = 0;  // rows written less than an hour before `stale_before`
  double seconds = 0;            // the sum of the durations
};
// The groups of a run in the order their first rows were written.
// `stale_before` is the local moment an hour ago: a running invocation with
// no row since then did not finish.
std::vector<RunGroup> RunGroups(platform::DatabaseConnection& db, const DetailTables& tables,
                                std::int64_t run, platform::DbTimestamp stale_before);
// "completed", "interrupted", "running" or "did not finish"; empty for rows
// without an invocation.
std::string GroupState(const RunGroup& group);

// One test of a run as the page lists it.
struct TestRow {
  std::int64_t regid = 0, logtype = 0;
  std::string script, result, outcome, log, message, traceback, logtime;
  std::optional<double> duration;
  std::int64_t case_number = 0;  // CASENUM when the detail has it, else TESTCASE; 0 for none
};
enum class RowKind { Failed, Skipped, Passed };
// The rows of one kind in one group of a run, in REGID order, handed over a
// page at a time so that a run of any size is held a page at a time; at most
// `limit` rows (negative: all of them).
void ForEachTestRow(platform::DatabaseConnection& db, const DetailTables& tables, std::int64_t run,
                    const RunGroup& group, RowKind kind, std::int64_t limit,
                    const std::function<void(const TestRow&)>& each);

// The newest run of each suite (at most `max_suites`) and what a lead reads
// first of it: its counts, and the tests that fail in it but did not fail in
// the suite's run before it.
struct SuiteNews {
  RunLine run;
  std::int64_t previous = 0;  // the suite's run before it; 0 for none
  std::int64_t errors = 0;
  std::vector<std::string> new_failures;  // at most kNewFailuresShown names
  std::int64_t new_failure_count = 0;
};
inline constexpr int kNewFailuresShown = 10;
std::vector<SuiteNews> NewestRunPerSuite(platform::DatabaseConnection& db, const RunFilter& f,
                                         const DetailTables& tables, int max_suites);

struct SlowTest {
  std::string suite, script;
  double seconds = 0;
};
// The slowest tests of the given runs, slowest first; empty without details.
std::vector<SlowTest> SlowestTests(platform::DatabaseConnection& db, const DetailTables& tables,
                                   const std::vector<std::int64_t>& runs, int count);

// The results of one test over a suite's last runs, oldest first: 'P', 'F',
// 'N' (N/A) or '-' (not run). Flaky when, passing over 'N' and '-', it goes
// from pass to fail and back or from fail to pass and back (two changes or
// more): a test that broke once and stays broken, or was fixed, is not flaky.
bool IsFlaky(std::string_view sequence);

struct FlakyTest {
  std::string suite, script;
  std::int64_t testcase = 0;
  std::string sequence;
};
// The flaky tests of the last `window` runs of each suite (at most
// `max_suites` suites), by suite, script and test case.
std::vector<FlakyTest> FlakyTests(platform::DatabaseConnection& db, const RunFilter& f, int window,
                                  int max_suites);

}  // namespace glimra::zelmor
