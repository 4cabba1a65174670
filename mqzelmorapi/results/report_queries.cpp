#include "results/report_queries.h"

#include <map>
#include <utility>

namespace glimra::zelmor {

using platform::AsInt;
using platform::AsText;
using platform::DbResult;
using platform::DbValue;

namespace {

std::int64_t IntOr0(const DbValue& v) { return platform::IsNull(v) ? 0 : AsInt(v); }

std::string Placeholders(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
  return s;
}

}  // namespace

RunFilter::RunFilter(const std::optional<platform::DbDate>& since_date, const std::string& suite,
                     const std::string& build) {
  if (since_date) {
    where += " AND MQ_DATE >= ?";
    params.emplace_back(*since_date);
  }
  if (!suite.empty()) {
    where += " AND UPPER(TESTRUNNAME) = UPPER(?)";
    params.emplace_back(suite);
  }
  if (!build.empty()) {
    where += " AND UPPER(MQ_BUILD) = UPPER(?)";
    params.emplace_back(build);
  }
}

Totals CountTotals(platform::DatabaseConnection& db, const RunFilter& f) {
  DbResult totals = db.Query(
      "SELECT COUNT(*), SUM(CASE WHEN RESULT = 'FAIL' THEN 1 ELSE 0 END) FROM SYS_REGLOG "
      "WHERE RUNREGID IN (SELECT TESTRUNID FROM MQC_SUITE WHERE " + f.where + ")",
      f.params);
  DbResult run_count = db.Query("SELECT COUNT(*) FROM MQC_SUITE WHERE " + f.where, f.params);
  Totals t;
  t.runs = AsInt(run_count[0][0]);
  t.rows = AsInt(totals[0][0]);
  t.failed_rows = IntOr0(totals[0][1]);
  return t;
}

std::vector<DayCount> RunsPerDay(platform::DatabaseConnection& db, const RunFilter& f, int days) {
  DbResult rows = db.Query("SELECT MQ_DATE, COUNT(*), SUM(CASE WHEN UPPER(RESULT) = 'FAIL' THEN 1 "
                           "ELSE 0 END) FROM MQC_SUITE WHERE " + f.where +
                               " GROUP BY MQ_DATE ORDER BY MQ_DATE DESC LIMIT " +
                               std::to_string(days),
                           f.params);
  std::vector<DayCount> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out[i].day = AsText(rows[i][0]).substr(0, 10);
    out[i].total = AsInt(rows[i][1]);
    out[i].failed = IntOr0(rows[i][2]);
  }
  return out;
}

std::vector<RunLine> LastRuns(platform::DatabaseConnection& db, const RunFilter& f, int count) {
  DbResult last = db.Query(
      "SELECT TESTRUNID, TESTRUNNAME, MQ_BUILD, MQ_DATE, AGENT, RESULT FROM MQC_SUITE WHERE " +
          f.where + " ORDER BY TESTRUNID DESC LIMIT " + std::to_string(count),
      f.params);
  std::vector<RunLine> runs;
  std::vector<DbValue> ids;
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
  if (!ids.empty()) {
    DbResult counts = db.Query(
        "SELECT RUNREGID, COUNT(*), SUM(CASE WHEN RESULT = 'PASS' THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN RESULT = 'FAIL' THEN 1 ELSE 0 END), MAX(ENV) FROM SYS_REGLOG "
        "WHERE RUNREGID IN (" + Placeholders(ids.size()) + ") GROUP BY RUNREGID",
        ids);
    for (std::size_t i = 0; i < counts.size(); ++i) {
      for (RunLine& r : runs) {
        if (r.id != AsInt(counts[i][0])) continue;
        r.rows = AsInt(counts[i][1]);
        r.passed = IntOr0(counts[i][2]);
        r.failed = IntOr0(counts[i][3]);
        r.other = r.rows - r.passed - r.failed;
        r.environment = AsText(counts[i][4]);
      }
    }
  }
  return runs;
}

