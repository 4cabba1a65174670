// JUnit XML out of and into the results database.
//
// Out: one `testsuite` per suite run, one `testcase` per log row. A script
// name "path/test_x.py::Class::test[param]" is cut at its last "::" into
// classname and name; a script name without "::" is the name, with the
// suite as its class. Where the database keeps a detail row beside the log
// row (GLIMRA_RESULT_DETAIL) it gives the time, error apart from failure,
// the whole message with its traceback, the skip reason and the case number;
// without that table the log row alone gives what it can. The case number
// and an outcome that the element does not say (xpassed, xfailed) are
// "[[PROPERTY|glimra.case=N]]" lines in `system-out`: the schema CI servers
// validate against takes no properties inside a testcase. A row with a
// screenshot names it as "[[ATTACHMENT|path]]" in `system-out`.
//
// In: one suite run per `testsuite` (or the one given for all), one log row
// per `testcase`: failure and error are FAIL, skipped is N/A, anything else
// PASS; the message (else the element's text) is the log text; the script
// name is "classname::name", or the name alone without a class. The time,
// the outcome, the whole message, the traceback and the case number (from
// `<properties>` in the testcase or the lines above) go into the report's
// detail, under one invocation per file. Rows go through
// Registration::WriteResult, the writer of the scripts' own results.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/database.h"
#include "platform/file_system.h"
#include "registration/registration.h"

namespace glimra::zelmor {

inline constexpr const char* kScriptClassSeparator = "::";
// The line between a failure's message and its traceback in the element's text.
inline constexpr const char* kTracebackLine = "-- traceback --";

// Writes the suite runs `run_ids` as one `testsuites` document.
// `screenshot_folder` ends with '/'. Raises AutomationError 5 for an unknown run.
void WriteJUnit(platform::DatabaseConnection& db, const std::vector<std::int64_t>& run_ids,
                const std::string& screenshot_folder, std::ostream& out);

// The suite runs a JUnit export takes: `run` when not 0, else the newest run
// of `suite` (`last`) or all its runs, oldest first.
std::vector<std::int64_t> ChooseRuns(platform::DatabaseConnection& db, std::int64_t run,
                                     const std::string& suite, bool last);

struct JUnitImport {
  std::string build;
  std::string suite;  // for every testsuite when not empty
  std::string environment;
  std::int16_t configuration = 1;
  // The invocation every row of the file belongs to; a new
  // "junit-import-<hex>" when empty.
  std::string invocation;
};

struct JUnitImported {
  std::int64_t suites = 0, cases = 0, failed = 0, skipped = 0;
  std::string invocation;
};

// Reads one file and hands the report of each testcase, in file order, to
// `each`: what ImportJUnit writes, without writing it. Raises
// AutomationError with the line for a file that is not well-formed or not
// JUnit; the reports handed over before stand.
JUnitImported ReadJUnit(const platform::FileSystem& fs, const std::string& file,
                        const JUnitImport& options,
                        const std::function<void(const ResultReport&)>& each);

// Imports one file in one write transaction on `db` (the registration's
// connection): all of its rows or none. Raises AutomationError with the
// line for a file that is not well-formed or not JUnit.
JUnitImported ImportJUnit(const platform::FileSystem& fs, const std::string& file,
                          const JUnitImport& options, Registration& registration,
                          platform::DatabaseConnection& db);

}  // namespace glimra::zelmor
