// The error manager end to end: real calls on an object, then the rows read
// back from the results database file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "tests/mqzelmorapi/registration/results_fixture.h"
#include "tests/support/helpers.h"
#include "tests/support/xvfb.h"

namespace glimra::testing {
namespace {

using automation::Variant;
using platform::AsInt;
using platform::AsText;

// Reports go through the public ErrorManager, and the resulting rows are read back through the
// fixture's own connection.
class ErrorManagerTest : public ResultsTest {
 protected:
  // By default there is no capture, no forced result and no test case, so only a non-zero number
  // writes a row.
  std::int16_t Report(zelmor::GlimraTest& o, Variant number, Variant description,
                      Variant capture = 0, Variant force = "", Variant test_case = "") {
    return o.registration().ErrorManager(number, description, capture, force, test_case);
  }
  void SetContext(zelmor::GlimraTest& o, Variant build, Variant suite, Variant script,
                  Variant environment, Variant config) {
    // Asserted here so that a context that fails to set cannot pass unnoticed as the defaults.
    ASSERT_EQ(o.config().InitialiseTest(build, suite, script, environment, config), "OK");
  }
  std::map<std::string, std::string> LastLog() {
    // The highest REGID is taken as the latest row. An empty map when nothing was written lets
    // callers compare fields without a size check.
    auto rows = Rows("SELECT * FROM SYS_REGLOG ORDER BY REGID DESC");
    return rows.empty() ? std::map<std::string, std::string>{} : AsMap(rows, 0);
  }
};

TEST_F(ErrorManagerTest, FailureWithEmptyContextTakesTheDefaults) {
  auto o = NewObjectWithDatabase();
  // A non-zero number is a failure and returns 1. Each empty context field falls back to an
  // upper-case placeholder, and the configuration id defaults to 1.
  EXPECT_EQ(Report(*o, 1004, "Object not found", 0, "", 12), 1);
  auto log = LastLog();
  EXPECT_EQ(log["RESULT"], "FAIL");
  EXPECT_EQ(log["APPBUILD"], "BUILD");
  EXPECT_EQ(log["RUNNUM"], "SUITE");
  EXPECT_EQ(log["ENV"], "ENVIRONMENT");
  EXPECT_EQ(log["CONFIGID"], "1");
  EXPECT_EQ(log["SCRIPTNAME"], "SCRIPT");
  EXPECT_EQ(log["LOG"], "1004 - Object not found");
  EXPECT_EQ(log["COMPNAME"], "PC7");
  EXPECT_EQ(log["USERNAME"], "ALICE");
  EXPECT_EQ(log["LOGDATE"], "2025-12-06");
  EXPECT_EQ(log["LOGTIME"], "2025-12-06 05:46:40");
  EXPECT_EQ(log["LOGTYPE"], "0");
  EXPECT_EQ(log["ACTIVE"], "1");
  EXPECT_EQ(log["EXT"], "");
  EXPECT_EQ(o->state().sComputerName, "PC7");

  // The build, the day's run, its plan and the script were created alongside.
  auto run = AsMap(Rows("SELECT * FROM MQC_SUITE"), 0);
  // The log row points at the suite row made for the run of the day, which carries the same result
  // and the test case number as given.
  EXPECT_EQ(log["RUNREGID"], run["TESTRUNID"]);
  EXPECT_EQ(run["TESTRUNNAME"], "SUITE");
  EXPECT_EQ(run["MQ_DATE"], "2025-12-06");
  EXPECT_EQ(run["RESULT"], "FAIL");
  EXPECT_EQ(run["AGENT"], "PC7");
  EXPECT_EQ(run["MQ_ID"], "12");
  EXPECT_EQ(Count("MQC_BUILD"), 1);
  EXPECT_EQ(Count("MQC_BUILD_DATES"), 1);
  EXPECT_EQ(AsText(Rows("SELECT USERNAME FROM MQC_TESTPLANS")[0][0]), "ALICE");
  EXPECT_EQ(AsText(Rows("SELECT TESTSCRIPTNAME FROM MQC_EXECUTED_TEST_SCRIPTS")[0][0]), "SCRIPT");

  // Test case 12 is neither a key nor a reference: it is created and the log points at its key.
  auto tc = AsMap(Rows("SELECT * FROM MQT_TESTCASES"), 0);
  EXPECT_EQ(tc["MQ_REFID"], "12");
  EXPECT_EQ(tc["MQ_TESTTYPE"], "FUNCTIONAL TESTING");
  EXPECT_EQ(tc["MQ_NOTES"], "1004 - Object not found");
  EXPECT_EQ(log["TESTCASE"], tc["MQ_ID"]);
}

TEST_F(ErrorManagerTest, ForcedPassAndNonEvents) {
  auto o = NewObjectWithDatabase();
  // Number 0 with no forced result, whether the force is empty or 0, is not an event: it returns 0
  // and writes nothing.
  EXPECT_EQ(Report(*o, 0, "fine", 0, ""), 0);
  EXPECT_EQ(Report(*o, 0, "fine", 0, 0), 0);
  EXPECT_EQ(Count("SYS_REGLOG"), 0);
  // A number that is not numeric returns -1 and writes nothing, even with a forced result.
  EXPECT_EQ(Report(*o, "abc", "bad number", 0, 1), -1);
  EXPECT_EQ(Count("SYS_REGLOG"), 0);

  // A forced pass with an empty context: the worker's own defaults only.
  EXPECT_EQ(Report(*o, 0, "fine", 0, 1, ""), 0);
  auto log = LastLog();
  EXPECT_EQ(log["RESULT"], "PASS");
  EXPECT_EQ(log["TESTCASE"], "0");
  EXPECT_EQ(log["APPBUILD"], "");
  EXPECT_EQ(log["ENV"], "");
  EXPECT_EQ(log["RUNNUM"], "");
  EXPECT_EQ(log["CONFIGID"], "1");
  EXPECT_EQ(log["SCRIPTNAME"], "SCRIPT");
  EXPECT_EQ(log["LOG"], "0 - fine");
  EXPECT_EQ(Count("MQT_TESTCASES"), 0);
}

TEST_F(ErrorManagerTest, ContextFromInitialiseTestIsUsed) {
  auto o = NewObjectWithDatabase();
  // Leading and trailing spaces are trimmed from every field. Build and environment are also
  // upper-cased, while suite and script keep their case, as the expectations below show.
  SetContext(*o, " build 1.0", "nightly ", " login.vbs ", "staging", "7");
  EXPECT_EQ(Report(*o, 5, "Invalid call", 0, "", 0), 1);
  auto log = LastLog();
  EXPECT_EQ(log["APPBUILD"], "BUILD 1.0");
  EXPECT_EQ(log["RUNNUM"], "nightly");
  EXPECT_EQ(log["SCRIPTNAME"], "login.vbs");
  EXPECT_EQ(log["ENV"], "STAGING");
  EXPECT_EQ(log["CONFIGID"], "7");
  EXPECT_EQ(AsText(Rows("SELECT MQ_BUILD FROM MQC_BUILD")[0][0]), "BUILD 1.0");
}

TEST_F(ErrorManagerTest, RunOfTheDayFoldsResultsUntilTheFirstFailure) {
  auto o = NewObjectWithDatabase();
  SetContext(*o, "b1", "nightly", "s.vbs", "env", "1");
  // The suite row takes PASS from the first result and FAIL from the failure. The later pass does
  // not overwrite it, so three log rows share one run with result FAIL.
  EXPECT_EQ(Report(*o, 0, "ok", 0, 1), 0);
  EXPECT_EQ(AsText(Rows("SELECT RESULT FROM MQC_SUITE")[0][0]), "PASS");
  EXPECT_EQ(Report(*o, 9, "broken"), 1);
  EXPECT_EQ(Report(*o, 0, "ok", 0, 1), 0);
  auto runs = Rows("SELECT RESULT, RESNUM FROM MQC_SUITE");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(AsText(runs[0][0]), "FAIL");
  EXPECT_EQ(AsInt(runs[0][1]), 0);
  EXPECT_EQ(Count("SYS_REGLOG"), 3);

  // The next day's first result opens a new run.
  platform.clock->now += std::chrono::hours(24);
  EXPECT_EQ(Report(*o, 0, "ok", 0, 1), 0);
  auto days = Rows("SELECT MQ_DATE, RESULT FROM MQC_SUITE ORDER BY TESTRUNID");
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(AsText(days[1][0]), "2025-12-07");
  EXPECT_EQ(AsText(days[1][1]), "PASS");
  EXPECT_EQ(Count("MQC_BUILD_DATES"), 2);
  EXPECT_EQ(Count("MQC_BUILD"), 1);
}

TEST_F(ErrorManagerTest, TestCaseNumbersResolveToKeys) {
  auto o = NewObjectWithDatabase();
  // Test case 5 carries the reference 77; the suite has a plan.
  Db().Insert("MQT_TESTCASES", {{"MQ_ID", 5}, {"MQ_VERSION", 1}, {"MQ_REFID", "77"}});
  Db().Insert("MQC_TESTPLANS", {{"TESTPLAN_NAME", "SUITE"}});
  EXPECT_EQ(Report(*o, 1, "x", 0, "", 77), 1);
  EXPECT_EQ(LastLog()["TESTCASE"], "5");
  auto exec = AsMap(Rows("SELECT * FROM MQC_EXECUTED_TEST_CASES"), 0);
  EXPECT_EQ(exec["TESTCASEID"], "5");
  EXPECT_EQ(exec["TESTCASEVER"], "1");
  EXPECT_EQ(exec["RESULT"], "FAIL");
  // The execution row's ENVIRONMENT holds the computer name, not the context's environment.
  EXPECT_EQ(exec["ENVIRONMENT"], "PC7");
  EXPECT_EQ(exec["REGID"], LastLog()["REGID"]);
  EXPECT_EQ(Count("mqc_testplans_mapped"), 1);

  // 88 is unknown: created once, then found by its reference; the second
  // result adds an execution but no second mapping.
  EXPECT_EQ(Report(*o, 1, "x", 0, "", 88), 1);
  std::string key = LastLog()["TESTCASE"];
  EXPECT_NE(key, "88");
  EXPECT_EQ(AsText(Rows("SELECT MQ_ID FROM MQT_TESTCASES WHERE MQ_REFID = '88'")[0][0]), key);
  EXPECT_EQ(Report(*o, 1, "x", 0, "", 88), 1);
  EXPECT_EQ(LastLog()["TESTCASE"], key);
  EXPECT_EQ(Count("MQT_TESTCASES"), 2);
  EXPECT_EQ(Count("MQT_TESTCASE_ID"), 1);
  EXPECT_EQ(Count("MQC_TESTCASE_EXECUTIONPLAN"), 1);
  EXPECT_EQ(Count("mqc_testplans_mapped"), 2);
  EXPECT_EQ(AsInt(Rows("SELECT COUNT(*) FROM MQC_EXECUTED_TEST_CASES WHERE TESTCASEID = ?",
                       {std::stoll(key)})[0][0]),
            2);
}

TEST_F(ErrorManagerTest, QuotesInNamesAreStoredAsGivenAndFoundAgain) {
  auto o = NewObjectWithDatabase();
  // Quotes and SQL text in names must be stored as given. Both reports find the same rows again,
  // so every catalogue table ends with one row.
  SetContext(*o, "O'Neil's build", "it's nightly", "don't.vbs'; DROP TABLE MQC_SUITE; --", "env",
             "1");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Report(*o, 1, "it's broken", 0, "", 3), 1);
  EXPECT_EQ(Count("MQC_BUILD"), 1);
  EXPECT_EQ(Count("MQC_SUITE"), 1);
  EXPECT_EQ(Count("MQC_TESTPLANS"), 1);
  EXPECT_EQ(Count("MQC_EXECUTED_TEST_SCRIPTS"), 1);
  EXPECT_EQ(Count("MQT_TESTCASES"), 1);
  auto log = LastLog();
  // Only the build is upper-cased; the apostrophes survive in every field.
  EXPECT_EQ(log["APPBUILD"], "O'NEIL'S BUILD");
  EXPECT_EQ(log["RUNNUM"], "it's nightly");
  EXPECT_EQ(log["SCRIPTNAME"], "don't.vbs'; DROP TABLE MQC_SUITE; --");
  EXPECT_EQ(log["LOG"], "1 - it's broken");
}

TEST_F(ErrorManagerTest, MissingDatabaseIsTriedOnceAndWritesNothing) {
  auto o = NewObject();
  // Without a database the first call tries to connect once and returns ERR#003. No capture is
  // attempted after that failure, so the sleeper stays empty.
  std::string status = o->registration().RegisterManagedResult(0, 1, "0", "1 - x", "", "", "", "",
                                                               "");
  EXPECT_EQ(status, "ERR#003");
  EXPECT_EQ(o->state().mDbKind, 1);
  EXPECT_TRUE(platform.sleeper->pauses.empty());  // no capture was attempted
  // ErrorManager still returns 1 for a failure number even though nothing could be written.
  EXPECT_EQ(Report(*o, 1004, "Object not found"), 1);

  // The file appears later, but this object does not connect again.
  NewObjectWithDatabase();
  // sDSNDBCon is now set, mDbKind is 1 and there is no connection, so the call returns ERR#001 at
  // once without connecting to the file that now exists.
  EXPECT_EQ(o->registration().RegisterManagedResult(0, 0, "0", "1 - x", "", "", "", "", ""),
            "ERR#001");
  EXPECT_EQ(Count("SYS_REGLOG"), 0);
  EXPECT_FALSE(o->state().mConnection);

  // Clearing sDSNDBCon lets the next report connect.
  o->state().sDSNDBCon.clear();
  // With sDSNDBCon empty the report connects again and its row arrives.
  EXPECT_EQ(Report(*o, 1004, "Object not found"), 1);
  EXPECT_EQ(Count("SYS_REGLOG"), 1);
}

TEST_F(ErrorManagerTest, RowThatCannotBeWrittenIsTriedThreeTimes) {
  auto o = NewObjectWithDatabase();
  Db().Execute("DROP TABLE SYS_REGLOG");
  // Writing is tried three times, with two 5000 ms pauses between the attempts, before ERR#004.
  EXPECT_EQ(o->registration().RegisterManagedResult(0, 0, "0", "1 - x", "", "", "", "", ""),
            "ERR#004");
  EXPECT_EQ(platform.sleeper->pauses, (std::vector<std::uint32_t>{5000, 5000}));
  // Each attempt found what the first one created.
  EXPECT_EQ(Count("MQC_SUITE"), 1);
  EXPECT_EQ(Count("MQC_BUILD_DATES"), 1);

  // A script that set sDSNDBCon itself has no connection: three attempts too.
  auto p = NewObject();
  // Here mDbKind is still 0, unlike the failed connect above, and this case gets the three
  // attempts and ERR#004 rather than ERR#001.
  p->state().sDSNDBCon = "sqlite:/nowhere";
  platform.sleeper->pauses.clear();
  EXPECT_EQ(p->registration().RegisterManagedResult(0, 0, "0", "1 - x", "", "", "", "", ""),
            "ERR#004");
  EXPECT_EQ(platform.sleeper->pauses.size(), 2u);
}

TEST_F(ErrorManagerTest, ScreenshotIsNamedAfterTheLogRow) {
  Xvfb xvfb(320, 200);
  auto o = NewObjectWithDatabase();
  ASSERT_TRUE(o->config().Write(ConfigFile(), "setting", "sRegScreenShotsDirectory",
                                profile / "shots"));
  std::filesystem::create_directory(profile / "shots");
  // Capture values 1, 2 and 5 take a picture; 0 and -1 take none. Each pass clears the pauses so
  // the first one recorded belongs to that report.
  for (Variant capture : {Variant(1), Variant(2), Variant(5), Variant(0), Variant(-1)}) {
    SCOPED_TRACE(capture.ToString());
    platform.sleeper->pauses.clear();
    EXPECT_EQ(Report(*o, 7, "shot", capture), 1);
    auto log = LastLog();
    const bool shot = capture.ToInt16() > 0;
    // LOGTYPE records whether a picture was taken, and the picture file is named after the row's
    // REGID.
    EXPECT_EQ(log["LOGTYPE"], shot ? "1" : "0");
    EXPECT_EQ(std::filesystem::exists(profile / ("shots/" + log["REGID"] + ".png")), shot);
    // 500 ms after the capture; the save takes its own pauses after that.
    ASSERT_EQ(platform.sleeper->pauses.empty(), !shot);
    if (shot) {
      EXPECT_EQ(platform.sleeper->pauses.front(), 500u);
    }
  }
}

TEST_F(ErrorManagerTest, FailedScreenshotSaveIsReportedAndTheRowKept) {
  Xvfb xvfb(320, 200);
  auto o = NewObjectWithDatabase();
  // The folder does not exist, so the picture cannot be saved.
  ASSERT_TRUE(o->config().Write(ConfigFile(), "setting", "sRegScreenShotsDirectory",
                                profile / "missing"));
  // ERR#002 reports that the save failed, while the row is still written with LOGTYPE 1.
  EXPECT_EQ(o->registration().RegisterManagedResult(0, 1, "0", "1 - x", "", "", "", "", ""),
            "ERR#002");
  EXPECT_EQ(LastLog()["LOGTYPE"], "1");
}

TEST_F(ErrorManagerTest, PictureTakesItsNameOnlyWithItsRowAndKilledSavesAreSwept) {
  Xvfb xvfb(320, 200);
  auto o = NewObjectWithDatabase();
  const std::string shots = ScreenshotFolder(*o);
  // Pictures kept aside by reports that were killed: one two minutes ago, one just now.
  const std::string stale = shots + "/.glimra-shot-Old123", fresh = shots + "/.glimra-shot-New123";
  WriteFile(stale, "png");
  WriteFile(fresh, "png");
  // Only the file dated two minutes back counts as stale and is removed by the next report; the
  // fresh one is kept.
  std::filesystem::last_write_time(
      stale, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2));

