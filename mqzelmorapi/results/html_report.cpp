/*
 * Writes one self-contained HTML page from the results database and the journal, streaming
 * everything to `out` in page order. WriteHtmlReport writes the head and a scope line. When tests
 * are on and a database exists, it queries totals, flaky tests and the last runs once, then shares
 * them between SummarySection, the per-run details (RunTests, which writes a row per test through
 * TestLine), the last-runs table, RunsPerDaySection and FlakySection. JournalSection follows when
 * monitoring is on. The returned figures count what the page shows.
 */
#include "results/html_report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>

#include "results/page_text.h"
#include "results/svg_chart.h"
#include "results/thumbnail.h"

namespace glimra::zelmor {
namespace {

// The day limit passed to RunsPerDay for the runs-per-day chart.
constexpr int kDaysShown = 60;
// The suite limit passed to FlakyTests.
constexpr int kSuitesForFlaky = 200;

// A file path as a relative-or-absolute URL the browser opens from disk.
std::string FileUrl(const std::string& path) {
  std::string url = path.starts_with('/') ? "file://" : "";
  // A relative path must not read as a scheme ("c:x.png").
  if (!path.starts_with('/') && path.find(':') != std::string::npos) url = "./";
  // Bytes are taken unsigned, so each byte of a multi-byte character is encoded on its own and
  // std::isalnum never sees a negative value.
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("/-_.~").find(static_cast<char>(c)) != std::string_view::npos) {
      url += static_cast<char>(c);
    } else {
      char hex[4];
      // Four bytes hold "%", two hex digits and the terminating NUL; for example, byte 0x20
      // becomes "%20".
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      url += hex;
    }
  }
  return url;
}

// Zero-padded year, month and day joined by "-"; 16 bytes is room enough for this form.
std::string DayText(const platform::DbDate& d) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return text;
}

// Seconds as the page shows a test's duration.
std::string Seconds(double s) {
  // At 100 s or more, zero decimals are asked of Num; from 1 s, two; below 1 s, the value goes out
  // as milliseconds, so 0.25 becomes Num(250, 0) + " ms".
  return s >= 100 ? Num(s, 0) + " s" : s >= 1 ? Num(s, 2) + " s" : Num(s * 1000, 0) + " ms";
}

// An empty whole shows a dash instead of dividing by zero; 45 of 60 gives Num(75.0, 1) + "%".
std::string Percent(std::int64_t part, std::int64_t whole) {
  return whole > 0 ? Num(100.0 * static_cast<double>(part) / static_cast<double>(whole), 1) + "%"
                   : "&mdash;";
}

// The word a row's result is shown by: the detail's outcome tells an error
// from a failure and an expected failure from a skip.
std::pair<std::string, const char*> ResultWord(const TestRow& row) {
  // The second member is the cell's CSS class and is only ever "FAIL", "PASS" or "NA", so "ERROR"
  // and "XPASS" keep the colour of their plain result.
  if (row.result == "FAIL") return {row.outcome == "error" ? "ERROR" : "FAIL", "FAIL"};
  if (row.result == "PASS") return {row.outcome == "xpassed" ? "XPASS" : "PASS", "PASS"};
  if (row.outcome == "xfailed") return {"XFAIL", "NA"};
  if (row.outcome == "skipped") return {"SKIPPED", "NA"};
  // Any other result word is shown as it stands; an empty one is shown as "N/A".
  return {row.result.empty() ? "N/A" : row.result, "NA"};
}

// Both paths are made absolute and normalized before lexically_relative. An empty result means no
// relative path exists between them, and the file's own path is linked instead.
std::string PictureLink(const HtmlReportOptions& o, const std::string& file) {
  if (o.page_folder.empty()) return FileUrl(file);
  namespace fs = std::filesystem;
  const fs::path relative =
      fs::absolute(fs::path(file))
          .lexically_normal()
          .lexically_relative(fs::absolute(fs::path(o.page_folder)).lexically_normal());
  return FileUrl(relative.empty() ? file : relative.generic_string());
}

