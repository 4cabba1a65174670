#include "results/html_report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <ostream>
#include <sstream>

#include "results/page_text.h"
#include "results/svg_chart.h"
#include "results/thumbnail.h"

namespace glimra::zelmor {
namespace {

constexpr int kDaysShown = 60;
constexpr int kSuitesForFlaky = 200;

// A file path as a relative-or-absolute URL the browser opens from disk.
std::string FileUrl(const std::string& path) {
  std::string url = path.starts_with('/') ? "file://" : "";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("/-_.~").find(static_cast<char>(c)) != std::string_view::npos) {
      url += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      url += hex;
    }
  }
  return url;
}

constexpr const char* kStyle = R"(
body{font-family:sans-serif;margin:1.5em;color:#222}
h1{font-size:1.5em}h2{font-size:1.2em;margin-top:2em;border-bottom:1px solid #ccc}
table{border-collapse:collapse;font-size:.9em;margin:.5em 0}
th,td{border:1px solid #ddd;padding:.25em .5em;text-align:left;vertical-align:top}
th{background:#f3f3f3}.PASS{color:#1a7f37;font-weight:bold}.FAIL{color:#cf222e;font-weight:bold}
.seq span{display:inline-block;width:1.4em;text-align:center;font-family:monospace}
.seq .P{background:#dafbe1}.seq .F{background:#ffebe9}.seq .N{background:#eee}
.log{white-space:pre-wrap;max-width:50em}.muted{color:#777}
svg text{font-family:sans-serif;font-size:11px}
)";

void RunsPerDaySection(platform::DatabaseConnection& db, const RunFilter& f, std::ostream& out) {
  const std::vector<DayCount> days = RunsPerDay(db, f, kDaysShown);
  out << "<h2>Runs per day</h2>\n";
  if (days.empty()) {
    out << "<p class=\"muted\">No suite runs.</p>\n";
    return;
  }
  RunsPerDayChart(days, out);
}

void RunRows(platform::DatabaseConnection& db, const HtmlReportOptions& o, const RunLine& run,
             std::ostream& out) {
  const std::vector<LogRow> rows = RunLogRows(db, run.id, kRowsPerRun);
  out << "<details" << (run.failed > 0 ? " open" : "") << "><summary>Run " << run.id << ": "
      << H(run.suite) << ", build " << H(run.build) << " (" << run.rows << " rows)</summary>\n";
  out << "<table><tr><th>Script</th><th>Test case</th><th>Result</th><th>Log</th><th>Time</th>"
         "<th>Screenshot</th></tr>\n";
  for (const LogRow& row : rows) {
    const std::string& result = row.result;
    out << "<tr><td>" << H(row.script) << "</td><td>" << row.testcase
        << "</td><td class=\"" << (result == "PASS" || result == "FAIL" ? result : "NA") << "\">"
        << H(result) << "</td><td class=\"log\">" << H(row.log) << "</td><td>"
        << H(row.logtime) << "</td><td>";
    if (row.logtype == 1) {
      const std::string file = o.screenshot_folder + std::to_string(row.regid) + ".png";
      const std::string thumb = o.embed && o.fs ? Thumbnail(*o.fs, file) : std::string();
      if (!thumb.empty()) {
        out << "<img alt=\"screenshot\" src=\"" << thumb << "\">";
      } else {
        out << "<a href=\"" << H(FileUrl(file)) << "\"><img alt=\"screenshot\" width=\""
            << kThumbWidth << "\" src=\"" << H(FileUrl(file)) << "\"></a>";
      }
    }
    out << "</td></tr>\n";
  }
  out << "</table>\n";
  if (run.rows > kRowsPerRun) {
    out << "<p class=\"muted\">" << run.rows - kRowsPerRun
        << " more rows: glimra report --junit FILE --run " << run.id << "</p>\n";
  }
  out << "</details>\n";
}

std::int64_t FlakySection(platform::DatabaseConnection& db, const HtmlReportOptions& o,
                          const RunFilter& f, std::ostream& out) {
  const int window = std::max(2, o.flaky_window);
  out << "<h2>Flaky tests</h2>\n<p class=\"muted\">A script or test case whose result changed "
         "between pass and fail within the last "
      << window << " runs of its suite; oldest first.</p>\n";
  const std::vector<FlakyTest> flaky = FlakyTests(db, f, window, kSuitesForFlaky);
  if (flaky.empty()) {
    out << "<p>None.</p>\n";
    return 0;
  }
  out << "<table><tr><th>Suite</th><th>Script</th><th>Test case</th><th>Last runs</th></tr>\n";
  for (const FlakyTest& t : flaky) {
    out << "<tr><td>" << H(t.suite) << "</td><td>" << H(t.script) << "</td><td>"
        << (t.testcase > 0 ? std::to_string(t.testcase) : "") << "</td><td class=\"seq\">";
    for (char c : t.sequence) out << "<span class=\"" << c << "\">" << c << "</span>";
    out << "</td></tr>\n";
  }
  out << "</table>\n";
  return static_cast<std::int64_t>(flaky.size());
}

std::int64_t JournalSection(const HtmlReportOptions& o, platform::JournalTime now,
                            std::ostream& out) {
  out << "<h2>Response times</h2>\n";
  if (o.journal == nullptr) {
    out << "<p class=\"muted\">No journal.</p>\n";
    return 0;
  }
  // The hours of each transaction, all agents: one chart per transaction.
  std::map<std::string, std::map<std::string, std::vector<platform::JournalHour>>> charts;
  // The time axis spans the period: an hour dated after its end (a clock set
  // wrong somewhere) is not drawn, or it would squeeze every other point.
  const platform::JournalTime until = o.until.value_or(now);
  o.journal->Hourly(o.since_time, [&](const platform::JournalHour& h) {
    if (h.hour <= until) charts[h.transaction][h.agent].push_back(h);
  });
  for (const auto& [transaction, agents] : charts) ResponseTimeChart(transaction, agents, out);

  std::int64_t groups = 0;
  std::ostringstream table;
  o.journal->Summaries(o.since_time, [&](const platform::JournalSummary& g) {
    ++groups;
    table << "<tr><td>" << H(g.transaction) << "</td><td>" << H(g.agent) << "</td><td>" << g.count
          << "</td><td>" << g.refused << "</td><td>" << Num(g.median) << "</td><td>" << Num(g.p95)
          << "</td><td>" << Num(g.max) << "</td></tr>\n";
  });
  if (groups == 0) {
    out << "<p class=\"muted\">No measured transaction in this period.</p>\n";
  } else {
    out << "<table><tr><th>Transaction</th><th>Agent</th><th>Count</th><th>Refused</th>"
           "<th>Median (s)</th><th>95th percentile (s)</th><th>Max (s)</th></tr>\n"
        << table.str() << "</table>\n";
  }
  return groups;
}

}  // namespace

HtmlReportFigures WriteHtmlReport(platform::DatabaseConnection& db, const HtmlReportOptions& o,
                                  std::ostream& out) {
  HtmlReportFigures figures;
  const RunFilter f(o.since_date, o.suite, o.build);
  const platform::JournalTime now = o.clock->Now();
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<title>Test results</title><style>"
      << kStyle << "</style></head><body>\n<h1>Test results</h1>\n";
  out << "<p class=\"muted\">" << H(o.source) << ", written "
      << H(LocalHour(now, "%Y-%m-%d %H:%M")) << "</p>\n";

  const Totals totals = CountTotals(db, f);
  figures.runs = totals.runs;
  figures.rows = totals.rows;
  figures.failed_rows = totals.failed_rows;
  out << "<p id=\"totals\"><b>" << figures.runs << "</b> suite runs, <b>" << figures.rows
      << "</b> log rows, <b>" << figures.failed_rows << "</b> failed.</p>\n";

  RunsPerDaySection(db, f, out);

  const std::vector<RunLine> runs = LastRuns(db, f, kRunsShown);
  out << "<h2>Last runs</h2>\n<table id=\"runs\"><tr><th>Run</th><th>Date</th><th>Build</th>"
         "<th>Suite</th><th>Environment</th><th>Agent</th><th>Result</th><th>Rows</th>"
         "<th>Passed</th><th>Failed</th><th>N/A</th></tr>\n";
  for (const RunLine& r : runs) {
    const std::string result = r.failed > 0 ? "FAIL" : r.rows > 0 && r.passed == r.rows ? "PASS"
                                                                                        : r.result;
    out << "<tr><td>" << r.id << "</td><td>" << H(r.date) << "</td><td>" << H(r.build)
        << "</td><td>" << H(r.suite) << "</td><td>" << H(r.environment) << "</td><td>"
        << H(r.agent) << "</td><td class=\"" << H(result) << "\">" << H(result) << "</td><td>"
        << r.rows << "</td><td>" << r.passed << "</td><td>" << r.failed << "</td><td>" << r.other
        << "</td></tr>\n";
  }
  out << "</table>\n";

  figures.flaky = FlakySection(db, o, f, out);
  figures.transactions = JournalSection(o, now, out);

  out << "<h2>Runs in detail</h2>\n";
  for (std::size_t i = 0; i < runs.size() && i < static_cast<std::size_t>(kRunsWithRows); ++i) {
    RunRows(db, o, runs[i], out);
  }
  out << "</body></html>\n";
  return figures;
}

}  // namespace glimra::zelmor
