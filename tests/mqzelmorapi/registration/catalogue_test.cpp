// The registration log writer, suite runs and the test catalogue, called the
// way the file-checking methods call them, with the rows read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/mqzelmorapi/registration/results_fixture.h"
#include "tests/support/helpers.h"

namespace glimra::testing {
namespace {

using automation::Variant;
using platform::AsInt;
using platform::AsText;

// Every test adds rows through the registration calls and reads the results back with Rows, Count
// and AsMap.
class CatalogueTest : public ResultsTest {
 protected:
  // The defaults are a PASS code, log type 0 and an empty extension. Register passes each field as
  // an lvalue, so values written back, such as the extension, show in the Call.
  struct Call {
    std::int16_t code = 1;
    std::string script = "check.xml", log = "compared", build = "B1", env = "env",
                suite = "nightly";
    std::int16_t config = 1;
    std::int32_t test_case = 0;
    std::string first, second;
    std::int16_t log_type = 0;
    Variant extension = "";
  };
  std::string Register(zelmor::GlimraTest& o, Call& c) {
    return o.registration().RegisterTestResult(c.code, c.script, c.log, c.build, c.env, c.suite,
                                               c.config, c.test_case, c.first, c.second,
                                               c.log_type, c.extension);
  }
  // The newest log row, as column name to text.
  std::map<std::string, std::string> LastLog() {
    return AsMap(Rows("SELECT * FROM SYS_REGLOG ORDER BY REGID DESC"), 0);
  }
};

TEST_F(CatalogueTest, ResultWordsAndTheRunsFolding) {
  auto o = NewObjectWithDatabase();
  struct Step {
    std::int16_t code;
    const char* word;
    const char* run_result;
    int run_resnum;
  };
  // A run follows each result until the first failure, then stays failed.
  const Step steps[] = {{1, "PASS", "PASS", 1}, {2, "N/A", "N/A", 2}, {-1, "N/A", "N/A", -1},
                        {0, "FAIL", "FAIL", 0}, {1, "PASS", "FAIL", 0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.code);
    Call c;
    c.code = s.code;
    EXPECT_EQ(Register(*o, c), "OK");
    EXPECT_EQ(LastLog()["RESULT"], s.word);
    auto run = Rows("SELECT RESULT, RESNUM FROM MQC_SUITE");
    ASSERT_EQ(run.size(), 1u);
    EXPECT_EQ(AsText(run[0][0]), s.run_result);
    EXPECT_EQ(AsInt(run[0][1]), s.run_resnum);
  }
}

TEST_F(CatalogueTest, ExtensionIsDerivedFromTheFirstFileOnlyWhenNotGiven) {
  auto o = NewObjectWithDatabase();
  struct Case {
    std::string first;
    std::string given;
    std::string ext;       // EXT written
    std::string variable;  // the caller's variable afterwards
  };
  // An empty extension is taken from the first file's suffix, upper-cased, and written back to the
  // caller. A given one is kept. A dot in a folder name, as in "/data.v2/README", yields no
  // extension.
  const Case cases[] = {{"/data/order.xsd", "", "XSD", "XSD"},
                        {"/data/order.xsd", "XML", "XML", "XML"},
                        {"", "", "", ""},
                        {"/data.v2/README", "", "", ""}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.first + "|" + k.given);
    Call c;
    c.first = k.first;
    c.extension = k.given;
    EXPECT_EQ(Register(*o, c), "OK");
    EXPECT_EQ(LastLog()["EXT"], k.ext);
    EXPECT_EQ(c.extension.ToString(), k.variable);
  }
  // The last case's empty extension is stored as NULL, which LastLog reads back as "".
  EXPECT_TRUE(platform::IsNull(Rows("SELECT EXT FROM SYS_REGLOG ORDER BY REGID DESC")[0][0]));
}

TEST_F(CatalogueTest, ComparedFilesAreCopiedBesideTheLogForLogTypeTwo) {
  auto o = NewObjectWithDatabase();
  std::string folder = profile / "bend";
  std::filesystem::create_directory(folder);
  ASSERT_TRUE(o->config().Write(ConfigFile(), "setting", "sRegScreenShotsDirectory", folder));
  WriteFile(profile / "base.xml", "<a/>");
  WriteFile(profile / "now.xml", "<b/>");
  for (int type = 0; type <= 2; ++type) {
    Call c;
    c.first = profile / "base.xml";
    c.second = profile / "now.xml";
    c.log_type = static_cast<std::int16_t>(type);
    EXPECT_EQ(Register(*o, c), "OK");
  }
  std::string reg = LastLog()["REGID"];
  EXPECT_EQ(ReadFile(folder + "/" + reg + "_B.log"), "<a/>");
  EXPECT_EQ(ReadFile(folder + "/" + reg + "_V.log"), "<b/>");
  // Three calls with log types 0, 1 and 2 leave just the two copies, so only type 2 copies. _B
  // holds the first file and _V the second, each prefixed with the REGID.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            2);

  // With the connection closed the copies carry the REGID 0.
  auto p = NewObject();
  // A connection string and a kind are set but nothing is opened, so registering answers ERR#001
  // and still copies the files, with 0 in place of a REGID.
  p->state().sDSNDBCon = "x";
  p->state().mDbKind = 1;
  Call c;
  c.first = profile / "base.xml";
  c.second = profile / "now.xml";
  c.log_type = 2;
  EXPECT_EQ(Register(*p, c), "ERR#001");
  EXPECT_EQ(ReadFile(folder + "/0_V.log"), "<b/>");
}

// The error manager and the XML checks share one writer of a result's rows:
// the same result through either leaves the same row, apart from its REGID,
// and the same build, run and test case.
TEST_F(CatalogueTest, ErrorManagerAndChecksWriteTheSameRowsForTheSameResult) {
  auto o = NewObjectWithDatabase();
  // This call takes the test case and configuration as text ("12", "3"); the ResultReport below
  // carries them as numbers.
  ASSERT_EQ(o->registration().RegisterManagedResult(0, 0, "12", "1 - x", "s.xml", "B1", "env",
                                                    "nightly", "3"),
            "OK");
  zelmor::ResultReport report;
  report.result = 0;
  report.test_case = 12;
  report.log_text = "1 - x";
  report.script = "s.xml";
  report.build = "B1";
  report.environment = "env";
  report.suite = "nightly";
  report.configuration = 3;
  ASSERT_EQ(o->registration().RegisterTestResult(report), "OK");

  auto rows = Rows("SELECT * FROM SYS_REGLOG ORDER BY REGID");
  ASSERT_EQ(rows.size(), 2u);
  auto managed = AsMap(rows, 0);
  auto checked = AsMap(rows, 1);
  EXPECT_NE(managed["REGID"], checked["REGID"]);
  managed.erase("REGID");
  checked.erase("REGID");
  // Only REGID tells the two rows apart.
  EXPECT_EQ(managed, checked);
  EXPECT_EQ(managed["CONFIGID"], "3");
  // The row points at a catalogue test case rather than 0, and both results share one run and one
  // test case.
  EXPECT_NE(managed["TESTCASE"], "0");
  EXPECT_EQ(Count("MQC_SUITE"), 1);
  EXPECT_EQ(Count("MQT_TESTCASES"), 1);
}

TEST_F(CatalogueTest, FailedConnectionThenClosedConnection) {
  auto o = NewObject();
  Call c;
  c.test_case = 4;
  // Without a database the first call fails to connect (ERR#003). The same object then answers
  // ERR#001, as for a closed connection.
  EXPECT_EQ(Register(*o, c), "ERR#003");
  EXPECT_EQ(Register(*o, c), "ERR#001");
  // Without any connection object (a script set sDSNDBCon first) the state cannot be read.
  auto p = NewObject();
  // Setting sDSNDBCon directly leaves no connection object behind, so the answer carries the
  // runtime's object-not-set message.
  p->state().sDSNDBCon = "sqlite:/elsewhere.db";
  EXPECT_NE(Register(*p, c).find("Object variable or With block variable not set"),
            std::string::npos);
}

TEST_F(CatalogueTest, RunPerTestCaseWhenTheModeAsksForIt) {
  auto o = NewObjectWithDatabase();
  std::string ini = profile / "glimra-settings.ini";
  // sNewIterationByTestCase is read from this file, not from the profile's config.
  o->state().sGlimraIniPath = ini;
  for (const char* mode : {"0", "1"}) {
    SCOPED_TRACE(mode);
    // Runs are cleared so that each mode counts only its own.
    Db().Execute("DELETE FROM MQC_SUITE");
    ASSERT_TRUE(o->config().Write(ini, "setting", "sNewIterationByTestCase", mode));
    for (std::int32_t tc : {12, 13, 12}) {
      Call c;
      c.test_case = tc;
      EXPECT_EQ(Register(*o, c), "OK");
    }
    auto runs = Rows("SELECT MQ_ID FROM MQC_SUITE ORDER BY TESTRUNID");
    // In mode 1 the results for 12, 13 and 12 leave two runs, the first for test case 12; in mode
    // 0 they share one.
    ASSERT_EQ(runs.size(), std::string(mode) == "1" ? 2u : 1u);
    EXPECT_EQ(AsInt(runs[0][0]), 12);
  }
}

TEST_F(CatalogueTest, NamesWithBlanksAroundThemAreFoundAsTheyAreStored) {
  auto o = NewObjectWithDatabase();
  for (int i = 0; i < 2; ++i) {
    Call c;
    c.build = " B1 ";
    c.suite = " nightly ";
    c.script = " check.xml ";
    c.test_case = 77;
    EXPECT_EQ(Register(*o, c), "OK");
  }
  // Stored trimmed and looked up the same way: one row each.
  EXPECT_EQ(AsText(Rows("SELECT MQ_BUILD FROM MQC_BUILD")[0][0]), "B1");
  // Build, suite and script names are trimmed before they are stored and before they are looked
  // up, so the second call finds the first call's rows.
  EXPECT_EQ(Count("MQC_BUILD"), 1);
  EXPECT_EQ(Count("MQC_BUILD_DATES"), 1);
  EXPECT_EQ(AsText(Rows("SELECT TESTRUNNAME FROM MQC_SUITE")[0][0]), "nightly");
  EXPECT_EQ(Count("MQC_SUITE"), 1);
  EXPECT_EQ(Count("MQC_TESTPLANS"), 1);
  const std::int32_t run = static_cast<std::int32_t>(AsInt(Rows("SELECT TESTRUNID FROM MQC_SUITE")[0][0]));
  o->registration().AddExecutedTestScript(run, " check.xml ", 1);
  EXPECT_EQ(AsText(Rows("SELECT TESTSCRIPTNAME FROM MQC_EXECUTED_TEST_SCRIPTS")[0][0]), "check.xml");
  EXPECT_EQ(Count("MQC_EXECUTED_TEST_SCRIPTS"), 1);
  // The test case's plan for the build is found by both results.
  auto plan = Rows("SELECT ID, MQ_BUILD FROM MQC_TESTCASE_EXECUTIONPLAN");
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(AsText(plan[0][1]), "B1");
  auto exec = Rows("SELECT MQ_EXEPLANID, MQ_BUILD FROM MQC_EXECUTED_TEST_CASES ORDER BY ID");
  ASSERT_EQ(exec.size(), 2u);
  for (std::size_t i = 0; i < exec.size(); ++i) {
    EXPECT_EQ(AsInt(exec[i][0]), AsInt(plan[0][0]));
    // Only the executed-test-case rows keep the build exactly as the caller passed it.
    EXPECT_EQ(AsText(exec[i][1]), " B1 ");  // as the caller passed it
  }
  // A lower-case build finds the upper-case row.
  Call lower;
  lower.build = "b1";
  // Build lookup ignores case, so "b1" adds no build row.
  EXPECT_EQ(Register(*o, lower), "OK");
  EXPECT_EQ(Count("MQC_BUILD"), 1);
}

TEST_F(CatalogueTest, PlannedVersionForTheBuildElseTheLatest) {
  auto o = NewObjectWithDatabase();
  for (int v = 1; v <= 3; ++v) {
    Db().Insert("MQT_TESTCASES", {{"MQ_ID", 40}, {"MQ_VERSION", v}});
  }
  Db().Insert("MQC_TESTCASE_EXECUTIONPLAN",
              {{"MQ_ID", 40}, {"MQ_BUILD", "BB"}, {"MQ_VERSION", 2}, {"MQ_ACTIVE", 1}});
  Call c;
  c.test_case = 40;
  c.build = "bb";
  // "bb" matches the plan for "BB", so the planned version 2 and plan id 1 are used. "other" has
  // no plan and takes the latest version, 3, with plan 0.
  EXPECT_EQ(Register(*o, c), "OK");
  c.build = "other";
  EXPECT_EQ(Register(*o, c), "OK");
  auto exec = Rows("SELECT TESTCASEVER, MQ_EXEPLANID, TCPID, MQ_BUILD FROM "
                   "MQC_EXECUTED_TEST_CASES ORDER BY ID");
  ASSERT_EQ(exec.size(), 2u);
  EXPECT_EQ(AsInt(exec[0][0]), 2);
  EXPECT_EQ(AsInt(exec[0][1]), 1);
  EXPECT_EQ(AsText(exec[0][3]), "bb");  // as the caller passed it
  EXPECT_EQ(AsInt(exec[1][0]), 3);
  EXPECT_EQ(AsInt(exec[1][1]), 0);
  auto mapped = Rows("SELECT TC_VERSION FROM mqc_testplans_mapped ORDER BY ID");
  // Only the planned result is mapped, so the single mapping carries version 2.
  ASSERT_EQ(mapped.size(), 1u);  // both results map the same first version row
  EXPECT_EQ(AsInt(mapped[0][0]), 2);
  EXPECT_EQ(LastLog()["TESTCASE"], "40");
}

TEST_F(CatalogueTest, FoundTestCaseWithoutAPlanIsNeitherMappedNorExecuted) {
  auto o = NewObjectWithDatabase();
  Db().Insert("MQT_TESTCASES", {{"MQ_ID", 9}, {"MQ_VERSION", 1}});
  std::string type;
  // FindOrCreateTestCase is called directly here, so the connection must be opened first.
  EXPECT_EQ(o->registration().ConnectResultsDatabase(), "OK");
  EXPECT_EQ(o->registration().FindOrCreateTestCase(9, "s", "l", "B", "no plan", 1, 1, "PASS",
                                                   "PC7", 1, type),
            9);
  EXPECT_EQ(type, "FUNCTIONAL TESTING");
  EXPECT_EQ(Count("MQC_EXECUTED_TEST_CASES"), 0);
  EXPECT_EQ(Count("mqc_testplans_mapped"), 0);
  // A new one still records its execution, with plan 0.
  std::int32_t key = o->registration().FindOrCreateTestCase(500, " s ", " l ", " B ", "no plan",
                                                            1, 1, "PASS", "PC7", 1, type);
  EXPECT_GT(key, 0);
  auto tc = AsMap(Rows("SELECT * FROM MQT_TESTCASES WHERE MQ_ID = ?", {key}), 0);
  // Headline and build are trimmed, notes are kept as given, and creation and edit times are equal
  // on a new row.
  EXPECT_EQ(tc["MQ_HEADLINE"], "s");
  EXPECT_EQ(tc["MQ_NOTES"], " l ");
  EXPECT_EQ(tc["MQ_CREATEDTIME"], tc["MQ_LASTEDITTIME"]);
  EXPECT_EQ(AsText(Rows("SELECT MQ_BUILD FROM MQC_TESTCASE_EXECUTIONPLAN")[0][0]), "B");
  EXPECT_EQ(AsInt(Rows("SELECT MQ_PLANID FROM MQC_EXECUTED_TEST_CASES")[0][0]), 0);
}

TEST_F(CatalogueTest, ThresholdCheckReadsTheTransactionRecord) {
  auto o = NewObjectWithDatabase();
  std::string file = profile / "shot.png";
  WriteFile(file, "png");
  std::int32_t id = 10;
  // No connection yet: nothing can be said, and the file stays.
  EXPECT_EQ(o->registration().CheckThreshold(id, file), 1);
  EXPECT_TRUE(std::filesystem::exists(file));

  ASSERT_EQ(o->registration().ConnectResultsDatabase(), "OK");
  Db().Insert("MQP_LOG", {{"ID", 1}, {"STATUS", 1}, {"RESULT", "FAIL"}});
  Db().Insert("MQP_LOG", {{"ID", 2}, {"STATUS", 2}, {"RESULT", " fail "}});
  Db().Insert("MQP_LOG", {{"ID", 3}, {"STATUS", 2}, {"RESULT", "PASS"}});
  // A status of 2 with a FAIL result (trimmed, any case) gives 1, a status of 2 with PASS gives 0,
  // and any other status gives 2. The file survives all three.
  for (auto [record, expected] : {std::pair{1, 2}, {2, 1}, {3, 0}}) {
    std::int32_t r = record;
    EXPECT_EQ(o->registration().CheckThreshold(r, file), expected) << record;
  }
  EXPECT_TRUE(std::filesystem::exists(file));
  // An id with no log record answers 0 and deletes the file; a file already gone still answers 0.
  EXPECT_EQ(o->registration().CheckThreshold(id, file), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(o->registration().CheckThreshold(id, file), 0);  // a missing file is no error
}

TEST_F(CatalogueTest, ThresholdCheckNeverRaisesAndForcesNoReadOnlyFile) {
  auto o = NewObjectWithDatabase();
  ASSERT_EQ(o->registration().ConnectResultsDatabase(), "OK");
  // No record: a read-only file is not forced, and the answer is still 0.
  std::string file = profile / "kept.png";
  WriteFile(file, "png");
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  std::int32_t id = 10;
  // The read-only file is left in place rather than forced, and the answer stays 0.
  EXPECT_EQ(o->registration().CheckThreshold(id, file), 0);
  EXPECT_TRUE(std::filesystem::exists(file));

  // SQLite keeps text in a number column (PostgreSQL refuses it): a status
  // that reads as a number counts as one, any other is not 2.
  if (!Pg()) {
    struct Case {
      const char* status;
      const char* result;
      std::int16_t expected;
    };
    const Case cases[] = {{"abc", "FAIL", 2}, {"", "FAIL", 2}, {"2x", "FAIL", 2},
                          {"2", "fail", 1}, {" 2 ", "PASS", 0}, {"2.0", "FAIL", 1}};
    std::int32_t record = 100;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.status);
      Db().Execute("INSERT INTO MQP_LOG (ID, STATUS, RESULT) VALUES (?, ?, ?)",
                   {++record, std::string(c.status), std::string(c.result)});
      std::int32_t r = record;
      EXPECT_EQ(o->registration().CheckThreshold(r, file), c.expected);
    }
  }
}

}  // namespace
}  // namespace glimra::testing