  EXPECT_EQ(Report(*o, 7, "shot", 1), 1);
  const std::string regid = LastLog()["REGID"];
  EXPECT_TRUE(std::filesystem::exists(shots + "/" + regid + ".png"));
  // sTempFilePath2Email is left pointing at the saved picture.
  EXPECT_EQ(o->state().sTempFilePath2Email, shots + "/" + regid + ".png");
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(fresh));

  // A report whose row cannot be written keeps no picture, named or aside.
  Db().Execute("DROP TABLE SYS_REGLOG");
  // With the log table gone the report fails with ERR#004. Its picture is neither renamed nor left
  // aside, so the folder keeps only the earlier picture and the fresh set-aside file.
  EXPECT_EQ(o->registration().RegisterManagedResult(0, 1, "0", "1 - x", "", "", "", "", ""),
            "ERR#004");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(shots)) {
    names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".glimra-shot-New123", regid + ".png"}));
}

TEST_F(ErrorManagerTest, ReportThatReachesNoDatabaseLeavesARecord) {
  auto o = NewObject();
  o->state().sDevMode = "0";
  auto record = [&](const std::string& file, const char* key) {
    return platform.Make().ini->Read(file, "RunTimeError", key);
  };
  const std::string context = Zelmor("glimra.ini");
  // The failed connect is recorded in the context file even outside developer mode, under
  // Glimra_errormanager, as the status, a colon and the report text.
  EXPECT_EQ(Report(*o, 1004, "Object not found"), 1);
  EXPECT_EQ(record(context, "LastUpdated"), "2025-12-06 05:46:40");
  EXPECT_EQ(record(context, "Glimra_errormanager"), "ERR#003 : 1004 - Object not found");

  // One line, and cut when long; a file named by sGlimraIniPath takes the record instead.
  o->state().sGlimraIniPath = profile / "trace.ini";
  // This object has already tried its connection, so the status is now ERR#001. Each of CR and LF
  // becomes a space, giving two spaces between the lines.
  EXPECT_EQ(Report(*o, 7, "first line\r\nsecond line"), 1);
  EXPECT_EQ(record(profile / "trace.ini", "Glimra_errormanager"),
            "ERR#001 : 7 - first line  second line");
  // The cut falls inside the two bytes of the "é", which goes whole.
  const std::string kept(4096 - std::string_view("...[cut]").size() -
                             std::string_view("ERR#001 : 0 - ").size() - 1,
                         'x');
  // A forced pass that reaches no database returns 0 and still leaves a record.
  EXPECT_EQ(Report(*o, 0, kept + "\xc3\xa9" + std::string(100, 'y'), 0, 1), 0);
  EXPECT_EQ(record(profile / "trace.ini", "Glimra_errormanager"),
            "ERR#001 : 0 - " + kept + "...[cut]");

  // The connection's own record, in developer mode, also goes where it can be found.
  auto dev = NewObject();
  dev->state().sDevMode = "1";
  // Moving the clock by an hour shows that the dev object's record freshly stamped the context
  // file.
  platform.clock->now += std::chrono::hours(1);
  EXPECT_EQ(Report(*dev, 1, "x"), 1);
  EXPECT_EQ(record(context, "LastUpdated"), "2025-12-06 06:46:40");
  // In developer mode the failed connect also writes its own entry to the context file, next to
  // the error manager's ERR#003.
  EXPECT_EQ(record(context, "Glimra_dbconnect").rfind(ConnectionString() + " : ", 0), 0u);
  EXPECT_EQ(record(context, "Glimra_errormanager"), "ERR#003 : 1 - x");
}

}  // namespace
}  // namespace glimra::testing
