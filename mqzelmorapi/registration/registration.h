// Test result registration: the results database connection, the
// registration log, the test catalogue, suite runs and builds, the error
// manager, and the threshold check of timed transactions.
//
// Every value reaches SQL as a bound parameter. Each find-or-create runs in
// one write transaction, so agents registering at the same moment do not
// create the same build, run, plan or test case twice.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "automation/variant.h"
#include "capture/screenshot.h"
#include "core/agent_config.h"
#include "core/error_styles.h"
#include "core/object_state.h"
#include "utilities/files.h"
#include "platform/platform.h"

namespace glimra::zelmor {

inline constexpr const char* kFunctionalTesting = "FUNCTIONAL TESTING";

// What a test framework knows of a result beyond its log row, kept in
// GLIMRA_RESULT_DETAIL beside the row (when the database has that table).
struct ResultDetail {
  std::string outcome;            // passed, failed, error, skipped, xfailed, xpassed
  std::optional<double> duration;  // seconds
  std::optional<std::int32_t> case_number;  // the number the test gave, not the catalogue's key
  std::string message;            // the whole message or skip reason
  std::string traceback;          // cut to kMaxTraceback bytes, the end kept
  std::string invocation;         // GLIMRA_INVOCATION.ID; empty for none
  static constexpr std::size_t kMaxTraceback = 8000;
};

// Whether the database has `table` (a plain name). Asked of the catalogue,
// which never fails, so it may run inside a transaction on any engine.
bool HasTable(platform::DatabaseConnection& db, std::string_view table);

// One test result on its way to the registration log, with everything its
// rows are made of. The error manager and the XML checks each fill one in
// their own way; Registration::WriteResult writes the rows for both.
struct ResultReport {
  std::int16_t result = 0;     // 1 pass, 0 fail, anything else N/A
  std::int16_t log_type = 0;   // LOGTYPE: 0 text only, 1 with a screenshot, 2 with compared files
  std::int32_t test_case = 0;  // the script's test-case number; below 1 none
  std::string log_text;
  std::string script;
  std::string build;
  std::string environment;
  std::string suite;
  std::int16_t configuration = 1;
  std::string extension;  // EXT of the log row; none when empty
  // The compared files, copied beside the log when log_type is 2.
  std::string first_file;
  std::string second_file;
  // A test-case number that resolves to no test case stays in the log row's
  // TESTCASE (the error manager), or is replaced by the 0 found (the checks).
  bool keep_unresolved_number = false;
  // Written beside the log row when present.
  std::optional<ResultDetail> detail;
};

// What WriteResult did: whether a connection was open to write to, and the
// REGID of the log row (0 when none was written).
struct WrittenResult {
  bool connected = false;
  std::int32_t reg_id = 0;
};

class Registration {
 public:
  Registration(ObjectState& state, const platform::Platform& platform, AgentConfig& config,
               Files& files, Screenshots& screenshots);

  // Opens the results database named by the setting "sResultsDatabase" (or the
  // per-user SQLite file) into mConnection. "OK", or the error's text.
  [[nodiscard]] std::string ConnectResultsDatabase();

  // Public members.
  std::int16_t CheckThreshold(std::int32_t& lpid, std::string& sfile);
  [[nodiscard]] std::int16_t ErrorManager(automation::Variant& ErrNumber,
                                          automation::Variant& ErrDescription,
                                          automation::Variant& CaptureScreen,
                                          automation::Variant& ForceLog,
                                          automation::Variant& lTestCaseID);

  // The error manager's worker. Status "OK", "ERR#001" to "ERR#004".
  [[nodiscard]] std::string RegisterManagedResult(
      std::int16_t result_code, std::int16_t screenshot, const std::string& test_case,
      const std::string& log_text, const std::string& script_name, const std::string& build,
      const std::string& environment, const std::string& suite, const std::string& config_id);

  // Registration log of the XML checks: connects on first use, writes the
  // report, copies its compared files. Status "OK", "ERR#003", "ERR#001" or
  // an error's text.
  [[nodiscard]] std::string RegisterTestResult(const ResultReport& report);
  // The classic form with the caller's variables: an empty `extension` is
  // derived from `first_file` and written back once the row was written.
  [[nodiscard]] std::string RegisterTestResult(std::int16_t& result_code, std::string& script_name,
                                               std::string& log_text, std::string& build,
                                               std::string& environment, std::string& suite,
                                               std::int16_t& config_id, std::int32_t& test_case,
                                               std::string& first_file, std::string& second_file,
                                               std::int16_t& log_type,
                                               automation::Variant& extension);
  // The rows of one result, for both the error manager and the XML checks:
  // the build, the suite run, the log row, then the executed script and the
  // test case, linked to the row, all committed together. Sets sComputerName
  // to the agent. With no open connection only the steps after the row are
  // tried, which then write nothing. Raises when a row could not be written.
  [[nodiscard]] WrittenResult WriteResult(const ResultReport& report);
  void LinkLogToTestCase(std::int32_t key, std::int32_t reg_id);

