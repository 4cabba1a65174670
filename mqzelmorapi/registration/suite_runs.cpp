// Builds, suite runs and the scripts executed in them.
#include "core/text.h"
#include "registration/registration.h"

namespace glimra::zelmor {

using platform::AsInt;
using platform::IsNull;

// Registers the build once per day in MQC_BUILD_DATES (one row per APPBUILD and LOGDATE) and once
// ever in MQC_BUILD. Each table gets a look-up, then an insert only when the look-up found
// nothing. Both tables hold the same trimmed upper-case name, so " rc1 " and "RC1" share their
// rows.
void Registration::EnsureBuild(const std::string& build) {
  // Looked up as it is stored, trimmed and in upper case: a name with blanks
  // around it finds its row again instead of adding one per result.
  const std::string name = Upper(Trim(build));
  // Reports nothing: a result whose build row could not be made is still registered.
  (void)InTransaction([&] {
    platform::DatabaseConnection& db = Db();
    // Starts false and only a returned row sets it, so the insert below is reached whenever the
    // look-up did not find the build for today.
    bool dated = false;
    SkipOnError([&] {
      dated = !db.Query("SELECT ID FROM MQC_BUILD_DATES WHERE APPBUILD = ? AND LOGDATE = ?",
                        {name, Today()})
                   .empty();
    });
    if (!dated) {
      SkipOnError([&] {
        db.Insert("MQC_BUILD_DATES", {{"APPBUILD", name}, {"LOGDATE", Today()}, {"ACTIVE", 1}});
      });
    }
    bool known = false;
    SkipOnError([&] {
      known = !db.Query("SELECT MQ_BUILD FROM MQC_BUILD WHERE MQ_BUILD = ?", {name}).empty();
    });
    if (!known) {
      SkipOnError([&] { db.Insert("MQC_BUILD", {{"MQ_BUILD", name}, {"MQ_ACTIVE", 1}}); });
    }
  });
}

// Returns the TESTRUNID of today's suite run for this configuration, trimmed suite name,
// upper-case trimmed build and run type, creating the run when there is none. With the setting
// sNewIterationByTestCase equal to "1" the test-case number is part of that key too, so each test
// case gets its own run. It also makes sure a test plan named after the suite exists. Returns 0
// when the transaction did not commit.
std::int32_t Registration::FindOrCreateSuiteRun(const std::string& build, const std::string& suite,
                                                std::int16_t run_type, std::int16_t config_id,
                                                std::int16_t result_code,
                                                std::int32_t test_case) {
  std::int32_t run_id = 0;
  bool committed = InTransaction([&] {
    const bool per_test_case =
        config_.Read(state_.sGlimraIniPath, "setting", "sNewIterationByTestCase") == "1";
    // Set before the insert below, which writes it as both AGENT and USERNAME; it stays changed
    // for the caller afterwards.
    state_.sComputerName = state_.mAgentName;
    const std::string user = UserName();
    const std::string run_build = Upper(Trim(build));
    const std::string run_name = Trim(suite);
    const std::string word = ResultWord(result_code);
    platform::DatabaseConnection& db = Db();

    // The run is looked up by its name as stored, trimmed.
    platform::DbResult runs =
        per_test_case
            ? db.Query("SELECT TESTRUNID, RESULT, RESNUM FROM MQC_SUITE WHERE MQ_ID = ? AND "
                       "CONFIGID = ? AND TESTRUNNAME = ? AND MQ_BUILD = ? AND TYPE = ? AND "
                       "MQ_DATE = ? ORDER BY TESTRUNID DESC",
                       {test_case, config_id, run_name, run_build, run_type, Today()})
            : db.Query("SELECT TESTRUNID, RESULT, RESNUM FROM MQC_SUITE WHERE CONFIGID = ? AND "
                       "TESTRUNNAME = ? AND MQ_BUILD = ? AND TYPE = ? AND MQ_DATE = ? "
                       "ORDER BY TESTRUNID DESC",
                       {config_id, run_name, run_build, run_type, Today()});
    // With several matching runs the newest one, the first in the descending TESTRUNID order,
    // takes the result.
    if (!runs.empty()) {
      // Once a run has failed it stays failed; until then the latest result is the run's.
      const platform::DbValue& resnum = runs[0]["RESNUM"];
      const std::int64_t id = AsInt(runs[0][0]);
      // A NULL RESNUM reads as 2, so it counts as not failed and is overwritten. Example: RESNUM 1
      // and result 0 make the run FAIL/0; a later result 1 then finds RESNUM 0 and leaves the run
      // FAIL.
      if ((IsNull(resnum) ? 2 : AsInt(resnum)) != 0) {
        db.Execute("UPDATE MQC_SUITE SET RESULT = ?, RESNUM = ? WHERE TESTRUNID = ?",
                   {word, result_code, id});
      }
      run_id = static_cast<std::int32_t>(id);
    } else {
      // A new run starts with this result and test-case number, version 1 and USERID 0.
      run_id = static_cast<std::int32_t>(db.Insert(
          "MQC_SUITE", {{"TESTRUNNAME", run_name},
                        {"MQ_BUILD", run_build},
                        {"MQ_DATE", Today()},
                        {"MQ_ACTIVE", 1},
                        {"TYPE", run_type},
                        {"CONFIGID", config_id},
                        {"USERID", 0},
                        {"AGENT", state_.sComputerName},
                        {"USERNAME", state_.sComputerName},
                        {"RESULT", word},
                        {"RESNUM", result_code},
                        {"MQ_ID", test_case},
                        {"MQ_ID_VER", 1}}));
    }

    // The plan is looked up by the trimmed suite name without upper-casing and created on first
    // sight, stamped with today's date and the user.
    if (db.Query("SELECT id FROM MQC_TESTPLANS WHERE TESTPLAN_NAME = ?", {run_name}).empty()) {
      db.Insert("MQC_TESTPLANS", {{"TESTPLAN_NAME", run_name},
                                  {"DESCRIPTION", "Created by AUTO-SCRIPT"},
                                  {"MQ_ACTIVE", 1},
                                  {"MQ_DATE", Today()},
                                  {"USERNAME", user},
                                  {"UPDATEDBY", user},
                                  {"MQ_UPDATEDDATE", Today()}});
    }
  });
  // run_id may already hold a value from a body that failed later; only a committed transaction
  // returns it.
  return committed ? run_id : 0;
}

// Lists the script once per run under its trimmed name; a look-up that finds the pair already
// listed skips the insert.
void Registration::AddExecutedTestScript(std::int32_t run_id, const std::string& script_name,
                                         std::int16_t type) {
  const std::string name = Trim(script_name);  // looked up as it is stored
  // Reports nothing: the result's row stands without its script's.
  (void)InTransaction([&] {
    platform::DatabaseConnection& db = Db();
    bool listed = false;
    SkipOnError([&] {
      listed = !db.Query("SELECT TESTSCRIPTNAME FROM MQC_EXECUTED_TEST_SCRIPTS WHERE "
                         "TESTRUNID = ? AND TESTSCRIPTNAME = ?",
                         {run_id, name})
                    .empty();
    });
    if (!listed) {
      SkipOnError([&] {
        db.Insert("MQC_EXECUTED_TEST_SCRIPTS", {{"TESTRUNID", run_id},
                                                {"TESTSCRIPTNAME", name},
                                                {"TYPE", type},
                                                {"MQ_ACTIVE", 1}});
      });
    }
  });
}

}  // namespace glimra::zelmor