void TestLine(const HtmlReportOptions& o, const TestRow& row, std::ostream& out) {
  const auto [word, style] = ResultWord(row);
  // A row without a message shows its log text in the message cell.
  const std::string& message = row.message.empty() ? row.log : row.message;
  // A case number of 0 and an absent duration both leave their cells blank.
  out << "<tr><td>" << H(row.script) << "</td><td class=\"num\">"
      << (row.case_number != 0 ? std::to_string(row.case_number) : "") << "</td><td class=\""
      << style << "\">" << H(word) << "</td><td class=\"num\">"
      << (row.duration ? Seconds(*row.duration) : "") << "</td><td><div class=\"log\">"
      << H(message) << "</div>";
  if (!row.traceback.empty()) {
    out << "<details><summary>Traceback</summary><pre>" << H(row.traceback) << "</pre></details>";
  }
  out << "</td><td>" << H(row.logtime) << "</td><td>";
  // A LOGTYPE of 1 marks a row with a screenshot, found as "<regid>.png" in screenshot_folder. It
  // is embedded only when embedding is on and a file system is given; an empty thumbnail falls
  // back to a link.
  if (row.logtype == 1) {
    const std::string file = o.screenshot_folder + std::to_string(row.regid) + ".png";
    const std::string thumb = o.embed && o.fs ? Thumbnail(*o.fs, file) : std::string();
    if (!thumb.empty()) {
      out << "<img alt=\"screenshot\" src=\"" << thumb << "\">";
    } else {
      // The same escaped link serves as both the anchor's target and the image's source; the width
      // attribute keeps the linked picture at thumbnail size.
      const std::string link = H(PictureLink(o, file));
      out << "<a href=\"" << link << "\"><img alt=\"screenshot\" width=\"" << kThumbWidth
          << "\" src=\"" << link << "\"></a>";
    }
  }
  out << "</td></tr>\n";
}

constexpr const char* kTestHead =
    "<tr><th>Test</th><th>Case</th><th>Result</th><th>Duration</th><th>Message</th><th>Time</th>"
    "<th>Screenshot</th></tr>\n";

// Errors are named only when there are any, so (3 passed, 1 failed, 0 errors, 2 skipped) gives "1
// failed, 3 passed, 2 skipped", and 2 errors add ", 2 errors" after "1 failed".
std::string Counts(std::int64_t passed, std::int64_t failed, std::int64_t errors,
                   std::int64_t skipped) {
  std::string s = std::to_string(failed) + " failed";
  if (errors > 0) s += ", " + std::to_string(errors) + (errors == 1 ? " error" : " errors");
  return s + ", " + std::to_string(passed) + " passed, " + std::to_string(skipped) + " skipped";
}

