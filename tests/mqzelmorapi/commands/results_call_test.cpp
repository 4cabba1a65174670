// The results entry of test-framework plugins, against a real results
// database: rows with their detail, the invocation they came from, pictures
// placed under their row, and the refusals a plugin must be able to tell apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "capture/png_file.h"
#include "commands/command_line.h"
#include "tests/mqzelmorapi/registration/results_fixture.h"

namespace glimra::testing {
namespace {

using nlohmann::json;

// Fixture over ResultsTest that drives ResultsCall with JSON requests. ResultsTest supplies the
// database, the connection string, the profile folder and the row helpers used below.
class ResultsCallTest : public ResultsTest {
 protected:
  // Sends the request as text to ResultsCall with a freshly made platform and parses its text
  // reply, so a reply that is not JSON makes the test throw instead of compare.
  json Call(json request) {
    return json::parse(zelmor::commands::ResultsCall(platform.Make(), request.dump()));
  }
  // Every call carries the same invocation tool and host and the same context, with environment
  // "qa" and configuration "2". Only the results array and the invocation id vary, so rows from
  // different calls differ by the id alone.
  json Record(json results, const std::string& invocation = "inv-1") {
    return Call({{"op", "record"},
                 {"connection", ConnectionString()},
                 {"invocation", {{"id", invocation}, {"tool", "pytest 7.2.1"}, {"host", "pc7"}}},
                 {"context", {{"build", "1.4"}, {"suite", "nightly"}, {"environment", "qa"},
                              {"configuration", "2"}}},
                 {"results", std::move(results)}});
  }
  // A PNG of `width` x 2 pixels, uniform or with one white pixel.
  std::string Png(const std::string& name, bool uniform) {
    // Four by two pixels at three bytes each gives 4 * 2 * 3 = 24 bytes, all zero, so the uniform
    // picture is entirely black.
    platform::Picture picture{4, 2, std::vector<std::uint8_t>(4 * 2 * 3, 0)};
    // Setting the three bytes of the first pixel to 255 makes one white pixel, which is enough for
    // the picture not to be uniform.
    if (!uniform) picture.rgb[0] = picture.rgb[1] = picture.rgb[2] = 255;
    // The file is written inside the test's own profile folder; a record that attaches it is
    // expected to move it from there.
    const std::string path = profile / name;
    auto fs = platform.Make().file_system;
    zelmor::WritePngFile(*fs, path, picture);
    return path;
  }
};

// One record of three results, passed, failed and skipped, is checked against the register rows,
// their detail rows, the invocation row and the attached picture.
TEST_F(ResultsCallTest, RecordsEachResultWithItsDetailInvocationAndPicture) {
  auto object = NewObjectWithDatabase();
  const std::string shots = ScreenshotFolder(*object);
  const std::string picture = Png("attached.png", false);
  // The 20000 filler bytes push the traceback past its stored bound, and the failure line sits at
  // its very end, so the test can see which end survives.
  const std::string long_traceback = "first frame\n" + std::string(20000, 'x') + "\nKeyError: 'sku'";
  const json answer = Record(json::array({
      {{"script", "test_shop.py::test_home"}, {"result", 1}, {"outcome", "passed"},
       {"log", "passed"}, {"duration", 0.25}, {"case", 7}},
      {{"script", "test_shop.py::TestCart::test_add[2]"}, {"result", 0}, {"outcome", "failed"},
       {"log", "KeyError: 'sku'"}, {"message", "KeyError: 'sku'"}, {"traceback", long_traceback},
       {"duration", 1.5}, {"picture", picture}},
      {{"script", "test_shop.py::test_later"}, {"result", 2}, {"outcome", "skipped"},
       {"log", "skipped: not yet"}, {"message", "not yet"}, {"duration", 0.0}},
  }));
  ASSERT_TRUE(answer["ok"]) << answer.dump();
  // "written" is the number of register rows, three here, and "details" reports that the detail
  // tables were filled; compare the test that drops them.
  EXPECT_EQ(answer["written"], 3);
  EXPECT_TRUE(answer["details"]);

  // The JOIN keeps only register rows that have a detail row, so three rows mean every result got
  // both. Ordering by REGID gives back the request order.
  const auto rows = Rows(
      "SELECT r.REGID, r.SCRIPTNAME, r.RESULT, r.LOG, r.ENV, r.LOGTYPE, r.RUNREGID, d.OUTCOME, "
      "d.DURATION, d.CASENUM, d.TRACEBACK, d.INVOCATION FROM SYS_REGLOG r JOIN "
      "GLIMRA_RESULT_DETAIL d ON d.REGID = r.REGID ORDER BY r.REGID");
  ASSERT_EQ(rows.size(), 3u);
  // Results 1, 0 and 2 are expected as PASS, FAIL and N/A. Only the first result sent a case
  // number, so the other two expect an empty CASENUM.
  const struct {
    const char *script, *result, *outcome, *duration, *casenum;
  } expected[] = {{"test_shop.py::test_home", "PASS", "passed", "0.25", "7"},
                  {"test_shop.py::TestCart::test_add[2]", "FAIL", "failed", "1.5", ""},
                  {"test_shop.py::test_later", "N/A", "skipped", "0", ""}};
  for (std::size_t i = 0; i < 3; ++i) {
    auto row = AsMap(rows, i);
    EXPECT_EQ(row["SCRIPTNAME"], expected[i].script);
    EXPECT_EQ(row["RESULT"], expected[i].result);
    EXPECT_EQ(row["OUTCOME"], expected[i].outcome);
    // Durations go through stod so that only the value counts; the skipped row sent 0.0 and is
    // expected as "0".
    EXPECT_EQ(std::stod(row["DURATION"]), std::stod(expected[i].duration));
    EXPECT_EQ(row["CASENUM"], expected[i].casenum);
    // The context sent "qa", and every row is expected to store it upper-cased.
    EXPECT_EQ(row["ENV"], "QA");  // the same on every row, passed or not
    EXPECT_EQ(row["INVOCATION"], "inv-1");
    // Each row links to the run whose id the answer returned in "run".
    EXPECT_EQ(platform::AsInt(rows[i]["RUNREGID"]), answer["run"].get<std::int64_t>());
  }
  // The traceback keeps its end, where the failure is, within its bound.
  const std::string kept = AsMap(rows, 1)["TRACEBACK"];
  EXPECT_LE(kept.size(), zelmor::ResultDetail::kMaxTraceback);
  EXPECT_TRUE(kept.ends_with("KeyError: 'sku'"));

  // The attached picture went where a captured one of that row goes.
  const std::string failed_row = AsMap(rows, 1)["REGID"];
  EXPECT_EQ(AsMap(rows, 1)["LOGTYPE"], "1");
  // The picture is expected as <REGID>.png in the object's screenshot folder, so its name depends
  // on the id the database gave the failed row.
  EXPECT_TRUE(std::filesystem::exists(shots + "/" + failed_row + ".png"));
  // The source file is gone, so the picture was moved rather than copied.
  EXPECT_FALSE(std::filesystem::exists(picture));

  // There is one invocation row. It counts the three tests and stays "running" because no "finish"
  // was sent.
  auto invocation = AsMap(Rows("SELECT * FROM GLIMRA_INVOCATION"), 0);
  EXPECT_EQ(invocation["TESTS"], "3");
  EXPECT_EQ(invocation["STATE"], "running");
  EXPECT_EQ(invocation["TOOL"], "pytest 7.2.1");
  EXPECT_EQ(invocation["RUNREGID"], std::to_string(answer["run"].get<std::int64_t>()));
}

// A "finish" with state "interrupted" must turn a suite result that read PASS into N/A and stamp
// an end time.
TEST_F(ResultsCallTest, AnInterruptedRunIsNeverAPassedSuiteRun) {
  auto object = NewObjectWithDatabase();
  ASSERT_TRUE(Record(json::array({{{"script", "t.py::a"}, {"result", 1}, {"outcome", "passed"}}}))["ok"]);
  // After only a passing result the suite reads PASS; this is the state the interruption must
  // undo.
  EXPECT_EQ(AsMap(Rows("SELECT RESULT FROM MQC_SUITE"), 0)["RESULT"], "PASS");
  const json finished = Call({{"op", "finish"}, {"connection", ConnectionString()},
                              {"invocation", {{"id", "inv-1"}}}, {"state", "interrupted"},
                              {"detail", "KeyboardInterrupt"}});
  ASSERT_TRUE(finished["ok"]) << finished.dump();
  auto invocation = AsMap(Rows("SELECT STATE, ENDED, DETAIL FROM GLIMRA_INVOCATION"), 0);
  EXPECT_EQ(invocation["STATE"], "interrupted");
  EXPECT_FALSE(invocation["ENDED"].empty());
  EXPECT_EQ(AsMap(Rows("SELECT RESULT FROM MQC_SUITE"), 0)["RESULT"], "N/A");

  // A run that ended before its first result still says how it ended.
  ASSERT_TRUE(Call({{"op", "finish"}, {"connection", ConnectionString()},
                    {"invocation", {{"id", "inv-2"}}}, {"state", "completed"}})["ok"]);
  // "inv-2" never recorded a result, yet the finish leaves an invocation row for it with TESTS
  // "0".
  EXPECT_EQ(AsMap(Rows("SELECT STATE, TESTS FROM GLIMRA_INVOCATION WHERE ID = 'inv-2'"), 0)["TESTS"],
            "0");
}

// With both detail tables dropped, the register row is still written and the answer reports
// details as false.
TEST_F(ResultsCallTest, ADatabaseWithoutTheDetailTablesStillTakesTheRows) {
  auto object = NewObjectWithDatabase();
  Db().Execute("DROP TABLE GLIMRA_RESULT_DETAIL");
  Db().Execute("DROP TABLE GLIMRA_INVOCATION");
  const json answer = Record(json::array({{{"script", "t.py::a"}, {"result", 0},
                                           {"outcome", "failed"}, {"log", "AssertionError"}}}));
  ASSERT_TRUE(answer["ok"]) << answer.dump();
  EXPECT_EQ(answer["written"], 1);
  EXPECT_FALSE(answer["details"]);
  EXPECT_EQ(Count("SYS_REGLOG"), 1);
}

// Every refused request must answer ok false, must not claim a locked database, and must give the
// expected error number.
TEST_F(ResultsCallTest, RefusalsSayWhatWentWrong) {
  auto object = NewObjectWithDatabase();
  // The requests are text that is not JSON, an unknown op, a finish without an invocation, a
  // record to a database in a folder that does not exist, and a picture whose path is an INI file.
  const struct {
    std::string request;
    int number;
  } cases[] = {
      {"not json", 5},
      {R"({"op": "undo"})", 5},
      {json{{"op", "finish"}, {"connection", ConnectionString()}, {"state", "passed"}}.dump(), 5},
      {json{{"op", "record"}, {"connection", "sqlite:" + (profile / "none/r.db")},
            {"results", json::array()}}.dump(), 53},
      {json{{"op", "picture"}, {"path", ConfigFile()}}.dump(), 5},
  };
  for (const auto& c : cases) {
    const json answer = json::parse(zelmor::commands::ResultsCall(platform.Make(), c.request));
    EXPECT_FALSE(answer["ok"]) << c.request;
    // value() treats an absent "locked" as false, so the check passes both when the field is
    // missing and when it is false.
    EXPECT_FALSE(answer.value("locked", false)) << c.request;
    EXPECT_EQ(answer["number"], c.number) << c.request << " -> " << answer.dump();
  }
}

// The "picture" operation reports a single-colour image as blank and also answers with the image's
// width.
TEST_F(ResultsCallTest, AUniformPictureIsToldApart) {
  // Png with uniform true is all black, so it must be reported blank.
  EXPECT_TRUE(Call({{"op", "picture"}, {"path", Png("black.png", true)}})["blank"]);
  const json varied = Call({{"op", "picture"}, {"path", Png("shot.png", false)}});
  EXPECT_FALSE(varied["blank"]);
  EXPECT_EQ(varied["width"], 4);
}

}  // namespace
}  // namespace glimra::testing
