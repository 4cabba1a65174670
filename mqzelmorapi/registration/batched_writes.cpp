// The rows of one result in a few batches of statements, for an engine behind
// a network: each find-or-create is one statement that finds or inserts
// (INSERT ... SELECT ... WHERE NOT EXISTS), the steps that need each other's
// identifiers are one statement with data-modifying WITH clauses, and the
// statements that do not wait for an answer travel together. Without
// savepoints a failing statement ends the whole transaction, so a failure
// (other than a lost conflict) rolls it back and the caller takes the steps
// one by one, where a failing statement undoes only itself.
#include "core/text.h"
#include "registration/registration.h"

namespace glimra::zelmor {

using automation::AutomationError;
using platform::AsInt;
using platform::DbStatement;
using platform::DbValue;
using platform::IsNull;

namespace {

// The build's date and the build: $1 the build as stored, $2 today.
constexpr const char* kEnsureBuild =
    "WITH dated AS (INSERT INTO MQC_BUILD_DATES (APPBUILD, LOGDATE, ACTIVE) "
    "SELECT $1::citext, $2::date, 1 WHERE NOT EXISTS "
    "(SELECT 1 FROM MQC_BUILD_DATES WHERE APPBUILD = $1::citext AND LOGDATE = $2::date)) "
    "INSERT INTO MQC_BUILD (MQ_BUILD, MQ_ACTIVE) SELECT $1::citext, 1 WHERE NOT EXISTS "
    "(SELECT 1 FROM MQC_BUILD WHERE MQ_BUILD = $1::citext)";

// The suite run found (its result moved on unless it failed) or created, the
// suite's plan, the log row and the executed script. Parameters: $1 the
// suite trimmed, $2 the build as stored, $3 today, $4 the run type, $5 the
// configuration, $6 the test-case number, $7 the result word, $8 the result
// code, $9 the agent, $10 the user, $11 now, $12 the script trimmed, $13 the
// log text trimmed, $14 the environment as stored, $15 the log type, $16 EXT.
std::string ResultStatement(bool per_test_case) {
  return std::string(
             "WITH found AS (SELECT TESTRUNID, RESNUM FROM MQC_SUITE WHERE ") +
         (per_test_case ? "MQ_ID = $6::integer AND " : "") +
         "CONFIGID = $5::smallint AND TESTRUNNAME = $1::citext AND MQ_BUILD = $2::citext AND "
         "TYPE = $4::smallint AND MQ_DATE = $3::date ORDER BY TESTRUNID DESC LIMIT 1), "
         "moved AS (UPDATE MQC_SUITE SET RESULT = $7::citext, RESNUM = $8::smallint "
         "WHERE TESTRUNID = (SELECT TESTRUNID FROM found) "
         "AND COALESCE((SELECT RESNUM FROM found), 2) <> 0), "
         "created AS (INSERT INTO MQC_SUITE (TESTRUNNAME, MQ_BUILD, MQ_DATE, MQ_ACTIVE, TYPE, "
         "CONFIGID, USERID, AGENT, USERNAME, RESULT, RESNUM, MQ_ID, MQ_ID_VER) "
         "SELECT $1::citext, $2::citext, $3::date, 1, $4::smallint, $5::smallint, 0, $9::citext, "
         "$9::citext, $7::citext, $8::smallint, $6::integer, 1 "
         "WHERE NOT EXISTS (SELECT 1 FROM found) RETURNING TESTRUNID), "
         "run AS (SELECT COALESCE((SELECT TESTRUNID FROM found), (SELECT TESTRUNID FROM created), 0) "
         "AS TESTRUNID), "
         "planned AS (INSERT INTO MQC_TESTPLANS (TESTPLAN_NAME, DESCRIPTION, MQ_ACTIVE, MQ_DATE, "
         "USERNAME, UPDATEDBY, MQ_UPDATEDDATE) "
         "SELECT $1::citext, 'Created by AUTO-SCRIPT', 1, $3::date, $10::citext, $10::citext, $3::date "
         "WHERE NOT EXISTS (SELECT 1 FROM MQC_TESTPLANS WHERE TESTPLAN_NAME = $1::citext)), "
         "logged AS (INSERT INTO SYS_REGLOG (LOGDATE, LOGTIME, COMPNAME, SCRIPTNAME, LOG, USERNAME, "
         "RESULT, APPBUILD, ENV, RUNNUM, TESTCASE, ACTIVE, RUNREGID, CONFIGID, ATTID, LOGTYPE, EXT) "
         "SELECT $3::date, $11::timestamp, $9::citext, $12::citext, $13::citext, $10::citext, "
         "$7::citext, $2::citext, $14::citext, $1::citext, $6::integer, 1, run.TESTRUNID, "
         "$5::smallint, 0, $15::smallint, $16::citext FROM run RETURNING REGID), "
         "listed AS (INSERT INTO MQC_EXECUTED_TEST_SCRIPTS (TESTRUNID, TESTSCRIPTNAME, TYPE, MQ_ACTIVE) "
         "SELECT run.TESTRUNID, $12::citext, 1, 1 FROM run WHERE NOT EXISTS "
         "(SELECT 1 FROM MQC_EXECUTED_TEST_SCRIPTS WHERE TESTRUNID = run.TESTRUNID AND "
         "TESTSCRIPTNAME = $12::citext)) "
         "SELECT run.TESTRUNID, (SELECT REGID FROM logged) AS REGID FROM run";
}

// What the test catalogue knows of a test-case number, read in one go: the
// test case by key, else by reference (the first row either returns), the
// version executed (planned for the build, else the latest), the suite's
// plan, and the rows of that version and of its plan for the build.
// Parameters: $1 the number, $2 the number as text, $3 the build as stored,
// $4 the suite trimmed. No row when the number names no test case.
constexpr const char* kTestCaseLookUp =
    "WITH tc AS (SELECT MQ_ID, ID FROM ("
    "(SELECT MQ_ID, ID FROM MQT_TESTCASES WHERE MQ_ID = $1::integer LIMIT 1) UNION ALL "
    "(SELECT MQ_ID, ID FROM MQT_TESTCASES WHERE MQ_REFID = $2::citext LIMIT 1)) AS candidates LIMIT 1), "
    "versions AS (SELECT MQ_ID AS TC_KEY, ID AS FOUND_ROW, "
    "COALESCE((SELECT MAX(MQ_VERSION) FROM MQT_TESTCASES t WHERE t.MQ_ID = tc.MQ_ID), 0) AS LATEST, "
    "COALESCE((SELECT MAX(MQ_VERSION) FROM MQC_TESTCASE_EXECUTIONPLAN p WHERE p.MQ_ID = tc.MQ_ID "
    "AND p.MQ_BUILD = $3::citext AND p.MQ_ACTIVE = 1), 0) AS PLANNED FROM tc), "
    "chosen AS (SELECT TC_KEY, FOUND_ROW, CASE WHEN PLANNED >= 1 THEN PLANNED ELSE LATEST END AS TC_VERSION "
    "FROM versions) "
    "SELECT TC_KEY, FOUND_ROW, TC_VERSION, "
    "(SELECT id FROM MQC_TESTPLANS WHERE TESTPLAN_NAME = $4::citext LIMIT 1) AS PLAN_ID, "
    "COALESCE((SELECT ID FROM MQT_TESTCASES t WHERE t.MQ_ID = TC_KEY AND t.MQ_VERSION = TC_VERSION "
    "LIMIT 1), 0) AS VERSION_ROW, "
    "COALESCE((SELECT ID FROM MQC_TESTCASE_EXECUTIONPLAN p WHERE p.MQ_ID = TC_KEY AND "
    "p.MQ_BUILD = $3::citext AND p.MQ_ACTIVE = 1 AND p.MQ_VERSION = TC_VERSION LIMIT 1), 0) AS PLAN_ROW "
    "FROM chosen";

// The found test case mapped to the plan unless it is, its execution, and
// the log row linked to it. Parameters: $1 the plan, $2 the key, $3 the
// version, $4 the found version row, $5 the run, $6 the build as given,
// $7 the plan row, $8 the REGID, $9 the agent, $10 the configuration, $11 the
// result word, $12 the executed version's row, $13 the key the log row takes.
constexpr const char* kTestCaseExecuted =
    "WITH mapped AS (INSERT INTO mqc_testplans_mapped (TESTPLAN_ID, TC_PID, TC_VERSION, USERNAME, TC_ID) "
    "SELECT $1::integer, $2::integer, $3::integer, 'AUTO-SCRIPT', $4::integer WHERE NOT EXISTS "
    "(SELECT 1 FROM mqc_testplans_mapped WHERE TESTPLAN_ID = $1::integer AND TC_ID = $4::integer)), "
    "executed AS (INSERT INTO MQC_EXECUTED_TEST_CASES (TESTCASEID, TESTRUNID, TESTCASEVER, MQ_BUILD, "
    "MQ_EXEPLANID, REGID, ENVIRONMENT, CONFIGID, RESULT, MQ_PLANID, TYPE, TCPID) "
    "VALUES ($2::integer, $5::integer, $3::integer, $6::citext, $7::integer, $8::integer, $9::citext, "
    "$10::smallint, $11::citext, $1::integer, 1, $12::integer)) "
    "UPDATE SYS_REGLOG SET TESTCASE = $13::integer WHERE REGID = $8::integer";

constexpr const char* kLink = "UPDATE SYS_REGLOG SET TESTCASE = $1::integer WHERE REGID = $2::integer";

DbValue OrNull(const std::string& text) {
  return text.empty() ? DbValue{} : DbValue{text};
}

}  // namespace

bool Registration::WriteResultInBatches(const ResultReport& report, WrittenResult& written) {
  const bool per_test_case =
      config_.Read(state_.sGlimraIniPath, "setting", "sNewIterationByTestCase") == "1";
  const std::string user = UserName();
  const std::string word = ResultWord(report.result);
  const std::string build = Upper(Trim(report.build));
  const std::string suite = Trim(report.suite);
  const std::string script = Trim(report.script);
  const std::string& agent = state_.sComputerName;
  const std::string result_sql = ResultStatement(per_test_case);
  platform::DatabaseConnection& db = Db();
  try {
    platform::InWriteTransaction(db, [&] {
      const platform::DbDate today = Today();
      std::vector<DbStatement> first{
          {kEnsureBuild, {build, today}},
          {result_sql,
           {suite, build, today, std::int64_t{1}, std::int64_t{report.configuration},
            std::int64_t{report.test_case}, word, std::int64_t{report.result}, agent, user,
            NowLocal(), script, Trim(report.log_text), Upper(Trim(report.environment)),
            std::int64_t{report.log_type}, OrNull(report.extension)}},
      };
      const bool with_test_case = report.test_case >= 1;
      if (with_test_case) {
        first.push_back({kTestCaseLookUp,
                         {std::int64_t{report.test_case}, std::to_string(report.test_case), build,
                          suite}});
      }
      const std::vector<platform::DbResult> answers = db.Batch(first);
      const auto run_id = static_cast<std::int32_t>(AsInt(answers[1][0][0]));
      written.reg_id = static_cast<std::int32_t>(AsInt(answers[1][0][1]));
      if (report.detail && HasDetailTables()) WriteDetail(written.reg_id, run_id, *report.detail);
      if (!with_test_case) return;

      const platform::DbResult& found = answers[2];
      if (found.empty()) {
        // A test case to create: rare, so taken step by step.
        std::string test_type = kFunctionalTesting;
        std::int32_t key = FindOrCreateTestCase(report.test_case, script, Trim(report.log_text),
                                                report.build, report.suite, run_id, written.reg_id,
                                                word, agent, report.configuration, test_type);
        if (key < 1 && report.keep_unresolved_number) key = report.test_case;
        db.Batch({{kLink, {std::int64_t{key}, std::int64_t{written.reg_id}}}});
        return;
      }
      const std::int64_t key = AsInt(found[0]["TC_KEY"]);
      const std::int64_t link = key < 1 && report.keep_unresolved_number ? report.test_case : key;
      if (IsNull(found[0]["PLAN_ID"])) {
        db.Batch({{kLink, {link, std::int64_t{written.reg_id}}}});
        return;
      }
      std::int64_t version_row = AsInt(found[0]["VERSION_ROW"]);
      if (version_row == 0) version_row = key;
      db.Batch({{kTestCaseExecuted,
                 {AsInt(found[0]["PLAN_ID"]), key, AsInt(found[0]["TC_VERSION"]),
                  AsInt(found[0]["FOUND_ROW"]), std::int64_t{run_id}, report.build,
                  AsInt(found[0]["PLAN_ROW"]), std::int64_t{written.reg_id}, agent,
                  std::int64_t{report.configuration}, word, version_row, link}}});
    });
    return true;
  } catch (const AutomationError&) {
    written.reg_id = 0;
    // A conflict lost every time ends the report as it would step by step.
    if (db.ShouldRetry()) throw;
    return false;
  }
}

}  // namespace glimra::zelmor
