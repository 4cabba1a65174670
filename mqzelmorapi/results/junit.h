// JUnit XML out of and into the results database.
//
// Out: one `testsuite` per suite run, one `testcase` per log row. The script
// name "class::name" gives classname and name; a script name without "::"
// is the name, with the suite as its class. PASS rows have no child, FAIL
// rows a `failure` whose message is the log text, N/A rows `skipped`. A row
// with a screenshot names it as "[[ATTACHMENT|path]]" in `system-out`.
//
// In: one suite run per `testsuite` (or the one given for all), one log row
// per `testcase`: failure and error are FAIL, skipped is N/A, anything else
// PASS; the message (else the element's text) is the log text; the script
// name is "classname::name", or the name alone without a class. Rows go
// through Registration::WriteResult, the writer of the scripts' own results.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/database.h"
#include "platform/file_system.h"

namespace glimra::zelmor {

class Registration;

inline constexpr const char* kScriptClassSeparator = "::";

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
};

struct JUnitImported {
  std::int64_t suites = 0, cases = 0, failed = 0, skipped = 0;
};

// Imports one file in one write transaction on `db` (the registration's
// connection): all of its rows or none. Raises AutomationError with the
// line for a file that is not well-formed or not JUnit.
JUnitImported ImportJUnit(const platform::FileSystem& fs, const std::string& file,
                          const JUnitImport& options, Registration& registration,
                          platform::DatabaseConnection& db);

// `text` as XML character data: markup escaped, invalid UTF-8 and characters
// XML cannot carry replaced by U+FFFD.
std::string XmlEscaped(std::string_view text);

}  // namespace glimra::zelmor
