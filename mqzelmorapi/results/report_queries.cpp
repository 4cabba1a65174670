/*
 * Builds the report page's figures with SQL over MQC_SUITE (one row per suite run) and SYS_REGLOG
 * (the log rows of each run, tied to it by RUNREGID), and also over GLIMRA_RESULT_DETAIL and
 * GLIMRA_INVOCATION where they exist. A RunFilter is built once. Its WHERE text and parameters are
 * pasted into each suite query, so the number of "?" marks must match its parameter list.
 * ProbeDetailTables is called first for the queries that take DetailTables, and those queries read
 * only SYS_REGLOG, or return nothing, when a table is missing. Sums come back NULL over empty sets
 * and are read through IntOr0, so they read as 0.
 */
#include "results/report_queries.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "automation/error.h"
#include "registration/registration.h"
#include "text/ascii.h"

namespace glimra::zelmor {

using platform::AsInt;
using platform::AsText;
using platform::DbResult;
using platform::DbValue;

namespace {

// SUM over no rows gives NULL rather than 0, and this reads such a value as 0. COUNT(*) columns
// are never NULL, so they go straight through AsInt.
std::int64_t IntOr0(const DbValue& v) { return platform::IsNull(v) ? 0 : AsInt(v); }

// The "?" list for an IN clause: 3 gives "?, ?, ?". Every caller checks that its id list is not
// empty first, since 0 gives an empty string and "IN ()" is not valid SQL.
std::string Placeholders(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
  return s;
}

}  // namespace

// Each criterion that is set appends one " AND" condition and then its parameter, in the same
// order, so the "?" marks in `where` line up with `params`. With no criterion set, the text stays
// "1 = 1" and matches every run.
RunFilter::RunFilter(const std::optional<platform::DbDate>& since_date, const std::string& suite,
                     const std::string& build) {
  if (since_date) {
    where += " AND MQ_DATE >= ?";
    params.emplace_back(*since_date);
  }
  // UPPER on both sides makes the suite and build match regardless of case.
  if (!suite.empty()) {
    where += " AND UPPER(TESTRUNNAME) = UPPER(?)";
    params.emplace_back(suite);
  }
  if (!build.empty()) {
    where += " AND UPPER(MQ_BUILD) = UPPER(?)";
    params.emplace_back(build);
  }
}

// Both queries reuse the same filter text and parameters. The first counts the log rows of the
// filtered runs through an IN subquery, and the second counts the runs themselves. RESULT is
// compared exactly here, so only upper-case 'PASS' and 'FAIL' count as passed or failed; other
// values add to `rows` only.
Totals CountTotals(platform::DatabaseConnection& db, const RunFilter& f) {
  DbResult totals = db.Query(
      "SELECT COUNT(*), SUM(CASE WHEN RESULT = 'FAIL' THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN RESULT = 'PASS' THEN 1 ELSE 0 END) FROM SYS_REGLOG "
      "WHERE RUNREGID IN (SELECT TESTRUNID FROM MQC_SUITE WHERE " +
          f.where + ")",
      f.params);
  DbResult run_count = db.Query("SELECT COUNT(*) FROM MQC_SUITE WHERE " + f.where, f.params);
  Totals t;
  t.runs = AsInt(run_count[0][0]);
  t.rows = AsInt(totals[0][0]);
  t.failed_rows = IntOr0(totals[0][1]);
  t.passed_rows = IntOr0(totals[0][2]);
  return t;
}

// `days` limits the number of day groups, not runs, and ORDER BY MQ_DATE DESC keeps the newest
// days. Here RESULT is upper-cased, so 'fail' in any case counts as failed.
std::vector<DayCount> RunsPerDay(platform::DatabaseConnection& db, const RunFilter& f, int days) {
  DbResult rows = db.Query("SELECT MQ_DATE, COUNT(*), SUM(CASE WHEN UPPER(RESULT) = 'FAIL' THEN 1 "
                           "ELSE 0 END) FROM MQC_SUITE WHERE " + f.where +
                               " GROUP BY MQ_DATE ORDER BY MQ_DATE DESC LIMIT " +
                               std::to_string(days),
                           f.params);
  std::vector<DayCount> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Keeps the first ten characters of the date text, the "YYYY-MM-DD" part, and drops any time.
    out[i].day = AsText(rows[i][0]).substr(0, 10);
    out[i].total = AsInt(rows[i][1]);
    out[i].failed = IntOr0(rows[i][2]);
  }
  return out;
}

