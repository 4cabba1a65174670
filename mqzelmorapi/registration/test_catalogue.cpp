// Test cases, their versions, plans and executions.
#include "core/text.h"
#include "registration/registration.h"

namespace glimra::zelmor {

using automation::AutomationError;
using platform::AsInt;
using platform::IsNull;

namespace {

// Written as USERNAME and MQ_LASTEDITBY of the rows the catalogue creates here.
constexpr const char* kAutoScript = "AUTO-SCRIPT";

// The single value of an aggregate query; 0 when it is NULL.
std::int32_t ValueOrZero(const platform::DbResult& rows) {
  // MAX over no matching rows yields one NULL row, which comes out as 0 here. For example, a test
  // case with no execution plan for the build has planned version 0.
  if (rows.empty() || IsNull(rows[0][0])) return 0;
  return static_cast<std::int32_t>(AsInt(rows[0][0]));
}

// The build as the execution plan stores it, and so as it is looked up there.
std::string PlannedBuild(const std::string& build) { return Upper(Trim(build)); }

// On the embedded engine, what the steps of a found test case read one by
// one, in one statement: the test case by key, else by reference (the first
// row either returns), the version executed (planned for the build, else the
// latest), the suite's plan, whether the found row is in it, and the rows of
// the executed version and of its plan for the build. Parameters: ?1 the
// number, ?2 the number as text, ?3 the build as planned, ?4 the suite trimmed.
constexpr const char* kSqliteTestCaseLookUp =
    "WITH tc AS (SELECT MQ_ID, ID FROM ("
    "SELECT * FROM (SELECT MQ_ID, ID FROM MQT_TESTCASES WHERE MQ_ID = ?1 LIMIT 1) UNION ALL "
    "SELECT * FROM (SELECT MQ_ID, ID FROM MQT_TESTCASES WHERE MQ_REFID = ?2 LIMIT 1)) LIMIT 1), "
    "versions AS (SELECT MQ_ID AS TC_KEY, ID AS FOUND_ROW, "
    "COALESCE((SELECT MAX(MQ_VERSION) FROM MQT_TESTCASES t WHERE t.MQ_ID = tc.MQ_ID), 0) AS LATEST, "
    "COALESCE((SELECT MAX(MQ_VERSION) FROM MQC_TESTCASE_EXECUTIONPLAN p WHERE p.MQ_ID = tc.MQ_ID "
    "AND p.MQ_BUILD = ?3 AND p.MQ_ACTIVE = 1), 0) AS PLANNED FROM tc), "
    "chosen AS (SELECT TC_KEY, FOUND_ROW, CASE WHEN PLANNED >= 1 THEN PLANNED ELSE LATEST END "
    "AS TC_VERSION, (SELECT id FROM MQC_TESTPLANS WHERE TESTPLAN_NAME = ?4 LIMIT 1) AS PLAN_ID "
    "FROM versions) "
    "SELECT TC_KEY, FOUND_ROW, TC_VERSION, PLAN_ID, "
    "EXISTS (SELECT 1 FROM mqc_testplans_mapped m WHERE m.TESTPLAN_ID = PLAN_ID AND "
    "m.TC_ID = FOUND_ROW) AS MAPPED, "
    "COALESCE((SELECT ID FROM MQT_TESTCASES t WHERE t.MQ_ID = TC_KEY AND t.MQ_VERSION = TC_VERSION "
    "LIMIT 1), 0) AS VERSION_ROW, "
    "COALESCE((SELECT ID FROM MQC_TESTCASE_EXECUTIONPLAN p WHERE p.MQ_ID = TC_KEY AND "
    "p.MQ_BUILD = ?3 AND p.MQ_ACTIVE = 1 AND p.MQ_VERSION = TC_VERSION LIMIT 1), 0) AS PLAN_ROW "
    "FROM chosen";

}  // namespace

// Resolves `number` to a test-case key: first as an MQ_ID, then as the text of an MQ_REFID, and
// otherwise by creating a new test case. A found case runs in the version planned for the build,
// else in its latest version. It is mapped to and executed in the plan named after the suite; when
// no such plan exists, nothing is written for it. Returns the key, or 0 when the transaction did
// not commit.
std::int32_t Registration::FindOrCreateTestCase(std::int32_t number, const std::string& script_name,
                                                const std::string& log_text,
                                                const std::string& build, const std::string& suite,
                                                std::int32_t run_id, std::int32_t reg_id,
                                                const std::string& result_word,
                                                const std::string& agent, std::int16_t config_id,
                                                std::string& test_type) {
  // Defaulted before the transaction, so the caller's variable changes even when nothing is
  // registered.
  if (test_type.empty()) test_type = kFunctionalTesting;
  std::int32_t result = 0;
  bool committed = InTransaction([&] {
    platform::DatabaseConnection& db = Db();
    std::int32_t key = number;
    std::int32_t version_row = 0;
    // These lambdas capture `key` by reference, so they read the key as resolved at the time of
    // the call, after a reference match has replaced `number` with the found MQ_ID.
    auto latest_version = [&] {
      return ValueOrZero(
          db.Query("SELECT MAX(MQ_VERSION) FROM MQT_TESTCASES WHERE MQ_ID = ?", {key}));
    };
    auto planned_version = [&] {
      return ValueOrZero(db.Query(
          "SELECT MAX(MQ_VERSION) FROM MQC_TESTCASE_EXECUTIONPLAN WHERE MQ_ID = ? AND "
          "MQ_BUILD = ? AND MQ_ACTIVE = 1",
          {key, PlannedBuild(build)}));
    };
    auto plan_of = [&](const std::string& name) {
      return db.Query("SELECT id FROM MQC_TESTPLANS WHERE TESTPLAN_NAME = ?", {name});
    };

    // A found test case read in one go where that is cheap; should that
    // statement fail, the steps read one by one and stop where they fail.
    if (db.engine() == "sqlite") {
      // An empty result with no columns; when the combined statement raises, it stays empty and
      // the steps below run instead.
      platform::DbResult known(std::vector<std::string>{});
      try {
        known = db.Query(kSqliteTestCaseLookUp,
                         {number, std::to_string(number), PlannedBuild(build), Trim(suite)});
      } catch (const AutomationError&) {
      }
      // With no test case by key or by reference the statement returns no row, so an unknown
      // number also falls through to the steps, which create it.
      if (!known.empty() && !IsNull(known[0]["TC_KEY"]) && !IsNull(known[0]["FOUND_ROW"])) {
        key = static_cast<std::int32_t>(AsInt(known[0]["TC_KEY"]));
        result = key;
        // No plan named after the suite: the key is returned with no mapping and no execution row,
        // as on the step path.
        if (IsNull(known[0]["PLAN_ID"])) return;
        const auto plan_id = static_cast<std::int32_t>(AsInt(known[0]["PLAN_ID"]));
        const auto version = static_cast<std::int32_t>(AsInt(known[0]["TC_VERSION"]));
        // The mapping is checked and made against FOUND_ROW, the row the key or reference matched,
        // not the row of the executed version.
        if (AsInt(known[0]["MAPPED"]) == 0) {
          InsertPlanMapping(plan_id, key, version,
                            static_cast<std::int32_t>(AsInt(known[0]["FOUND_ROW"])));
        }
        // The plan row and the version row already come from the statement, so the two look-ups of
        // AddExecutedTestCase are skipped.
        InsertExecutedTestCase(key, run_id, version, reg_id, result_word, build, agent, config_id,
                               plan_id, static_cast<std::int32_t>(AsInt(known[0]["PLAN_ROW"])),
                               static_cast<std::int32_t>(AsInt(known[0]["VERSION_ROW"])));
        return;
      }
    }

    // The number is tried as a key first, then as a reference.
    platform::DbResult found =
        db.Query("SELECT MQ_ID, ID FROM MQT_TESTCASES WHERE MQ_ID = ?", {number});
    if (found.empty()) {
      // AddTestCase writes references as the number's text, trimmed and upper-cased, which for a
      // number is the same text: 42 is stored and looked up as "42".
      found = db.Query("SELECT MQ_ID, ID FROM MQT_TESTCASES WHERE MQ_REFID = ?",
                       {std::to_string(number)});
      if (found.empty()) {
        // New test case: a fresh key, its version-1 row and build plan, an execution of version 1
        // with plan 0, then a mapping only when the suite's plan exists.
        key = NewTestCaseKey();
        result = key;
        version_row = AddTestCase(key, script_name, log_text, 1, Upper(Trim(std::to_string(number))),
                                  build, test_type);
        AddExecutedTestCase(key, run_id, 1, reg_id, result_word, build, agent, config_id, 0);
        platform::DbResult plan = plan_of(Trim(suite));
        if (!plan.empty()) {
          // The mapping points at the new MQT_TESTCASES row that AddTestCase returned.
          MapTestCaseToPlan(static_cast<std::int32_t>(AsInt(plan[0][0])), key, 1, version_row);
        }
        return;
      }
      // Found by reference: the key becomes that row's MQ_ID.
      key = static_cast<std::int32_t>(AsInt(found[0][0]));
    }
    // Not ordered: the first version row returned, which need not be the one executed.
    version_row = static_cast<std::int32_t>(AsInt(found[0][1]));
    result = key;
    const std::int32_t latest = latest_version();
    // Example: a plan row of version 3 for this build and versions up to 5 give planned 3 and
    // latest 5, so version 3 executes; without a plan row, planned is 0 and version 5 executes.
    const std::int32_t planned = planned_version();

    // A version planned for this build is the one executed; otherwise the latest.
    const std::int32_t version = planned >= 1 ? planned : latest;
    // Looked up by the trimmed suite name when a version is planned for the build, else by its
    // trimmed upper-case form.
    platform::DbResult plan = plan_of(planned >= 1 ? Trim(suite) : Upper(Trim(suite)));
    // No plan: the key is still returned, but no mapping or execution row is written.
    if (plan.empty()) return;
    const auto plan_id = static_cast<std::int32_t>(AsInt(plan[0][0]));
    MapTestCaseToPlan(plan_id, key, version, version_row);
    AddExecutedTestCase(key, run_id, version, reg_id, result_word, build, agent, config_id,
                        plan_id);
  });
  return committed ? result : 0;
}

// The key is the id that the insert of a new MQT_TESTCASE_ID row returns; 0 when that insert
// raises an AutomationError.
std::int32_t Registration::NewTestCaseKey() {
  return TrapErrors(
      [&] {
        return static_cast<std::int32_t>(Db().Insert(
            "MQT_TESTCASE_ID", {{"USERNAME", kAutoScript}, {"EVENTDATE", Today()}}));
      },
      [](const AutomationError&) -> std::int32_t { return 0; });
}

// Creates version 1 of a test case and plans that version for the build. Returns the id of the new
// MQT_TESTCASES row, the version row that callers map and execute against. test_type is taken by
// value, so defaulting it here leaves the caller's copy alone.
std::int32_t Registration::AddTestCase(std::int32_t key, const std::string& script_name,
                                       const std::string& log_text, std::int16_t active,
                                       const std::string& reference, const std::string& build,
                                       std::string test_type) {
  if (test_type.empty()) test_type = kFunctionalTesting;
  platform::DatabaseConnection& db = Db();
  // One instant for the created and the last-edited columns.
  const platform::DbDate today = Today();
  const platform::DbTimestamp now = NowLocal();
  const auto id = static_cast<std::int32_t>(db.Insert("MQT_TESTCASES",
                                                      {{"MQ_ID", key},
                                                       {"MQ_HEADLINE", Trim(script_name)},
                                                       {"MQ_NOTES", log_text},
                                                       {"MQ_ACTIVE", active},
                                                       {"MQ_VERSION", 1},
                                                       {"USERNAME", kAutoScript},
                                                       {"MQ_LASTEDITBY", kAutoScript},
                                                       {"MQ_CREATEDDATE", today},
                                                       {"MQ_CREATEDTIME", now},
                                                       {"MQ_LASTEDITDATE", today},
                                                       {"MQ_LASTEDITTIME", now},
                                                       {"MQ_REFID", reference},
                                                       {"MQ_TESTTYPE", Upper(Trim(test_type))}}));
  // With this row, the next result for the same build finds version 1 planned and looks its plan
  // up by the trimmed suite name.
  db.Insert("MQC_TESTCASE_EXECUTIONPLAN", {{"MQ_ID", key},
                                           {"MQ_BUILD", PlannedBuild(build)},
                                           {"MQ_VERSION", 1},
                                           {"MQ_ACTIVE", 1}});
  return id;
}

// Looks up the row of `version` and the active plan row for the build and version, each 0 when
// missing. It then writes the execution through InsertExecutedTestCase.
std::int32_t Registration::AddExecutedTestCase(std::int32_t key, std::int32_t run_id,
                                               std::int32_t version, std::int32_t reg_id,
                                               const std::string& result_word,
                                               const std::string& build, const std::string& agent,
                                               std::int16_t config_id, std::int32_t plan_id) {
  platform::DatabaseConnection& db = Db();
  const std::int32_t version_row = ValueOrZero(
      db.Query("SELECT ID FROM MQT_TESTCASES WHERE MQ_ID = ? AND MQ_VERSION = ?", {key, version}));
  const std::int32_t plan_row = ValueOrZero(
      db.Query("SELECT ID FROM MQC_TESTCASE_EXECUTIONPLAN WHERE MQ_ID = ? AND MQ_BUILD = ? AND "
               "MQ_ACTIVE = 1 AND MQ_VERSION = ?",
               {key, PlannedBuild(build), version}));
  return InsertExecutedTestCase(key, run_id, version, reg_id, result_word, build, agent, config_id,
                                plan_id, plan_row, version_row);
}

std::int32_t Registration::InsertExecutedTestCase(std::int32_t key, std::int32_t run_id,
                                                  std::int32_t version, std::int32_t reg_id,
                                                  const std::string& result_word,
                                                  const std::string& build, const std::string& agent,
                                                  std::int16_t config_id, std::int32_t plan_id,
                                                  std::int32_t plan_row, std::int32_t version_row) {
  // No row for the version: TCPID falls back to the key itself.
  if (version_row == 0) version_row = key;
  // MQ_BUILD takes the build as given, while the plan rows hold it trimmed and upper-cased;
  // MQ_EXEPLANID is 0 when the version is not planned for the build.
  return static_cast<std::int32_t>(Db().Insert("MQC_EXECUTED_TEST_CASES",
                                             {{"TESTCASEID", key},
                                              {"TESTRUNID", run_id},
                                              {"TESTCASEVER", version},
                                              {"MQ_BUILD", build},
                                              {"MQ_EXEPLANID", plan_row},
                                              {"REGID", reg_id},
                                              {"ENVIRONMENT", agent},
                                              {"CONFIGID", config_id},
                                              {"RESULT", result_word},
                                              {"MQ_PLANID", plan_id},
                                              {"TYPE", 1},
                                              {"TCPID", version_row}}));
}

// A plan holds each test-case row once. The existing mapping is looked up by plan and version_row
// (TC_ID), not by key and version, and the insert runs only when none is found.
void Registration::MapTestCaseToPlan(std::int32_t plan_id, std::int32_t key, std::int32_t version,
                                     std::int32_t version_row) {
  bool mapped = false;
  SkipOnError([&] {
    mapped = !Db().Query("SELECT TESTPLAN_ID FROM mqc_testplans_mapped WHERE TESTPLAN_ID = ? AND "
                         "TC_ID = ?",
                         {plan_id, version_row})
                  .empty();
  });
  if (!mapped) InsertPlanMapping(plan_id, key, version, version_row);
}

// Writes the mapping with no look-up; callers check first, through MapTestCaseToPlan or the MAPPED
// column of the combined statement.
void Registration::InsertPlanMapping(std::int32_t plan_id, std::int32_t key, std::int32_t version,
                                     std::int32_t version_row) {
  SkipOnError([&] {
    Db().Insert("mqc_testplans_mapped", {{"TESTPLAN_ID", plan_id},
                                         {"TC_PID", key},
                                         {"TC_VERSION", version},
                                         {"USERNAME", kAutoScript},
                                         {"TC_ID", version_row}});
  });
}

}  // namespace glimra::zelmor