  // Test catalogue.
  // The test type is set to "FUNCTIONAL TESTING" in the caller's variable when empty.
  std::int32_t FindOrCreateTestCase(std::int32_t number, const std::string& script_name,
                                    const std::string& log_text, const std::string& build,
                                    const std::string& suite, std::int32_t run_id,
                                    std::int32_t reg_id, const std::string& result_word,
                                    const std::string& agent, std::int16_t config_id,
                                    std::string& test_type);
  std::int32_t NewTestCaseKey();
  std::int32_t AddTestCase(std::int32_t key, const std::string& script_name,
                           const std::string& log_text, std::int16_t active,
                           const std::string& reference, const std::string& build,
                           std::string test_type);
  std::int32_t AddExecutedTestCase(std::int32_t key, std::int32_t run_id, std::int32_t version,
                                   std::int32_t reg_id, const std::string& result_word,
                                   const std::string& build, const std::string& agent,
                                   std::int16_t config_id, std::int32_t plan_id);
  void MapTestCaseToPlan(std::int32_t plan_id, std::int32_t key, std::int32_t version,
                         std::int32_t version_row);

  // Builds, suite runs and executed scripts.
  void EnsureBuild(const std::string& build);
  std::int32_t FindOrCreateSuiteRun(const std::string& build, const std::string& suite,
                                    std::int16_t run_type, std::int16_t config_id,
                                    std::int16_t result_code, std::int32_t test_case);
  void AddExecutedTestScript(std::int32_t run_id, const std::string& script_name,
                             std::int16_t type);

  // 1 "PASS", 0 "FAIL", anything else "N/A".
  static std::string ResultWord(std::int32_t result_code);

  // Runs of a test framework (GLIMRA_INVOCATION), for databases that have
  // the table; on others these do nothing. WriteResult counts each detailed
  // row into its invocation, creating the row as "running".
  // Names the tool and host of an invocation the first time it is described.
  void DescribeInvocation(const std::string& id, const std::string& tool, const std::string& host,
                          const std::string& detail);
  // Ends it: `state` "completed" or "interrupted"; an interrupted run's suite
  // run is no longer PASS (N/A, unless it failed already). Raises when the
  // row cannot be written.
  void FinishInvocation(const std::string& id, const std::string& state, const std::string& detail);
  // Whether the database has the detail and invocation tables (HasTable),
  // asked once per connection.
  bool HasDetailTables();

 private:
  // The open connection; raises 91 when there is none.
  platform::DatabaseConnection& Db();
  // The connection state as the registration reads it: raises when no
  // connection was ever attempted, false after a failed attempt.
  bool ConnectionIsOpen();
  // The rule of the registration entry points: connect on first use only.
  // False when that first attempt failed.
  [[nodiscard]] bool ConnectOnFirstUse();
  // Runs `body` in one write transaction on the open connection, so that its
  // steps commit together. An error in `body` still commits what the steps
  // before it saved, then propagates.
  template <class Body>
  void CommitTogether(Body&& body);
  // The same for operations that report nothing: errors in `body` end it;
  // false when the transaction itself could not run or commit.
  template <class Body>
  [[nodiscard]] bool InTransaction(Body&& body);

  struct LogRow {
    std::string script_name, log_text, user, result_word, build, environment, suite;
    std::int32_t test_case = 0, run_id = 0;
    std::int16_t config_id = 1, log_type = 0;
    std::string extension;
  };
  std::int32_t AddLogRow(const LogRow& row);
  // The writes of AddExecutedTestCase and MapTestCaseToPlan once their
  // look-ups are done: the plan's and the version's rows (0 for none).
  std::int32_t InsertExecutedTestCase(std::int32_t key, std::int32_t run_id, std::int32_t version,
                                      std::int32_t reg_id, const std::string& result_word,
                                      const std::string& build, const std::string& agent,
                                      std::int16_t config_id, std::int32_t plan_id,
                                      std::int32_t plan_row, std::int32_t version_row);
  void InsertPlanMapping(std::int32_t plan_id, std::int32_t key, std::int32_t version,
                         std::int32_t version_row);

  // WriteResult on an engine that takes statements in batches (PostgreSQL):
  // the same rows as the steps one by one in three round trips, all
  // committed together. False, with nothing written, when a statement
  // failed: the caller then takes the steps one by one, where a failing
  // statement undoes only itself. Raises when conflicts were lost every time.
  [[nodiscard]] bool WriteResultInBatches(const ResultReport& report, WrittenResult& written);

  // Writes `key` = `text` (one line, cut to kMaxRecordLength) with
  // "LastUpdated" into section "RunTimeError" of sGlimraIniPath, or of the
  // test-context file while sGlimraIniPath names no file that takes it.
  void RecordRunTimeError(std::string_view key, std::string_view text);
  static constexpr std::size_t kMaxRecordLength = 4096;
  static constexpr std::string_view kCutMark = "...[cut]";

  // The detail row of `reg_id` and its count in the invocation.
  void WriteDetail(std::int32_t reg_id, std::int32_t run_id, const ResultDetail& detail);
  const platform::DatabaseConnection* detail_probed_ = nullptr;  // the connection last probed
  bool detail_tables_ = false;

  platform::DbDate Today() const;
  platform::DbTimestamp NowLocal() const;
  std::string UserName() const;
  // Reads the running test's context (one section per computer and user).
  std::string TestContext(const std::string& section, std::string_view key);

  ObjectState& state_;
  const platform::Platform& platform_;
  AgentConfig& config_;
  Files& files_;
  Screenshots& screenshots_;
};

template <class Body>
void Registration::CommitTogether(Body&& body) {
  std::exception_ptr failure;
  platform::InWriteTransaction(Db(), [&] {
    // A transaction that lost a conflict runs this again: only its last run counts.
    failure = nullptr;
    try {
      body();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
}

template <class Body>
bool Registration::InTransaction(Body&& body) {
  try {
    CommitTogether([&] { SkipOnError(body); });
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace glimra::zelmor