namespace {

// The runs `last` names (TESTRUNID, TESTRUNNAME, MQ_BUILD, MQ_DATE, AGENT,
// RESULT), in its order, with the counts of their log rows.
std::vector<RunLine> WithCounts(platform::DatabaseConnection& db, const DbResult& last) {
  std::vector<RunLine> runs;
  std::vector<DbValue> ids;
  // The column order of `last` is fixed by the caller's SELECT list. Index 0 is the run id, which
  // ties the run to SYS_REGLOG.RUNREGID.
  for (std::size_t i = 0; i < last.size(); ++i) {
    RunLine r;
    r.id = AsInt(last[i][0]);
    r.suite = AsText(last[i][1]);
    r.build = AsText(last[i][2]);
    r.date = AsText(last[i][3]).substr(0, 10);
    r.agent = AsText(last[i][4]);
    r.result = AsText(last[i][5]);
    runs.push_back(r);
    ids.emplace_back(r.id);
  }
  // With no runs, the IN query is skipped and the empty list is returned.
  if (!ids.empty()) {
    // One grouped query fetches the counts of all the runs at once. A run without log rows gets no
    // result row and keeps zero counts and an empty environment.
    DbResult counts = db.Query(
        "SELECT RUNREGID, COUNT(*), SUM(CASE WHEN RESULT = 'PASS' THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN RESULT = 'FAIL' THEN 1 ELSE 0 END), MAX(ENV) FROM SYS_REGLOG "
        "WHERE RUNREGID IN (" + Placeholders(ids.size()) + ") GROUP BY RUNREGID",
        ids);
    for (std::size_t i = 0; i < counts.size(); ++i) {
      // Finds each count row's run by id with a linear search, so the runs keep the order of
      // `last`.
      for (RunLine& r : runs) {
        if (r.id != AsInt(counts[i][0])) continue;
        r.rows = AsInt(counts[i][1]);
        r.passed = IntOr0(counts[i][2]);
        r.failed = IntOr0(counts[i][3]);
        // Rows whose result is neither PASS nor FAIL: 10 rows with 7 passed and 2 failed leave
        // other = 1.
        r.other = r.rows - r.passed - r.failed;
        r.environment = AsText(counts[i][4]);
      }
    }
  }
  return runs;
}

}  // namespace

// Newest means highest TESTRUNID. `count` is pasted into the SQL as a number, not bound as a
// parameter.
std::vector<RunLine> LastRuns(platform::DatabaseConnection& db, const RunFilter& f, int count) {
  return WithCounts(
      db, db.Query("SELECT TESTRUNID, TESTRUNNAME, MQ_BUILD, MQ_DATE, AGENT, RESULT FROM MQC_SUITE "
                   "WHERE " +
                       f.where + " ORDER BY TESTRUNID DESC LIMIT " + std::to_string(count),
                   f.params));
}

bool IsFlaky(std::string_view sequence) {
  // Runs without a pass or a fail of the test are passed over.
  int changes = 0;
  char previous = 0;
  for (char c : sequence) {
    if (c != 'P' && c != 'F') continue;
    // The first P or F only sets `previous`. Each later one that differs from the one before adds
    // a change, and one change is enough for true. "PF-P" gives 2, "P-NF" gives 1, and "PP", "--"
    // and "" give 0.
    if (previous != 0 && c != previous) ++changes;
    previous = c;
  }
  // A test that broke, or was mended, inside the window is listed too: the
  // window then holds both results, and the sequence shows which it was.
  return changes >= 1;
}