// One run's tests, one group per invocation: failures (every one) first, then
// the skipped, then the passes folded away, both bounded.
void RunTests(platform::DatabaseConnection& db, const HtmlReportOptions& o,
              const DetailTables& tables, const RunLine& run, platform::DbTimestamp stale_before,
              std::ostream& out) {
  // The groups' counts are summed before anything is written, because the run's summary line comes
  // before the groups. A run with a failure or an error starts open.
  const std::vector<RunGroup> groups = RunGroups(db, tables, run.id, stale_before);
  std::int64_t passed = 0, failed = 0, errors = 0, skipped = 0;
  double seconds = 0;
  for (const RunGroup& g : groups) {
    passed += g.passed;
    failed += g.failed;
    errors += g.errors;
    skipped += g.skipped;
    seconds += g.seconds;
  }
  out << "<details id=\"run-" << run.id << "\"" << (failed + errors > 0 ? " open" : "")
      << "><summary>Run " << run.id << ": " << H(run.suite) << ", build " << H(run.build) << ", "
      << H(run.date) << " (" << run.rows << " rows: " << Counts(passed, failed, errors, skipped)
      << (seconds > 0 ? ", " + Seconds(seconds) : "") << ")</summary>\n";
  for (const RunGroup& g : groups) {
    const std::string state = GroupState(g);
    // A lone group with no state gets no heading. A heading appears once there are several groups
    // or the group has a state.
    if (!state.empty() || groups.size() > 1) {
      out << "<h4 class=\"invocation\">";
      if (g.invocation.empty()) {
        out << "Rows of no test-framework run";
      } else {
        out << H(g.tool.empty() ? g.invocation : g.tool);
        if (!g.host.empty()) out << " on " << H(g.host);
        if (!g.started.empty()) out << ", started " << H(g.started);
        if (!g.ended.empty()) out << ", ended " << H(g.ended);
        // Only "completed" is styled as a pass; any other state is styled as a failure, and its
        // detail follows in parentheses.
        out << ": <span class=\"" << (state == "completed" ? "PASS" : "FAIL") << "\">" << H(state)
            << "</span>";
        if (!g.detail.empty() && state != "completed") out << " (" << H(g.detail) << ")";
      }
      out << " &mdash; " << Counts(g.passed, g.failed, g.errors, g.skipped) << "</h4>\n";
    }
    // A limit of -1 lists every failure; skipped rows stop at kRowsPerRun, so 620 skipped rows
    // give 500 lines and "120 more skipped tests."
    if (g.failed + g.errors + g.skipped > 0) {
      out << "<table class=\"tests\">" << kTestHead;
      auto line = [&](const TestRow& row) { TestLine(o, row, out); };
      ForEachTestRow(db, tables, run.id, g, RowKind::Failed, -1, line);
      ForEachTestRow(db, tables, run.id, g, RowKind::Skipped, kRowsPerRun, line);
      out << "</table>\n";
      if (g.skipped > kRowsPerRun) {
        out << "<p class=\"muted\">" << g.skipped - kRowsPerRun << " more skipped tests.</p>\n";
      }
    }
    // Passed tests sit in their own closed details element with the same cap, and the note names
    // the command that lists them all.
    if (g.passed > 0) {
      out << "<details class=\"passed\"><summary>" << g.passed << " passed tests</summary>\n<table>"
          << kTestHead;
      ForEachTestRow(db, tables, run.id, g, RowKind::Passed, kRowsPerRun,
                     [&](const TestRow& row) { TestLine(o, row, out); });
      out << "</table>\n";
      if (g.passed > kRowsPerRun) {
        out << "<p class=\"muted\">" << g.passed - kRowsPerRun
            << " more passed tests: glimra report --junit FILE --run " << run.id << "</p>\n";
      }
      out << "</details>\n";
    }
  }
  out << "</details>\n";
}

