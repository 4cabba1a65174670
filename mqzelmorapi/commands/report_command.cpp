// `glimra report`: the HTML page of the results database and the journal, or JUnit XML.
#include <ctime>
#include <iostream>

#include "commands/command_line.h"
#include "results/html_report.h"
#include "results/junit.h"

namespace glimra::zelmor::commands {

int Report(const platform::Platform& platform, const Args& args) {
  CLI::App app{"An HTML report of the results database and the journal, or JUnit XML.",
               "glimra report"};
  std::string out_file = "report.html", db_text, journal_file, since_text, suite, build, junit;
  int window = 5;
  bool embed = false, last = false;
  std::int64_t run = 0;
  app.add_option("--out", out_file, "the HTML file (default report.html)");
  app.add_option("--db", db_text, "connection string (default: the configured results database)");
  app.add_option("--journal", journal_file, "the journal (default: this user's)");
  app.add_option("--since", since_text, "a duration back from now (12h, 7d) or a date");
  app.add_option("--suite", suite, "only this suite");
  app.add_option("--build", build, "only this build");
  app.add_option("--flaky-window", window, "runs of a suite looked at for flaky tests")
      ->check(CLI::Range(2, 1000));
  app.add_flag("--embed", embed, "screenshots inside the page, scaled down");
  auto* junit_option = app.add_option("--junit", junit, "write JUnit XML to this file instead");
  app.add_option("--run", run, "with --junit: this suite run")->needs(junit_option);
  app.add_flag("--last", last, "with --junit --suite: only its newest run")->needs(junit_option);
  if (auto done = Parse(app, args)) return *done;
  std::optional<system_clock::time_point> since;
  if (!since_text.empty()) {
    Span error;
    since = ParseSince(since_text, platform.clock->Now(), error);
    if (!since) {
      std::cerr << DurationError(error, "report", "--since", true);
      return kUsage;
    }
  }
  Context context(platform);
  const std::string connection = context.ResultsConnection(db_text);
  auto db = context.platform.database->Open(connection);
  if (!junit.empty()) {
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
  options.embed = embed;
  options.screenshot_folder = context.ScreenshotFolder();
  options.source = platform::ShownConnectionString(connection);
  options.fs = context.platform.file_system.get();
  options.clock = platform.clock;
  // This user's journal may not exist yet (nothing journaled); one named on
  // the command line must.
  std::unique_ptr<platform::Journal> journal;
  if (!journal_file.empty()) {
    journal = platform::Journal::OpenForReading(journal_file);
  } else if (::access(context.sink().File().c_str(), F_OK) == 0) {
    journal = platform::Journal::OpenForReading(context.sink().File());
  }
  options.journal = journal.get();
  HtmlReportFigures f;
  context.ReplaceWhole(out_file, [&](std::ostream& out) { f = WriteHtmlReport(*db, options, out); });
  std::cout << out_file << ": " << f.runs << " suite runs, " << f.rows << " log rows, "
            << f.failed_rows << " failed, " << f.flaky << " flaky, " << f.transactions
            << " transaction/agent pairs\n";
  return kOk;
}

}  // namespace glimra::zelmor::commands