std::vector<FlakyTest> FlakyTests(platform::DatabaseConnection& db, const RunFilter& f, int window,
                                  int max_suites) {
  // Suites are taken in alphabetical order, at most `max_suites` of them, from the runs the filter
  // passes.
  DbResult suites = db.Query("SELECT TESTRUNNAME, MAX(TESTRUNID) FROM MQC_SUITE WHERE " + f.where +
                                 " GROUP BY TESTRUNNAME ORDER BY TESTRUNNAME LIMIT " +
                                 std::to_string(max_suites),
                             f.params);
  std::vector<FlakyTest> found;
  for (std::size_t s = 0; s < suites.size(); ++s) {
    const std::string suite = AsText(suites[s][0]);
    // A copy of the filter's parameters with the suite appended, to match the extra "TESTRUNNAME =
    // ?" that follows the filter text.
    std::vector<DbValue> params = f.params;
    params.emplace_back(suite);
    DbResult runs = db.Query("SELECT TESTRUNID FROM MQC_SUITE WHERE " + f.where +
                                 " AND TESTRUNNAME = ? ORDER BY TESTRUNID DESC LIMIT " +
                                 std::to_string(window),
                             params);
    // Fewer than two runs cannot show a change, so the suite is passed over.
    if (runs.size() < 2) continue;
    std::vector<DbValue> ids;
    std::map<std::int64_t, std::size_t> position;  // run id -> place, oldest first
    for (std::size_t i = 0; i < runs.size(); ++i) {
      ids.emplace_back(AsInt(runs[i][0]));
      // The runs arrive newest first, so their places are reversed: ids 30, 20 and 10 get places
      // 2, 1 and 0, and index 0 of a sequence is the oldest run.
      position[AsInt(runs[i][0])] = runs.size() - 1 - i;
    }
    DbResult results = db.Query(
        "SELECT SCRIPTNAME, TESTCASE, RUNREGID, SUM(CASE WHEN RESULT = 'FAIL' THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN RESULT = 'PASS' THEN 1 ELSE 0 END) FROM SYS_REGLOG WHERE RUNREGID IN (" +
            Placeholders(ids.size()) + ") GROUP BY SCRIPTNAME, TESTCASE, RUNREGID",
        ids);
    // Keyed by script and test case. std::map keeps the keys sorted, so a suite's flaky tests come
    // out ordered by script and then by test case.
    std::map<std::pair<std::string, std::int64_t>, std::string> sequences;
    for (std::size_t i = 0; i < results.size(); ++i) {
      auto& seq = sequences[{AsText(results[i][0]), IntOr0(results[i][1])}];
      // A test first seen in this suite gets one '-' per run, and each run that logged it
      // overwrites its own place.
      if (seq.empty()) seq.assign(runs.size(), '-');
      // Any FAIL row of the test in a run makes it 'F', even with PASS rows beside it. With
      // neither, it is 'N'.
      const char r = IntOr0(results[i][3]) > 0 ? 'F' : IntOr0(results[i][4]) > 0 ? 'P' : 'N';
      seq[position[AsInt(results[i][2])]] = r;
    }
    for (auto& [key, seq] : sequences) {
      if (IsFlaky(seq)) found.push_back({suite, key.first, key.second, std::move(seq)});
    }
  }
  return found;
}

namespace {

// Turns a numeric column into a double whatever type the driver returns. Doubles and integers are
// used directly and text goes through std::stod. NULL, other types and text that does not parse
// give 0.
double RealOr0(const DbValue& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* t = std::get_if<std::string>(&v)) {
    try {
      return std::stod(*t);
    } catch (const std::exception&) {
    }
  }
  return 0;
}

// Lower-cases ASCII letters only, so OUTCOME and STATE can be compared with lower-case words.
std::string Lower(std::string s) {
  for (char& c : s) c = text::AsciiLower(c);
  return s;
}

// A failure that is an error of setup, teardown or collection rather than of the test's body.
constexpr const char* kIsError = "LOWER(d.OUTCOME) = 'error'";

}  // namespace

// The two results are in the order of DetailTables' fields: detail, then invocations.
DetailTables ProbeDetailTables(platform::DatabaseConnection& db) {
  return {HasTable(db, "GLIMRA_RESULT_DETAIL"), HasTable(db, "GLIMRA_INVOCATION")};
}