std::vector<LogRow> RunLogRows(platform::DatabaseConnection& db, std::int64_t run, int limit) {
  DbResult rows = db.Query(
      "SELECT REGID, SCRIPTNAME, TESTCASE, RESULT, LOG, LOGTIME, LOGTYPE FROM SYS_REGLOG "
      "WHERE RUNREGID = ? ORDER BY REGID LIMIT ?",
      {run, std::int64_t{limit}});
  std::vector<LogRow> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    LogRow& r = out[i];
    r.regid = AsInt(rows[i][0]);
    r.script = AsText(rows[i][1]);
    r.testcase = IntOr0(rows[i][2]);
    r.result = AsText(rows[i][3]);
    r.log = AsText(rows[i][4]);
    r.logtime = AsText(rows[i][5]);
    r.logtype = IntOr0(rows[i][6]);
  }
  return out;
}

bool IsFlaky(std::string_view sequence) {
  // Runs without a pass or a fail of the test are passed over.
  int changes = 0;
  char previous = 0;
  for (char c : sequence) {
    if (c != 'P' && c != 'F') continue;
    if (previous != 0 && c != previous) ++changes;
    previous = c;
  }
  // A test that broke, or was mended, inside the window is listed too: the
  // window then holds both results, and the sequence shows which it was.
  return changes >= 1;
}

std::vector<FlakyTest> FlakyTests(platform::DatabaseConnection& db, const RunFilter& f, int window,
                                  int max_suites) {
  DbResult suites = db.Query("SELECT TESTRUNNAME, MAX(TESTRUNID) FROM MQC_SUITE WHERE " + f.where +
                                 " GROUP BY TESTRUNNAME ORDER BY TESTRUNNAME LIMIT " +
                                 std::to_string(max_suites),
                             f.params);
  std::vector<FlakyTest> found;
  for (std::size_t s = 0; s < suites.size(); ++s) {
    const std::string suite = AsText(suites[s][0]);
    std::vector<DbValue> params = f.params;
    params.emplace_back(suite);
    DbResult runs = db.Query("SELECT TESTRUNID FROM MQC_SUITE WHERE " + f.where +
                                 " AND TESTRUNNAME = ? ORDER BY TESTRUNID DESC LIMIT " +
                                 std::to_string(window),
                             params);
    if (runs.size() < 2) continue;
    std::vector<DbValue> ids;
    std::map<std::int64_t, std::size_t> position;  // run id -> place, oldest first
    for (std::size_t i = 0; i < runs.size(); ++i) {
      ids.emplace_back(AsInt(runs[i][0]));
      position[AsInt(runs[i][0])] = runs.size() - 1 - i;
    }
    DbResult results = db.Query(
        "SELECT SCRIPTNAME, TESTCASE, RUNREGID, SUM(CASE WHEN RESULT = 'FAIL' THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN RESULT = 'PASS' THEN 1 ELSE 0 END) FROM SYS_REGLOG WHERE RUNREGID IN (" +
            Placeholders(ids.size()) + ") GROUP BY SCRIPTNAME, TESTCASE, RUNREGID",
        ids);
    std::map<std::pair<std::string, std::int64_t>, std::string> sequences;
    for (std::size_t i = 0; i < results.size(); ++i) {
      auto& seq = sequences[{AsText(results[i][0]), IntOr0(results[i][1])}];
      if (seq.empty()) seq.assign(runs.size(), '-');
      const char r = IntOr0(results[i][3]) > 0 ? 'F' : IntOr0(results[i][4]) > 0 ? 'P' : 'N';
      seq[position[AsInt(results[i][2])]] = r;
    }
    for (auto& [key, seq] : sequences) {
      if (IsFlaky(seq)) found.push_back({suite, key.first, key.second, std::move(seq)});
    }
  }
  return found;
}

}  // namespace glimra::zelmor
