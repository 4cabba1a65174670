// What the report page shows, aggregated in SQL: only what is shown is read.
#pragma once

#include <cstdint>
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
  std::int64_t runs = 0, rows = 0, failed_rows = 0;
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

struct LogRow {
  std::int64_t regid = 0, testcase = 0, logtype = 0;
  std::string script, result, log, logtime;
};
// The first `limit` log rows of a run, in REGID order.
std::vector<LogRow> RunLogRows(platform::DatabaseConnection& db, std::int64_t run, int limit);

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