std::vector<RunGroup> RunGroups(platform::DatabaseConnection& db, const DetailTables& tables,
                                std::int64_t run, platform::DbTimestamp stale_before) {
  // Without the detail table, errors cannot be told apart from failures. The column is then a
  // constant 0 and every FAIL stays a failure.
  const std::string errors = tables.detail ? std::string("SUM(CASE WHEN r.RESULT = 'FAIL' AND ") +
                                                 kIsError + " THEN 1 ELSE 0 END)"
                                           : "0";
  // The one "?" inside these columns, the LOGTIME cut-off, comes before the WHERE clause's run id.
  // That is why the parameters are {stale_before, run} in that order.
  const std::string counts =
      "COUNT(*), SUM(CASE WHEN r.RESULT = 'PASS' THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN r.RESULT = 'FAIL' THEN 1 ELSE 0 END), " +
      errors + ", SUM(CASE WHEN r.LOGTIME >= ? THEN 1 ELSE 0 END), " +
      (tables.detail ? "SUM(d.DURATION)" : "0");
  // With details, rows are grouped by invocation through a LEFT JOIN, so log rows without a detail
  // row fall into the group whose INVOCATION is NULL. ORDER BY MIN(REGID) lists the groups in the
  // order their first rows were written. Without details, one aggregate row for the whole run
  // comes back.
  DbResult rows =
      tables.detail
          ? db.Query("SELECT d.INVOCATION, " + counts +
                         " FROM SYS_REGLOG r LEFT JOIN GLIMRA_RESULT_DETAIL d ON d.REGID = r.REGID "
                         "WHERE r.RUNREGID = ? GROUP BY d.INVOCATION ORDER BY MIN(r.REGID)",
                     {stale_before, run})
          : db.Query("SELECT NULL, " + counts + " FROM SYS_REGLOG r WHERE r.RUNREGID = ?",
                     {stale_before, run});
  std::vector<RunGroup> groups;
  std::vector<DbValue> ids;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    RunGroup g;
    g.invocation = AsText(rows[i][0]);
    g.rows = IntOr0(rows[i][1]);
    // An aggregate without GROUP BY returns one row even for a run with no log rows. Its count of
    // 0 drops that row, so such a run has no groups.
    if (g.rows == 0) continue;
    g.passed = IntOr0(rows[i][2]);
    g.errors = IntOr0(rows[i][4]);
    // FAIL rows counted as errors are taken out of `failed`. For example, 10 rows with 6 PASS and
    // 3 FAIL, 1 of them an error, give passed 6, errors 1, failed 2 and skipped 1.
    g.failed = IntOr0(rows[i][3]) - g.errors;
    g.skipped = g.rows - g.passed - g.failed - g.errors;
    g.recent_rows = IntOr0(rows[i][5]);
    g.seconds = RealOr0(rows[i][6]);
    // Only named invocations are looked up in GLIMRA_INVOCATION.
    if (!g.invocation.empty()) ids.emplace_back(g.invocation);
    groups.push_back(std::move(g));
  }
  // Groups with no matching invocation row keep `known` false and keep empty tool, host and times.
  if (tables.invocations && !ids.empty()) {
    DbResult known = db.Query(
        "SELECT ID, TOOL, HOST, STARTED, ENDED, STATE, DETAIL FROM GLIMRA_INVOCATION WHERE ID IN "
        "(" +
            Placeholders(ids.size()) + ")",
        ids);
    for (std::size_t i = 0; i < known.size(); ++i) {
      for (RunGroup& g : groups) {
        if (g.invocation != AsText(known[i][0])) continue;
        g.known = true;
        g.tool = AsText(known[i][1]);
        g.host = AsText(known[i][2]);
        // Keeps the first 19 characters: the date and the time to the second.
        g.started = AsText(known[i][3]).substr(0, 19);
        g.ended = AsText(known[i][4]).substr(0, 19);
        // Lower-cased so that GroupState can compare it with "running" whatever case is stored.
        g.state = Lower(AsText(known[i][5]));
        g.detail = AsText(known[i][6]);
      }
    }
  }
  return groups;
}

// The checks run in order. A group without an invocation row is "unknown" before its state is
// read. "Did not finish" needs state running, no end time and no row newer than the stale_before
// cut-off that RunGroups applied. Any other state is returned as stored, lower-cased, or "unknown"
// when it is empty.
std::string GroupState(const RunGroup& group) {
  if (group.invocation.empty()) return {};
  if (!group.known) return "unknown";
  if (group.state == "running" && group.ended.empty() && group.recent_rows == 0) {
    return "did not finish";
  }
  return group.state.empty() ? "unknown" : group.state;
}