void SummarySection(platform::DatabaseConnection& db, const RunFilter& f,
                    const DetailTables& tables, const Totals& totals,
                    const std::vector<FlakyTest>& flaky, const std::vector<RunLine>& detailed,
                    std::ostream& out) {
  out << "<section id=\"summary\">\n<h2>Summary</h2>\n";
  out << "<p id=\"totals\"><b>" << totals.runs << "</b> suite runs, <b>" << totals.rows
      << "</b> log rows, <b>" << totals.failed_rows << "</b> failed.</p>\n";
  // Only passes and failures count toward the pass rate; the rest of the rows are reported as
  // skipped. For example, 100 rows with 80 passed and 10 failed give 88.9% of 90, with 10 skipped.
  const std::int64_t decided = totals.passed_rows + totals.failed_rows;
  out << "<p class=\"figures\">Pass rate <b>" << Percent(totals.passed_rows, decided) << "</b> ("
      << totals.passed_rows << " of " << decided << " tests that passed or failed; "
      << totals.rows - decided << " skipped) &middot; <b>" << flaky.size()
      << "</b> <a href=\"#flaky\">flaky</a></p>\n";

  const std::vector<SuiteNews> news = NewestRunPerSuite(db, f, tables, kSuitesInSummary);
  if (!news.empty()) {
    out << "<table id=\"newest\"><tr><th>Suite</th><th>Newest run</th><th>Build</th><th>Date</th>"
           "<th>Pass rate</th><th>Failed</th><th>Skipped</th><th>New failures since the run before"
           "</th></tr>\n";
    std::vector<std::int64_t> ids;
    for (const SuiteNews& n : news) {
      ids.push_back(n.run.id);
      const RunLine& r = n.run;
      // Only runs among `detailed` have a "run-<id>" element on the page, so only those get a
      // link.
      const bool shown = std::any_of(detailed.begin(), detailed.end(),
                                     [&](const RunLine& d) { return d.id == r.id; });
      out << "<tr><td>" << H(r.suite) << "</td><td>";
      if (shown) {
        out << "<a href=\"#run-" << r.id << "\">" << r.id << "</a>";
      } else {
        out << r.id;
      }
      // The failed cell shows r.failed less n.errors, then the errors: 5 failed with 2 errors
      // reads "3 + 2 errors".
      out << "</td><td>" << H(r.build) << "</td><td>" << H(r.date) << "</td><td class=\"num\">"
          << Percent(r.passed, r.passed + r.failed) << "</td><td class=\"num"
          << (r.failed > 0 ? " FAIL" : "") << "\">" << r.failed - n.errors;
      if (n.errors > 0) out << " + " << n.errors << (n.errors == 1 ? " error" : " errors");
      out << "</td><td class=\"num\">" << r.other << "</td><td>";
      // With no new failures, the cell still tells whether the run fails, since the failures it
      // has were already there.
      if (n.new_failure_count == 0) {
        out << (r.failed > 0 ? "none: failing before too" : "none");
      } else {
        // A previous run id of 0 marks a suite with no earlier run to compare against.
        if (n.previous == 0) out << "<span class=\"muted\">(first run)</span> ";
        out << "<span class=\"new\">" << n.new_failure_count << "</span>: ";
        for (std::size_t i = 0; i < n.new_failures.size(); ++i) {
          out << (i ? ", " : "") << H(n.new_failures[i]);
        }
        // The list of names may be shorter than the count; the rest is summed up as "and N more".
        if (n.new_failure_count > static_cast<std::int64_t>(n.new_failures.size())) {
          out << " and " << n.new_failure_count - static_cast<std::int64_t>(n.new_failures.size())
              << " more";
        }
      }
      out << "</td></tr>\n";
    }
    out << "</table>\n";
    // Slowest tests are looked for only among the newest run of each suite listed above. When
    // there are none and the detail table is missing, the note says why.
    const std::vector<SlowTest> slowest = SlowestTests(db, tables, ids, kSlowestShown);
    if (!slowest.empty()) {
      out << "<p><b>Slowest tests</b> of these runs: ";
      for (std::size_t i = 0; i < slowest.size(); ++i) {
        out << (i ? "; " : "") << H(slowest[i].script) << " <span class=\"muted\">("
            << H(slowest[i].suite) << ")</span> " << Seconds(slowest[i].seconds);
      }
      out << "</p>\n";
    } else if (!tables.detail) {
      out << "<p class=\"muted\">No durations: this database has no test detail "
             "(glimra init-db --upgrade adds it).</p>\n";
    }
  }
  if (!flaky.empty()) {
    out << "<p><b>Flaky</b>: ";
    // At most five flaky tests are named here, so 8 give five names and "and 3 more"; the full
    // list is in the flaky section.
    for (std::size_t i = 0; i < flaky.size() && i < 5; ++i) {
      out << (i ? "; " : "") << H(flaky[i].script) << " <span class=\"muted\">("
          << H(flaky[i].suite) << ")</span>";
    }
    if (flaky.size() > 5) out << " and " << flaky.size() - 5 << " more";
    out << "</p>\n";
  }
  out << "</section>\n";
}

void RunsPerDaySection(platform::DatabaseConnection& db, const RunFilter& f, std::ostream& out) {
  const std::vector<DayCount> days = RunsPerDay(db, f, kDaysShown);
  out << "<h3>Runs per day</h3>\n";
  // With no days, a note replaces the chart.
  if (days.empty()) {
    out << "<p class=\"muted\">No suite runs.</p>\n";
    return;
  }
  RunsPerDayChart(days, out);
}

