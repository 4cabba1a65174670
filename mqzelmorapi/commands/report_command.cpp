// `glimra report`: the HTML page of the results database and the journal, or JUnit XML.
#include <ctime>
#include <filesystem>
#include <iostream>

#include "automation/error.h"
#include "commands/command_line.h"
#include "results/html_report.h"
#include "results/junit.h"

namespace glimra::zelmor::commands {

// Parses the options and resolves --since, then opens the results database when JUnit output or
// test results are wanted. It then writes either JUnit XML for the chosen suite runs or the HTML
// page, each through ReplaceWhole. kUsage comes back for bad options; other failures are thrown.
int Report(const platform::Platform& platform, const Args& args) {
  CLI::App app{"An HTML report of the results database and the journal, or JUnit XML.",
               "glimra report"};
  std::string out_file = "report.html", db_text, journal_file, since_text, suite, build, junit;
  int window = 5;
  bool embed = false, no_embed = false, last = false, tests_only = false, monitors_only = false;
  std::int64_t run = 0;
  app.add_option("--out", out_file, "the HTML file (default report.html)");
  app.add_option("--db", db_text, "connection string (default: the configured results database)");
  app.add_option("--journal", journal_file, "the journal (default: this user's)");
  app.add_option("--since", since_text, "a duration back from now (12h, 7d) or a date");
  app.add_option("--suite", suite, "only this suite");
  app.add_option("--build", build, "only this build");
  app.add_option("--flaky-window", window, "runs of a suite looked at for flaky tests")
      ->check(CLI::Range(2, 1000));
  auto* embed_flag =
      app.add_flag("--embed", embed, "screenshots inside the page, scaled down (the default)");
  app.add_flag("--no-embed", no_embed,
               "screenshots linked relative to the page's folder instead of inside it")
      ->excludes(embed_flag);
  app.add_flag("--tests", tests_only, "only the test results");
  app.add_flag("--monitors", monitors_only, "only the monitoring (the journal)");
  auto* junit_option = app.add_option("--junit", junit, "write JUnit XML to this file instead");
  // --run and --last are refused at parse time unless --junit is given.
  app.add_option("--run", run, "with --junit: this suite run")->needs(junit_option);
  app.add_flag("--last", last, "with --junit --suite: only its newest run")->needs(junit_option);
  if (auto done = Parse(app, args)) return *done;
  std::optional<system_clock::time_point> since;
  if (!since_text.empty()) {
    Span error;
    // Unlike in history, since stays nullopt when not given, and the page choices below depend on
    // that.
    since = ParseSince(since_text, platform.clock->Now(), error);
    if (!since) {
      std::cerr << DurationError(error, "report", "--since", true);
      return kUsage;
    }
  }
  Context context(platform);
  const std::string connection = context.ResultsConnection(db_text);
  // Both flags, or neither: both sections.
  const bool want_tests = tests_only || !monitors_only,
             want_monitors = monitors_only || !tests_only;
  std::unique_ptr<platform::DatabaseConnection> db;
  std::string no_database;
  // When only monitors are wanted, db stays null and no database is touched.
  if (!junit.empty() || want_tests) {
    try {
      db = context.platform.database->Open(connection);
    } catch (const automation::AutomationError& e) {
      // An agent that only monitors has no results database: its page is the
      // journal. Anything else (a server that is down, a library that will
      // not load), and a page that would have nothing else, stays an error.
      const int n = e.number();
      // Only these error numbers count as a database file that is absent or cannot be reached.
      const bool missing = n == automation::err::kFileNotFound ||
                           n == automation::err::kPermissionDenied ||
                           n == automation::err::kPathFileAccessError;
      // The error is kept back only for an HTML page that also has monitoring to show, over an
      // sqlite connection, with the file missing. Example: --tests with a missing sqlite file
      // still throws. Otherwise db stays null and no_database carries the reason onto the page.
      if (!junit.empty() || !want_monitors || !connection.starts_with("sqlite:") || !missing) throw;
      no_database = e.description();
    }
  }
  if (!junit.empty()) {
    // This check comes after the database open, so a failure to open is reported before this usage
    // error.
    if (run == 0 && suite.empty()) {
      std::cerr << "glimra report --junit: give --run ID or --suite NAME [--last]\n";
      return kUsage;
    }
    const std::vector<std::int64_t> runs = ChooseRuns(*db, run, suite, last);
    const std::string screenshots = context.ScreenshotFolder();
    context.ReplaceWhole(junit, [&](std::ostream& out) { WriteJUnit(*db, runs, screenshots, out); });
    std::cout << junit << ": " << runs.size() << " suite run(s)\n";
    return kOk;
  }
  HtmlReportOptions options;
  if (since) {
    options.since_time = *since;
    // The database is filtered by the local calendar day of the since time. Example: two hours
    // back from 01:00 falls on the previous day. tm_year counts from 1900 and tm_mon from 0, hence
    // the additions.
    const std::time_t t = system_clock::to_time_t(*since);
    std::tm tm{};
    localtime_r(&t, &tm);
    options.since_date = platform::DbDate{std::chrono::year{tm.tm_year + 1900},
                                          std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                          std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
  } else {
    // Without a period the journal shows its last week, the database all of itself.
    options.since_time = platform.clock->Now() - std::chrono::hours(24 * 7);
  }
  options.suite = suite;
  options.build = build;
  options.flaky_window = window;
  options.embed = !no_embed;
  options.tests = want_tests;
  options.monitors = want_monitors;
  options.no_database = no_database;
  // With --no-embed, screenshot links are made relative to this folder, taken from the absolute
  // path of --out.
  options.page_folder =
      std::filesystem::absolute(std::filesystem::path(out_file)).parent_path().string();
  options.screenshot_folder = context.ScreenshotFolder();
  options.source = platform::ShownConnectionString(connection);
  options.fs = context.platform.file_system.get();
  options.clock = platform.clock;
  // This user's journal may not exist yet (nothing journaled); one named on
  // the command line must. A page without monitoring reads none.
  std::unique_ptr<platform::Journal> journal;
  if (want_monitors && !journal_file.empty()) {
    journal = platform::Journal::OpenForReading(journal_file);
  } else if (want_monitors && ::access(context.sink().File().c_str(), F_OK) == 0) {
    journal = platform::Journal::OpenForReading(context.sink().File());
  }
  // options holds plain pointers to the journal and db; both are owned here and outlive
  // WriteHtmlReport.
  options.journal = journal.get();
  options.journal_source = journal_file.empty() ? "of this user" : journal_file;
  HtmlReportFigures f;
  // f is assigned inside the writer. If writing throws, the exception leaves Report and the
  // summary below is never printed.
  context.ReplaceWhole(out_file,
                       [&](std::ostream& out) { f = WriteHtmlReport(db.get(), options, out); });
  std::cout << out_file << ": ";
  // The test counts are printed only when a database was opened; a page built without one says so
  // instead.
  if (want_tests && db) {
    std::cout << f.runs << " suite runs, " << f.rows << " log rows, " << f.failed_rows
              << " failed, " << f.flaky << " flaky, ";
  } else if (want_tests) {
    std::cout << "no results database, ";
  }
  std::cout << f.transactions << " transaction/agent pairs\n";
  return kOk;
}

}  // namespace glimra::zelmor::commands