void ForEachTestRow(platform::DatabaseConnection& db, const DetailTables& tables, std::int64_t run,
                    const RunGroup& group, RowKind kind, std::int64_t limit,
                    const std::function<void(const TestRow&)>& each) {
  // Rows are read by keyset paging: each page asks for REGIDs above the last one handed over. No
  // OFFSET is needed, and no row is repeated or skipped between pages.
  constexpr std::int64_t kPage = 500;
  std::string sql =
      "SELECT r.REGID, r.SCRIPTNAME, r.TESTCASE, r.RESULT, r.LOG, r.LOGTIME, r.LOGTYPE";
  sql += tables.detail
             ? ", d.OUTCOME, d.DURATION, d.CASENUM, d.MESSAGE, d.TRACEBACK FROM SYS_REGLOG "
               "r LEFT JOIN GLIMRA_RESULT_DETAIL d ON d.REGID = r.REGID"
             : " FROM SYS_REGLOG r";
  sql += " WHERE r.RUNREGID = ? AND r.REGID > ?";
  // Skipped rows include NULL results explicitly, because NOT IN does not match a NULL RESULT.
  sql += kind == RowKind::Failed   ? " AND r.RESULT = 'FAIL'"
         : kind == RowKind::Passed ? " AND r.RESULT = 'PASS'"
                                   : " AND (r.RESULT IS NULL OR r.RESULT NOT IN ('PASS', 'FAIL'))";
  // Through the LEFT JOIN, log rows without a detail row have a NULL INVOCATION, which is how the
  // group with an empty `invocation` is selected. Without the detail table, no group filter is
  // added and the whole run is read.
  if (tables.detail)
    sql += group.invocation.empty() ? " AND d.INVOCATION IS NULL" : " AND d.INVOCATION = ?";
  sql += " ORDER BY r.REGID LIMIT ?";
  // A negative limit means no limit. With a limit of 1200, the pages ask for 500, 500 and 200
  // rows.
  std::int64_t after = 0, left = limit < 0 ? std::numeric_limits<std::int64_t>::max() : limit;
  while (left > 0) {
    // The parameters follow the "?" order of `sql`: run, then after, then the invocation when that
    // clause was added, then the page size.
    std::vector<DbValue> params{run, after};
    if (tables.detail && !group.invocation.empty()) params.emplace_back(group.invocation);
    const std::int64_t want = std::min(left, kPage);
    params.emplace_back(want);
    DbResult rows = db.Query(sql, params);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      TestRow t;
      t.regid = AsInt(rows[i][0]);
      t.script = AsText(rows[i][1]);
      t.case_number = IntOr0(rows[i][2]);
      t.result = AsText(rows[i][3]);
      t.log = AsText(rows[i][4]);
      t.logtime = AsText(rows[i][5]);
      t.logtype = IntOr0(rows[i][6]);
      if (tables.detail) {
        t.outcome = Lower(AsText(rows[i][7]));
        if (!platform::IsNull(rows[i][8])) t.duration = RealOr0(rows[i][8]);
        // CASENUM from the detail row replaces TESTCASE only when it is not NULL.
        if (!platform::IsNull(rows[i][9])) t.case_number = IntOr0(rows[i][9]);
        t.message = AsText(rows[i][10]);
        t.traceback = AsText(rows[i][11]);
      }
      // `each` sees a row before `after` moves past it. An exception thrown from it ends the
      // reading.
      each(t);
      after = t.regid;
    }
    left -= static_cast<std::int64_t>(rows.size());
    // A short page means the rows are used up, which saves one more query.
    if (static_cast<std::int64_t>(rows.size()) < want) break;
  }
}

