// `glimra report`: one self-contained HTML page of the results database and
// the journal, test results and monitoring in sections of their own. Charts
// are inline SVG drawn here; the page loads nothing from anywhere else and
// needs no script. Everything is aggregated in SQL and only what the page
// shows is held: a summary (pass rate, new failures, slowest and flaky
// tests), the tests of the newest runs (every failure, a bounded number of
// the others, a page of rows at a time), runs per day, the last runs with
// their counts, the results of the last N runs per suite for the flaky
// tests, and the journal's hours.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/database.h"
#include "platform/file_system.h"
#include "platform/journal.h"
#include "platform/posix/posix_clock.h"
#include "results/report_queries.h"

namespace glimra::zelmor {

struct HtmlReportOptions {
  std::optional<platform::DbDate> since_date;  // suite runs from this day on
  platform::JournalTime since_time{};          // journal entries from this moment on
  // ... up to this moment; when unset, up to the moment the page is written.
  std::optional<platform::JournalTime> until;
  // Where "now" comes from: the page's date and the end of an open period.
  std::shared_ptr<const platform::Clock> clock = platform::NewPosixClock();
  std::string suite;                           // only this suite when not empty
  std::string build;                           // only this build when not empty
  int flaky_window = 5;
  bool tests = true, monitors = true;  // the sections shown
  bool embed = true;                   // screenshots inside the page, scaled down
  std::string screenshot_folder;  // ends with '/'
  // Unembedded screenshots are linked relative to this folder (the page's own,
  // so a page moved with its pictures keeps them); when empty, by file:// URL.
  std::string page_folder;
  std::string source;             // the database as it may be shown
  std::string no_database;     // why there is no results database; the page shows the journal alone
  std::string journal_source;  // the journal as it may be shown
  platform::Journal* journal = nullptr;
  const platform::FileSystem* fs = nullptr;
};

// What the page holds, for the command's answer.
struct HtmlReportFigures {
  std::int64_t runs = 0, rows = 0, failed_rows = 0, flaky = 0, transactions = 0;
};

// How many of the newest runs show their log rows, and how many rows each.
inline constexpr int kRunsShown = 25;
inline constexpr int kRunsWithRows = 10;
inline constexpr int kRowsPerRun = 500;  // passed, and skipped, rows; failures are all shown
inline constexpr int kSuitesInSummary = 20;
inline constexpr int kSlowestShown = 5;

// `db` null: there is no results database (options.no_database says why);
// the page then has the monitoring section alone.
HtmlReportFigures WriteHtmlReport(platform::DatabaseConnection* db,
                                  const HtmlReportOptions& options, std::ostream& out);
inline HtmlReportFigures WriteHtmlReport(platform::DatabaseConnection& db,
                                         const HtmlReportOptions& options, std::ostream& out) {
  return WriteHtmlReport(&db, options, out);
}

}  // namespace glimra::zelmor