void FlakySection(const HtmlReportOptions& o, const std::vector<FlakyTest>& flaky,
                  std::ostream& out) {
  // The same floor of 2 as the window given to FlakyTests in WriteHtmlReport, so the text
  // describes the query that was run.
  const int window = std::max(2, o.flaky_window);
  out << "<h3 id=\"flaky\">Flaky tests</h3>\n<p class=\"muted\">A script or test case whose result "
         "changed between pass and fail within the last "
      << window << " runs of its suite; oldest first.</p>\n";
  if (flaky.empty()) {
    out << "<p>None.</p>\n";
    return;
  }
  out << "<table><tr><th>Suite</th><th>Script</th><th>Test case</th><th>Last runs</th></tr>\n";
  for (const FlakyTest& t : flaky) {
    out << "<tr><td>" << H(t.suite) << "</td><td>" << H(t.script) << "</td><td>"
        << (t.testcase > 0 ? std::to_string(t.testcase) : "") << "</td><td class=\"seq\">";
    // Each character of the sequence serves as both the span's class and its text, so the page
    // style must have a class for every character that can occur.
    for (char c : t.sequence) out << "<span class=\"" << c << "\">" << c << "</span>";
    out << "</td></tr>\n";
  }
  out << "</table>\n";
}

std::int64_t JournalSection(const HtmlReportOptions& o, platform::JournalTime now,
                            std::ostream& out) {
  out << "<section id=\"monitoring\">\n<h2>Monitoring: response times</h2>\n";
  // Without a journal the section closes at once and reports 0 groups.
  if (o.journal == nullptr) {
    out << "<p class=\"muted\">No journal.</p>\n</section>\n";
    return 0;
  }
  // The hours of each transaction, all agents: one chart per transaction.
  std::map<std::string, std::map<std::string, std::vector<platform::JournalHour>>> charts;
  // The time axis spans the period: an hour dated after its end (a clock set
  // wrong somewhere) is not drawn, or it would squeeze every other point.
  const platform::JournalTime until = o.until.value_or(now);
  // Hours are grouped by transaction, then agent. std::map orders both levels by name, so charts
  // come out in name order.
  o.journal->Hourly(o.since_time, [&](const platform::JournalHour& h) {
    if (h.hour <= until) charts[h.transaction][h.agent].push_back(h);
  });
  for (const auto& [transaction, agents] : charts) ResponseTimeChart(transaction, agents, out);

  std::int64_t groups = 0;
  // Rows are collected apart from the page so that, when no group arrives, the note can be written
  // instead of a table with a header.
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
  out << "</section>\n";
  // The number of summary groups becomes figures.transactions.
  return groups;
}

}  // namespace