std::vector<SuiteNews> NewestRunPerSuite(platform::DatabaseConnection& db, const RunFilter& f,
                                         const DetailTables& tables, int max_suites) {
  // The inner query picks each filtered suite's highest run id. The outer one orders those runs
  // newest first and keeps at most `max_suites`.
  DbResult newest = db.Query(
      "SELECT TESTRUNID, TESTRUNNAME, MQ_BUILD, MQ_DATE, AGENT, RESULT FROM MQC_SUITE WHERE "
      "TESTRUNID IN (SELECT MAX(TESTRUNID) FROM MQC_SUITE WHERE " +
          f.where + " GROUP BY TESTRUNNAME) ORDER BY TESTRUNID DESC LIMIT " +
          std::to_string(max_suites),
      f.params);
  std::vector<SuiteNews> out;
  for (RunLine& run : WithCounts(db, newest)) {
    SuiteNews n;
    n.run = std::move(run);
    // The suite's run before it, whatever the filter: "new" is against what ran last time.
    DbResult previous =
        db.Query("SELECT MAX(TESTRUNID) FROM MQC_SUITE WHERE TESTRUNNAME = ? AND TESTRUNID < ?",
                 {n.run.suite, n.run.id});
    // MAX over no rows gives one NULL row, which reads as 0 here, meaning no earlier run.
    n.previous = previous.empty() ? 0 : IntOr0(previous[0][0]);
    // The "IS NOT NULL" matters: one NULL SCRIPTNAME in a NOT IN list makes the condition unknown
    // for every row, and then no failure would count as new. The run id and then the previous id
    // fill the two "?" marks.
    const std::string fresh =
        " FROM SYS_REGLOG WHERE RUNREGID = ? AND RESULT = 'FAIL' AND SCRIPTNAME NOT IN "
        "(SELECT SCRIPTNAME FROM SYS_REGLOG WHERE RUNREGID = ? AND RESULT = 'FAIL' AND "
        "SCRIPTNAME IS NOT NULL)";
    // Counts distinct failing scripts, not rows. The count is complete, while only the first
    // kNewFailuresShown names in alphabetical order are fetched.
    n.new_failure_count =
        IntOr0(db.Query("SELECT COUNT(DISTINCT SCRIPTNAME)" + fresh, {n.run.id, n.previous})[0][0]);
    // The names are queried only when there are some, which saves a query.
    if (n.new_failure_count > 0) {
      DbResult names =
          db.Query("SELECT DISTINCT SCRIPTNAME" + fresh + " ORDER BY SCRIPTNAME LIMIT " +
                       std::to_string(kNewFailuresShown),
                   {n.run.id, n.previous});
      for (std::size_t i = 0; i < names.size(); ++i) n.new_failures.push_back(AsText(names[i][0]));
    }
    // Errors need the detail table. When it is missing, or the run has no failures, `errors` stays
    // 0 and no query is made.
    if (tables.detail && n.run.failed > 0) {
      n.errors = IntOr0(db.Query(std::string("SELECT COUNT(*) FROM SYS_REGLOG r JOIN "
                                             "GLIMRA_RESULT_DETAIL d ON d.REGID = r.REGID WHERE "
                                             "r.RUNREGID = ? AND r.RESULT = 'FAIL' AND ") +
                                     kIsError,
                                 {n.run.id})[0][0]);
    }
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<SlowTest> SlowestTests(platform::DatabaseConnection& db, const DetailTables& tables,
                                   const std::vector<std::int64_t>& runs, int count) {
  std::vector<SlowTest> out;
  // Without the detail table there are no durations, and an empty run list would give an empty IN
  // list.
  if (!tables.detail || runs.empty()) return out;
  std::vector<DbValue> ids(runs.begin(), runs.end());
  // Each detail row is one entry, so a script that ran slowly more than once can appear more than
  // once. Rows without a duration are left out.
  DbResult rows = db.Query(
      "SELECT s.TESTRUNNAME, r.SCRIPTNAME, d.DURATION FROM GLIMRA_RESULT_DETAIL d JOIN SYS_REGLOG "
      "r "
      "ON r.REGID = d.REGID JOIN MQC_SUITE s ON s.TESTRUNID = r.RUNREGID WHERE r.RUNREGID IN (" +
          Placeholders(ids.size()) +
          ") AND d.DURATION IS NOT NULL ORDER BY d.DURATION DESC LIMIT " + std::to_string(count),
      ids);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out.push_back({AsText(rows[i][0]), AsText(rows[i][1]), RealOr0(rows[i][2])});
  }
  return out;
}

}  // namespace glimra::zelmor