HtmlReportFigures WriteHtmlReport(platform::DatabaseConnection* db, const HtmlReportOptions& o,
                                  std::ostream& out) {
  HtmlReportFigures figures;
  const RunFilter f(o.since_date, o.suite, o.build);
  const platform::JournalTime now = o.clock->Now();
  // o.tests with a null database still writes its scope text and the warning below; only `tests`
  // controls the sections.
  const bool tests = o.tests && db != nullptr, monitors = o.monitors;
  // The title names only the sections that will actually be written.
  const char* title = tests && monitors ? "Test results and monitoring"
                      : tests           ? "Test results"
                                        : "Monitoring";
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<title>"
      << title << "</title><style>" << kPageStyle << "</style></head><body>\n<h1>" << title
      << "</h1>\n";

  // What the page covers: its sources, their periods and its sections.
  out << "<p id=\"scope\">";
  if (o.tests) {
    out << "<b>Test results</b> of ";
    if (db == nullptr) {
      out << "no results database";
    } else {
      out << H(o.source) << ", "
          << (o.since_date ? "suite runs from " + DayText(*o.since_date)
                           : std::string("all suite runs"));
      if (!o.suite.empty()) out << ", suite " << H(o.suite);
      if (!o.build.empty()) out << ", build " << H(o.build);
    }
    if (monitors) out << " &middot; ";
  }
  if (monitors) {
    out << "<b>Monitoring</b> of "
        << (o.journal == nullptr
                ? std::string("no journal")
                : "the journal" + (o.journal_source.empty() ? "" : " " + H(o.journal_source)))
        << ", " << H(LocalHour(o.since_time, "%Y-%m-%d %H:%M")) << " to "
        << H(LocalHour(o.until.value_or(now), "%Y-%m-%d %H:%M"));
  }
  out << "</p>\n";
  // With tests off, the journal is named; with tests on and no database, that fact is shown;
  // otherwise the database source.
  const std::string shown = !o.tests        ? "The journal " + o.journal_source
                            : db == nullptr ? std::string("No results database")
                                            : o.source;
  out << "<p class=\"muted\">" << H(shown) << ", written " << H(LocalHour(now, "%Y-%m-%d %H:%M"))
      << "</p>\n";
  if (o.tests && db == nullptr) {
    out << "<p id=\"no-database\" class=\"warn\">No results database"
        << (o.no_database.empty() ? "" : " (" + H(o.no_database) + ")")
        << ": this page shows the journal alone.</p>\n";
  }

  if (tests) {
    // The same detail-table probe serves the summary and every run's groups.
    const DetailTables tables = ProbeDetailTables(*db);
    const Totals totals = CountTotals(*db, f);
    figures.runs = totals.runs;
    figures.rows = totals.rows;
    figures.failed_rows = totals.failed_rows;
    const std::vector<FlakyTest> flaky =
        FlakyTests(*db, f, std::max(2, o.flaky_window), kSuitesForFlaky);
    figures.flaky = static_cast<std::int64_t>(flaky.size());
    const std::vector<RunLine> runs = LastRuns(*db, f, kRunsShown);
    // The first min(size, kRunsWithRows) runs get their rows listed, so 25 runs leave 10 detailed
    // and the rest only in the last-runs table.
    std::vector<RunLine> detailed(
        runs.begin(), runs.begin() + std::min<std::ptrdiff_t>(
                                         static_cast<std::ptrdiff_t>(runs.size()), kRunsWithRows));
    SummarySection(*db, f, tables, totals, flaky, detailed, out);

    out << "<section id=\"tests\">\n<h2>Test results</h2>\n";
    out << "<p class=\"muted\">The " << detailed.size()
        << " newest runs; in each, every failure first, then the skipped tests, then the passed "
           "ones folded.</p>\n";
    // A running invocation that wrote nothing for an hour did not finish.
    const auto local_now = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch() +
                           std::chrono::seconds(o.clock->UtcOffsetSeconds(now));
    const platform::DbTimestamp stale_before(local_now - std::chrono::hours(1));
    for (const RunLine& run : detailed) RunTests(*db, o, tables, run, stale_before, out);

    out << "<h3>Last runs</h3>\n<table id=\"runs\"><tr><th>Run</th><th>Date</th><th>Build</th>"
           "<th>Suite</th><th>Environment</th><th>Agent</th><th>Result</th><th>Rows</th>"
           "<th>Passed</th><th>Failed</th><th>N/A</th></tr>\n";
    for (const RunLine& r : runs) {
      // Any failed row makes the run FAIL, and all rows passed makes it PASS. Otherwise the run's
      // own result word is shown, as with 10 rows, 8 passed and none failed.
      const std::string result = r.failed > 0                       ? "FAIL"
                                 : r.rows > 0 && r.passed == r.rows ? "PASS"
                                                                    : r.result;
      out << "<tr><td>" << r.id << "</td><td>" << H(r.date) << "</td><td>" << H(r.build)
          << "</td><td>" << H(r.suite) << "</td><td>" << H(r.environment) << "</td><td>"
          << H(r.agent) << "</td><td class=\"" << H(result) << "\">" << H(result) << "</td><td>"
          << r.rows << "</td><td>" << r.passed << "</td><td>" << r.failed << "</td><td>" << r.other
          << "</td></tr>\n";
    }
    out << "</table>\n";
    RunsPerDaySection(*db, f, out);
    FlakySection(o, flaky, out);
    out << "</section>\n";
  }
  // The transaction count is filled only when the monitoring section is written.
  if (monitors) figures.transactions = JournalSection(o, now, out);
  out << "</body></html>\n";
  return figures;
}

}  // namespace glimra::zelmor
