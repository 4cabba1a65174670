// JUnit export and import and the HTML report, on a real results database
// filled through the registration, a real journal, real PNG files and, for
// the page itself, headless Chromium with the network shut off.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <png.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>

#include "automation/error.h"
#include "capture/png_file.h"
#include "results/html_report.h"
#include "results/junit.h"
#include "platform/posix/posix_file_system.h"
#include "tests/mqzelmorapi/registration/results_fixture.h"
#include "tests/support/child_process.h"

namespace glimra::testing {
namespace {

using automation::AutomationError;
using platform::AsInt;
using platform::AsText;

std::string SourceDir() {
  const char* v = std::getenv("GLIMRA_SOURCE_DIR");
  return v ? v : ".";
}

// libxml2's verdict on `document` against the JUnit schema kept in tests/.
std::string SchemaErrors(const std::string& document) {
  std::string errors;
  xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt((SourceDir() + "/tests/junit.xsd").c_str());
  xmlSchemaPtr schema = xmlSchemaParse(parser);
  xmlSchemaFreeParserCtxt(parser);
  if (schema == nullptr) return "schema not loaded";
  xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "junit.xml",
                                nullptr, XML_PARSE_NONET);
  if (doc == nullptr) {
    xmlSchemaFree(schema);
    return "not well-formed";
  }
  xmlSchemaValidCtxtPtr valid = xmlSchemaNewValidCtxt(schema);
  xmlSchemaSetValidStructuredErrors(
      valid, [](void* ctx, xmlErrorPtr e) { *static_cast<std::string*>(ctx) += e->message; },
      &errors);
  if (xmlSchemaValidateDoc(valid, doc) != 0 && errors.empty()) errors = "invalid";
  xmlSchemaFreeValidCtxt(valid);
  xmlFreeDoc(doc);
  xmlSchemaFree(schema);
  return errors;
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class JUnitTest : public ResultsTest {
 protected:
  void SetUp() override {
    object = NewObjectWithDatabase();
    shots = ScreenshotFolder(*object);
    ASSERT_EQ(object->registration().ConnectResultsDatabase(), "OK");
  }

  platform::DatabaseConnection& ObjectDb() { return *object->state().mConnection; }

  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = profile / name;
    WriteFile(path, content);
    return path;
  }

  zelmor::JUnitImported Import(const std::string& file, const std::string& build = "B1",
                               const std::string& suite = "") {
    zelmor::JUnitImport options;
    options.build = build;
    options.suite = suite;
    options.environment = "qa";
    return zelmor::ImportJUnit(fs, file, options, object->registration(), ObjectDb());
  }

  std::string Export(const std::vector<std::int64_t>& runs) {
    std::ostringstream out;
    zelmor::WriteJUnit(Db(), runs, shots + "/", out);
    return out.str();
  }

  std::int64_t RunOf(const std::string& suite) {
    return AsInt(Rows("SELECT MAX(TESTRUNID) FROM MQC_SUITE WHERE TESTRUNNAME = ?", {suite})[0][0]);
  }

  std::unique_ptr<zelmor::GlimraTest> object;
  std::string shots;
  std::unique_ptr<platform::FileSystem> fs_owner = platform::NewPosixFileSystem();
  platform::FileSystem& fs = *fs_owner;
};

constexpr const char* kPytestFile = R"(<?xml version="1.0" encoding="utf-8"?>
<testsuites><testsuite name="pytest" errors="1" failures="1" skipped="1" tests="5" time="0.4"
 timestamp="2026-12-01T10:00:00" hostname="ci">
 <properties><property name="python" value="3.12"/></properties>
 <testcase classname="tests.test_login.TestLogin" name="test_ok" time="0.01"/>
 <testcase classname="tests.test_login.TestLogin" name="test_bad_password[&lt;x&gt;]" time="0.02">
  <failure message="assert 401 == 200 &amp; &quot;quoted&quot;">Traceback...
  line 2</failure>
  <system-out>some output</system-out>
 </testcase>
 <testcase classname="tests.test_db" name="test_connect" time="0.1"><error message="ConnectionError: refused"/></testcase>
 <testcase classname="tests.test_db" name="test_later" time="0"><skipped message="not ready"/></testcase>
 <testcase name="test_without_class" time="0.3"><failure>only a body, ünïcode</failure></testcase>
</testsuite></testsuites>
)";

TEST_F(JUnitTest, ImportsOneRowPerTestCaseThroughTheRegistration) {
  const auto n = Import(Write("pytest.xml", kPytestFile), "b7", "");
  EXPECT_EQ(n.suites, 1);
  EXPECT_EQ(n.cases, 5);
  EXPECT_EQ(n.failed, 3);
  EXPECT_EQ(n.skipped, 1);
  auto rows = Rows("SELECT SCRIPTNAME, RESULT, LOG, APPBUILD, ENV, RUNNUM, COMPNAME FROM SYS_REGLOG "
                   "ORDER BY REGID");
  ASSERT_EQ(rows.size(), 5u);
  const std::vector<std::vector<std::string>> expected = {
      {"tests.test_login.TestLogin::test_ok", "PASS", ""},
      {"tests.test_login.TestLogin::test_bad_password[<x>]", "FAIL",
       "assert 401 == 200 & \"quoted\""},
      {"tests.test_db::test_connect", "FAIL", "ConnectionError: refused"},
      {"tests.test_db::test_later", "N/A", "not ready"},
      {"test_without_class", "FAIL", "only a body, ünïcode"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(AsText(rows[i][0]), expected[i][0]);
    EXPECT_EQ(AsText(rows[i][1]), expected[i][1]);
    EXPECT_EQ(AsText(rows[i][2]), expected[i][2]);
    // As the scripts' own rows: the build upper-cased, the agent as the computer.
    EXPECT_EQ(AsText(rows[i][3]), "B7");
    EXPECT_EQ(AsText(rows[i][4]), "QA");
    EXPECT_EQ(AsText(rows[i][5]), "pytest");
    EXPECT_EQ(AsText(rows[i][6]), "PC7");
  }
  EXPECT_EQ(Count("MQC_SUITE"), 1);
  EXPECT_EQ(AsText(Rows("SELECT RESULT FROM MQC_SUITE")[0][0]), "FAIL");
  EXPECT_GE(Count("MQC_EXECUTED_TEST_SCRIPTS"), 4);
}

TEST_F(JUnitTest, ExportValidatesAndRoundTripsNamesResultsAndMessages) {
  Import(Write("pytest.xml", kPytestFile), "b7", "Login suite");
  // A script's own failure with a screenshot, in the same run.
  Db().Execute("UPDATE SYS_REGLOG SET LOGTYPE = 1 WHERE SCRIPTNAME = 'tests.test_db::test_connect'");
  const std::int64_t reg_id = AsInt(
      Rows("SELECT REGID FROM SYS_REGLOG WHERE SCRIPTNAME = 'tests.test_db::test_connect'")[0][0]);
  const std::string xml = Export({RunOf("Login suite")});
  EXPECT_EQ(SchemaErrors(xml), "") << xml;
  EXPECT_EQ(Occurrences(xml, "<testcase "), 5u);
  // The <error> of the file stays an error where the registration keeps detail rows.
  const bool details = Count("GLIMRA_RESULT_DETAIL") > 0;
  EXPECT_EQ(Occurrences(xml, "<failure "), details ? 2u : 3u);
  EXPECT_EQ(Occurrences(xml, "<error "), details ? 1u : 0u);
  EXPECT_EQ(Occurrences(xml, "<skipped "), 1u);
  EXPECT_NE(xml.find(details ? "tests=\"5\" failures=\"2\" errors=\"1\" skipped=\"1\""
                             : "tests=\"5\" failures=\"3\" errors=\"0\" skipped=\"1\""),
            std::string::npos);
  EXPECT_NE(xml.find("[[ATTACHMENT|" + shots + "/" + std::to_string(reg_id) + ".png]]"),
            std::string::npos);
  EXPECT_NE(xml.find("<property name=\"build\" value=\"B7\"/>"), std::string::npos);

  // Imported again into another database through the export: the same rows.
  const auto before = Rows("SELECT SCRIPTNAME, RESULT, LOG FROM SYS_REGLOG ORDER BY REGID");
  Db().Execute("DELETE FROM SYS_REGLOG");
  Db().Execute("DELETE FROM MQC_SUITE");
  Import(Write("again.xml", xml), "b8", "");
  const auto after = Rows("SELECT SCRIPTNAME, RESULT, LOG FROM SYS_REGLOG ORDER BY REGID");
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    // A name without a class comes back with the suite as its class.
    const std::string name = AsText(before[i][0]);
    EXPECT_EQ(AsText(after[i][0]),
              name.find("::") == std::string::npos ? "Login suite::" + name : name);
    EXPECT_EQ(AsText(after[i][1]), AsText(before[i][1]));
    EXPECT_EQ(AsText(after[i][2]), AsText(before[i][2]));
  }
  EXPECT_EQ(AsText(Rows("SELECT TESTRUNNAME FROM MQC_SUITE")[0][0]), "Login suite");
}

TEST_F(JUnitTest, ExportEscapesWhatXmlCannotCarry) {
  Import(Write("one.xml", R"(<testsuite name="s"><testcase classname="c" name="n"><failure message="m"/></testcase></testsuite>)"));
  Db().Execute("UPDATE SYS_REGLOG SET LOG = ?", {std::string("bad \xff\xfe byte, bell \x07, ]]> end")});
  const std::string xml = Export({RunOf("s")});
  EXPECT_EQ(SchemaErrors(xml), "") << xml;
  EXPECT_NE(xml.find("bad \xEF\xBF\xBD\xEF\xBF\xBD byte, bell \xEF\xBF\xBD, ]]&gt; end"),
            std::string::npos);
}

// What each testcase gives the registration: the report with its detail.
TEST_F(JUnitTest, ReadingFillsTheDetailOfEachReport) {
  const std::string long_trace = std::string(200 * 1024, 'x') + "END";
  const std::string file = Write("detail.xml", R"(<?xml version="1.0"?>
<testsuites><testsuite name="pytest">
 <testcase classname="tests/test_shop.py::TestCart" name="test_add[2-x]" time="1.25">
  <properties><property name="glimra.case" value="101"/></properties>
 </testcase>
 <testcase classname="tests.test_login" name="test_bad" time="0.5"><failure message="assert 401 == 200">def test_bad():
&gt;   assert 401 == 200
E   assert 401 == 200</failure></testcase>
 <testcase classname="c" name="ours" time="x"><error message="RuntimeError: db">RuntimeError: db
second line
-- traceback --
conftest.py:3: RuntimeError</error></testcase>
 <testcase classname="c" name="message_only"><failure message="one">one
two</failure></testcase>
 <testcase classname="c" name="skip"><skipped message="not ready">tests/c.py:9: not ready</skipped></testcase>
 <testcase classname="c" name="xfail"><skipped type="pytest.xfail" message="known bug"/></testcase>
 <testcase classname="c" name="xpass"><system-out>out
[[PROPERTY|glimra.outcome=xpassed]]
[[PROPERTY|glimra.case=7]]
</system-out></testcase>
 <testcase classname="c" name="inconsistent"><failure message="m">
 </failure><system-out>[[PROPERTY|glimra.outcome=xpassed]][[PROPERTY|glimra.case=x]]</system-out></testcase>
 <testcase classname="c" name="long"><failure message="m">m
-- traceback --
)" + long_trace + R"(</failure></testcase>
</testsuite></testsuites>
)");
  struct Expected {
    const char* script;
    int result;
    const char* log;
    const char* outcome;
    std::optional<double> duration;
    std::optional<std::int32_t> case_number;
    std::string message, traceback;
  } expected[] = {
      {"tests/test_shop.py::TestCart::test_add[2-x]", 1, "", "passed", 1.25, 101, "", ""},
      {"tests.test_login::test_bad", 0, "assert 401 == 200", "failed", 0.5, {},
       "assert 401 == 200", "def test_bad():\n>   assert 401 == 200\nE   assert 401 == 200"},
      {"c::ours", 0, "RuntimeError: db", "error", {}, {}, "RuntimeError: db\nsecond line",
       "conftest.py:3: RuntimeError"},
      {"c::message_only", 0, "one", "failed", {}, {}, "one\ntwo", ""},
      {"c::skip", 2, "not ready", "skipped", {}, {}, "not ready", ""},
      {"c::xfail", 2, "known bug", "xfailed", {}, {}, "known bug", ""},
      {"c::xpass", 1, "", "xpassed", {}, 7, "", ""},
      {"c::inconsistent", 0, "m", "failed", {}, {}, "m", ""},
      {"c::long", 0, "m", "failed", {}, {}, "m",
       long_trace.substr(long_trace.size() - zelmor::ResultDetail::kMaxTraceback)},
  };
  zelmor::JUnitImport options;
  options.build = "B1";
  options.invocation = "inv-1";
  std::vector<zelmor::ResultReport> reports;
  const auto n = zelmor::ReadJUnit(fs, file, options, [&](const zelmor::ResultReport& r) {
    reports.push_back(r);
  });
  EXPECT_EQ(n.cases, 9);
  EXPECT_EQ(n.invocation, "inv-1");
  ASSERT_EQ(reports.size(), std::size(expected));
  for (std::size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(expected[i].script);
    const zelmor::ResultReport& r = reports[i];
    EXPECT_EQ(r.script, expected[i].script);
    EXPECT_EQ(r.result, expected[i].result);
    EXPECT_EQ(r.log_text, expected[i].log);
    EXPECT_EQ(r.suite, "pytest");
    ASSERT_TRUE(r.detail.has_value());
    EXPECT_EQ(r.detail->outcome, expected[i].outcome);
    EXPECT_EQ(r.detail->duration, expected[i].duration);
    EXPECT_EQ(r.detail->case_number, expected[i].case_number);
    EXPECT_EQ(r.detail->message, expected[i].message);
    EXPECT_EQ(r.detail->traceback, expected[i].traceback);
    EXPECT_EQ(r.detail->invocation, "inv-1");
  }
}

// The rows of a pytest run as its plugin leaves them: log rows with the
// pytest id as script name, detail rows beside them.
class JUnitDetailTest : public JUnitTest {
 protected:
  void SetUp() override {
    JUnitTest::SetUp();
    Import(Write("rows.xml", R"(<testsuite name="shop">
<testcase classname="tests/test_shop.py::TestCart" name="test_add[2-x]"/>
<testcase classname="tests/test_shop.py::TestCart" name="test_pay"><failure message="AssertionError: total"/></testcase>
<testcase classname="tests/test_shop.py" name="test_db"><error message="fixture 'db' failed"/></testcase>
<testcase classname="tests/test_shop.py" name="test_later"><skipped message="skipped: not ready"/></testcase>
<testcase classname="tests/test_shop.py" name="test_known_bug"><skipped message="xfail"/></testcase>
<testcase classname="tests/test_shop.py" name="test_fixed"/>
</testsuite>)"));
    run = RunOf("shop");
    // Whatever the registration wrote beside them, these are the rows.
    Db().Execute("DELETE FROM GLIMRA_RESULT_DETAIL");
    auto reg_ids = Rows("SELECT REGID FROM SYS_REGLOG ORDER BY REGID");
    ASSERT_EQ(reg_ids.size(), std::size(kDetails));
    for (std::size_t i = 0; i < reg_ids.size(); ++i) {
      const Detail& d = kDetails[i];
      Db().Execute(
          "INSERT INTO GLIMRA_RESULT_DETAIL (REGID, OUTCOME, DURATION, CASENUM, MESSAGE, "
          "TRACEBACK, INVOCATION) VALUES (?, ?, ?, ?, ?, ?, ?)",
          {reg_ids[i][0], std::string(d.outcome),
           d.duration ? platform::DbValue(*d.duration) : platform::DbValue(),
           d.case_number ? platform::DbValue(std::int64_t{*d.case_number}) : platform::DbValue(),
           std::string(d.message), std::string(d.traceback), std::string("pytest-1")});
    }
  }

  struct Detail {
    const char* outcome;
    std::optional<double> duration;
    std::optional<std::int32_t> case_number;
    const char* message;
    const char* traceback;
  };
  static constexpr std::array<Detail, 6> kDetails = {{
      {"passed", 1.5, 101, "", ""},
      {"failed", 0.25, {}, "AssertionError: total\nassert 3 == 4",
       "tests/test_shop.py:12: in test_pay\n    assert total() == 4"},
      {"error", 0.125, 7, "fixture 'db' failed", "conftest.py:3: RuntimeError"},
      {"skipped", {}, {}, "not ready", ""},
      {"xfailed", 0.5, {}, "known bug", ""},
      {"xpassed", 2.0, {}, "", ""},
  }};
  // The testcase elements of an export, in order.
  static std::vector<std::string> TestCases(const std::string& xml) {
    std::vector<std::string> cases;
    for (auto at = xml.find("    <testcase "); at != std::string::npos;
         at = xml.find("    <testcase ", at + 1)) {
      const auto end = xml.find("</testcase>\n", at);
      cases.push_back(xml.substr(at, end + 12 - at));
    }
    return cases;
  }

  std::int64_t run = 0;
};

TEST_F(JUnitDetailTest, ExportCarriesTimesErrorsMessagesTracebacksSkipsAndCaseNumbers) {
  const std::string xml = Export({run});
  EXPECT_EQ(SchemaErrors(xml), "") << xml;
  EXPECT_NE(xml.find("tests=\"6\" failures=\"1\" errors=\"1\" skipped=\"2\" time=\"4.375\""),
            std::string::npos)
      << xml;
  const std::vector<std::string> expected = {
      "    <testcase classname=\"tests/test_shop.py::TestCart\" name=\"test_add[2-x]\" "
      "time=\"1.500\">\n      <system-out>[[PROPERTY|glimra.case=101]]\n</system-out>\n"
      "    </testcase>\n",
      "    <testcase classname=\"tests/test_shop.py::TestCart\" name=\"test_pay\" time=\"0.250\">\n"
      "      <failure message=\"AssertionError: total\">AssertionError: total&#10;assert 3 == 4"
      "&#10;-- traceback --&#10;tests/test_shop.py:12: in test_pay&#10;    assert total() == 4"
      "</failure>\n    </testcase>\n",
      "    <testcase classname=\"tests/test_shop.py\" name=\"test_db\" time=\"0.125\">\n"
      "      <error message=\"fixture 'db' failed\">fixture 'db' failed&#10;-- traceback "
      "--&#10;conftest.py:3: RuntimeError</error>\n"
      "      <system-out>[[PROPERTY|glimra.case=7]]\n</system-out>\n    </testcase>\n",
      "    <testcase classname=\"tests/test_shop.py\" name=\"test_later\" time=\"0\">\n"
      "      <skipped message=\"not ready\"/>\n    </testcase>\n",
      "    <testcase classname=\"tests/test_shop.py\" name=\"test_known_bug\" time=\"0.500\">\n"
      "      <skipped message=\"known bug\"/>\n"
      "      <system-out>[[PROPERTY|glimra.outcome=xfailed]]\n</system-out>\n    </testcase>\n",
      "    <testcase classname=\"tests/test_shop.py\" name=\"test_fixed\" time=\"2.000\">\n"
      "      <system-out>[[PROPERTY|glimra.outcome=xpassed]]\n</system-out>\n    </testcase>\n",
  };
  const std::vector<std::string> cases = TestCases(xml);
  ASSERT_EQ(cases.size(), expected.size()) << xml;
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i], expected[i]);

  // Read back, the file gives the registration what the rows held.
  zelmor::JUnitImport options;
  options.build = "B2";
  options.invocation = "again";
  std::vector<zelmor::ResultReport> reports;
  zelmor::ReadJUnit(fs, Write("export.xml", xml), options,
                    [&](const zelmor::ResultReport& r) { reports.push_back(r); });
  const auto rows = Rows("SELECT SCRIPTNAME, RESULT FROM SYS_REGLOG ORDER BY REGID");
  ASSERT_EQ(reports.size(), rows.size());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(i);
    const Detail& d = kDetails[i];
    EXPECT_EQ(reports[i].script, AsText(rows[i][0]));
    EXPECT_EQ(zelmor::Registration::ResultWord(reports[i].result), AsText(rows[i][1]));
    EXPECT_EQ(reports[i].detail->outcome, d.outcome);
    // A test without a time shows 0 seconds.
    EXPECT_EQ(reports[i].detail->duration, d.duration.value_or(0));
    EXPECT_EQ(reports[i].detail->case_number, d.case_number);
    EXPECT_EQ(reports[i].detail->message, d.message);
    EXPECT_EQ(reports[i].detail->traceback, d.traceback);
  }
}

// Through the registration into a database of its own and out again: the
// same test cases (with the registration writing the detail rows it is given).
TEST_F(JUnitDetailTest, ExportImportExportGivesTheSameTestCases) {
  const std::string first = Export({run});
  for (const char* table : {"GLIMRA_RESULT_DETAIL", "SYS_REGLOG", "MQC_SUITE"}) {
    Db().Execute(std::string("DELETE FROM ") + table);
  }
  const auto n = Import(Write("first.xml", first), "B2", "");
  EXPECT_EQ(n.cases, 6);
  EXPECT_EQ(n.invocation.rfind("junit-import-", 0), 0u) << n.invocation;
  EXPECT_EQ(AsInt(Rows("SELECT COUNT(*) FROM GLIMRA_RESULT_DETAIL WHERE INVOCATION = ?",
                       {n.invocation})[0][0]),
            6);
  const std::string second = Export({RunOf("shop")});
  EXPECT_EQ(TestCases(second), TestCases(first)) << second;
  EXPECT_NE(second.find("tests=\"6\" failures=\"1\" errors=\"1\" skipped=\"2\" time=\"4.375\""),
            std::string::npos);
}

// A database made before the detail table: the log rows alone, as before.
TEST_F(JUnitTest, ADatabaseWithoutDetailTablesExportsItsLogRows) {
  Db().Execute("DROP TABLE GLIMRA_RESULT_DETAIL");
  Db().Execute("DROP TABLE GLIMRA_INVOCATION");
  // A connection opened after the change, as a client of the older database would be.
  object = NewObject();
  ASSERT_EQ(object->registration().ConnectResultsDatabase(), "OK");
  Import(Write("old.xml", R"(<testsuite name="old">
<testcase classname="m.py::C" name="t_fail" time="3"><error message="boom">boom
-- traceback --
trace</error></testcase>
<testcase classname="m.py::C" name="t_ok"/>
<testcase classname="m.py::C" name="t_skip"><skipped message="later"/></testcase>
</testsuite>)"));
  Db().Execute("UPDATE SYS_REGLOG SET TESTCASE = 42 WHERE SCRIPTNAME = 'm.py::C::t_ok'");
  const std::string xml = Export({RunOf("old")});
  EXPECT_EQ(SchemaErrors(xml), "") << xml;
  EXPECT_NE(xml.find("tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\" time=\"0\""),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<testcase classname=\"m.py::C\" name=\"t_fail\" time=\"0\">\n"
                     "      <failure message=\"boom\">boom</failure>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("name=\"t_ok\" time=\"0\">\n      <system-out>[[PROPERTY|glimra.case=42]]"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<skipped message=\"later\"/>"), std::string::npos);
}

// Each refused whole, with the line, and nothing of it in the database.
TEST_F(JUnitTest, RefusesHostileAndBrokenFilesWithoutImportingAnyOfThem) {
  const std::string secret = Write("secret.txt", "TOP-SECRET-CONTENT");
  const std::string good_start =
      "<testsuite name=\"s\">\n<testcase classname=\"c\" name=\"first\"/>\n";
  struct Case {
    const char* what;
    std::string content;
    const char* error;
  } cases[] = {
      {"external entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE t [<!ENTITY x SYSTEM \"file://" + secret +
           "\">]>\n<testsuite name=\"s\"><testcase name=\"&x;\"/></testsuite>",
       "external entity"},
      {"billion laughs",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
       "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
       "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>\n<testsuite name=\"&d;\"/>",
       "entit"},
      {"entity in text",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE t [<!ENTITY a \"x\">]>\n<testsuite name=\"s\">"
       "<testcase name=\"n\"><failure>&a;</failure></testcase></testsuite>",
       "document type declaration"},
      {"missing name", good_start + "<testcase classname=\"c\"/>\n</testsuite>",
       ":3: <testcase> without a name"},
      {"invalid UTF-8", good_start + "<testcase name=\"x\xff\xfe\"/>\n</testsuite>", ":3: "},
      {"not closed", good_start + "<testcase name=\"second\">\n</testsuite>", ":4: "},
      {"not JUnit", "<html><body/></html>", "not <testsuites> or <testsuite>"},
      {"empty", "", "s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = Write("hostile.xml", c.content);
    try {
      Import(file);
      ADD_FAILURE() << "imported";
    } catch (const AutomationError& e) {
      EXPECT_NE(e.description().find(c.error), std::string::npos) << e.description();
      EXPECT_EQ(e.description().find("TOP-SECRET"), std::string::npos);
    }
    EXPECT_EQ(Count("SYS_REGLOG"), 0);
    EXPECT_EQ(Count("MQC_SUITE"), 0);
  }
}

TEST_F(JUnitTest, AHugeSystemOutIsRefusedOrPassedOverInBoundedMemory) {
  const std::string file = profile / "huge.xml";
  {
    std::ofstream out(file);
    out << "<testsuite name=\"s\"><testcase classname=\"c\" name=\"n\"><system-out>";
    const std::string line(1023, 'x');
    for (int i = 0; i < 100 * 1024; ++i) out << line << '\n';
    out << "</system-out></testcase></testsuite>";
  }
  try {
    const auto n = Import(file);
    EXPECT_EQ(n.cases, 1);
    EXPECT_LE(AsText(Rows("SELECT LOG FROM SYS_REGLOG")[0][0]).size(), 8000u);
  } catch (const AutomationError& e) {
    EXPECT_NE(e.description().find("huge.xml:"), std::string::npos) << e.description();
    EXPECT_EQ(Count("SYS_REGLOG"), 0);
  }
}

TEST(FlakyRuleTest, AChangeBetweenPassAndFailMakesATestFlaky) {
  const std::pair<const char*, bool> cases[] = {
      {"PFPPF", true},  {"FPF", true},     {"P-F-P", true},  {"PNFNP", true},
      {"PPFFF", true},  {"FFPPP", true},   {"PPPPP", false}, {"FFFFF", false},
      {"PNNNF", true},  {"-----", false},  {"NPNNN", false}, {"", false},
      {"P-N-P", false}, {"FNNNF", false},
  };
  for (const auto& [sequence, flaky] : cases) {
    EXPECT_EQ(zelmor::IsFlaky(sequence), flaky) << sequence;
  }
}

// 3 suites x 10 daily runs x 50 tests: a flaky test in Alpha, a test that
// always fails with a screenshot in Beta, one that broke in Gamma; a journal
// of 3 transactions over two days.
class ReportTest : public JUnitTest {
 protected:
  static constexpr int kRuns = 10, kTests = 50;
  // Alpha's test_07, oldest first: changes between pass and fail.
  static constexpr const char* kFlaky = "PFPPFPPFPP";

  void SetUp() override {
    JUnitTest::SetUp();
    const auto start = platform.clock->now - std::chrono::hours(24 * kRuns);
    for (int run = 0; run < kRuns; ++run) {
      platform.clock->now = start + std::chrono::hours(24 * run);
      for (const std::string suite : {"Alpha", "Beta", "Gamma"}) {
        std::string xml = "<testsuite name=\"" + suite + "\">\n";
        for (int t = 0; t < kTests; ++t) {
          char name[16];
          std::snprintf(name, sizeof name, "test_%02d", t);
          bool fails = (suite == "Alpha" && t == 7 && kFlaky[run] == 'F') ||
                       (suite == "Beta" && t == 3) || (suite == "Gamma" && t == 9 && run >= 7);
          xml += std::string("<testcase classname=\"app.") + suite + "\" name=\"" + name + "\">" +
                 (fails ? "<failure message=\"broke in run " + std::to_string(run) + "\"/>" : "") +
                 "</testcase>\n";
        }
        Import(Write("run.xml", xml + "</testsuite>\n"), "build-" + std::to_string(run));
      }
    }
    // Beta's failures carry screenshots.
    Db().Execute("UPDATE SYS_REGLOG SET LOGTYPE = 1 WHERE RESULT = 'FAIL' AND RUNNUM = 'Beta'");
    platform::Picture picture;
    picture.width = 640;
    picture.height = 400;
    picture.rgb.assign(640 * 400 * 3, 0x40);
    auto shot_rows = Rows("SELECT REGID FROM SYS_REGLOG WHERE LOGTYPE = 1");
    for (std::size_t i = 0; i < shot_rows.size(); ++i) {
      zelmor::WritePngFile(fs, shots + "/" + std::to_string(AsInt(shot_rows[i][0])) + ".png",
                           picture);
    }
    // The journal: hourly runs of three transactions on two agents over two days.
    journal = platform::Journal::Open(profile / "journal.db");
    const auto day0 = platform.clock->now - std::chrono::hours(48);
    for (int hour = 0; hour < 48; ++hour) {
      for (int k = 0; k < 3; ++k) {
        platform::JournalRequest r;
        r.kind = "transaction";
        r.path = "/t?";
        r.transaction = std::string("Checkout") + char('A' + k);
        r.agent = hour % 2 ? "agent-1" : "agent-2";
        r.serial = std::to_string(hour);
        r.response = 0.5 + k + (hour % 5) * 0.1;
        const auto when = day0 + std::chrono::hours(hour);
        const auto id = journal->Record(r, platform::JournalState::Pending, when);
        journal->Settle(id, hour % 7 == 3 ? platform::JournalState::Refused
                                          : platform::JournalState::Accepted,
                        "", when);
      }
    }
    options.screenshot_folder = shots + "/";
    options.journal = journal.get();
    options.since_time = day0 - std::chrono::hours(1);
    options.fs = &fs;
    options.source = "test database";
  }

  std::string Report(zelmor::HtmlReportFigures* figures = nullptr) {
    std::ostringstream out;
    const auto f = zelmor::WriteHtmlReport(Db(), options, out);
    if (figures) *figures = f;
    return out.str();
  }

  std::unique_ptr<platform::Journal> journal;
  zelmor::HtmlReportOptions options;
};

TEST_F(ReportTest, ShowsCountsRunsFlakyTestsAndResponseTimes) {
  zelmor::HtmlReportFigures f;
  const std::string html = Report(&f);
  EXPECT_EQ(f.runs, 30);
  EXPECT_EQ(f.rows, 3 * kRuns * kTests);
  EXPECT_EQ(f.rows, Count("SYS_REGLOG"));
  EXPECT_EQ(f.failed_rows, AsInt(Rows("SELECT COUNT(*) FROM SYS_REGLOG WHERE RESULT = 'FAIL'")[0][0]));
  EXPECT_NE(html.find("<b>30</b> suite runs, <b>1500</b> log rows, <b>" +
                      std::to_string(f.failed_rows) + "</b> failed"),
            std::string::npos);
  // One bar pair per day with runs.
  EXPECT_EQ(Occurrences(html, "fill=\"#2da44e\""), static_cast<std::size_t>(kRuns));
  // Alpha's test_07 goes back and forth, Gamma's test_09 broke; Beta's test_03 always fails.
  EXPECT_EQ(f.flaky, 2);
  const std::string last5 = std::string(kFlaky).substr(kRuns - 5);
  std::string cells;
  for (char c : last5) cells += std::string("<span class=\"") + c + "\">" + c + "</span>";
  EXPECT_NE(html.find("app.Alpha::test_07</td><td></td><td class=\"seq\">" + cells),
            std::string::npos);
  EXPECT_EQ(html.find("app.Beta::test_03</td><td></td><td class=\"seq\">"), std::string::npos);
  // Gamma's test_09 broke three runs ago and stays broken: its sequence shows it.
  std::string broke;
  for (char c : std::string("PPFFF")) broke += std::string("<span class=\"") + c + "\">" + c + "</span>";
  EXPECT_NE(html.find("app.Gamma::test_09</td><td></td><td class=\"seq\">" + broke), std::string::npos);
  // With the whole history the sequence is longer.
  options.flaky_window = 10;
  std::string all;
  for (char c : std::string(kFlaky)) all += std::string("<span class=\"") + c + "\">" + c + "</span>";
  EXPECT_NE(Report().find(all), std::string::npos);
  options.flaky_window = 5;

  // The journal: one chart per transaction, the table per transaction and agent.
  EXPECT_EQ(f.transactions, 6);
  for (const char* t : {"CheckoutA", "CheckoutB", "CheckoutC"}) {
    EXPECT_NE(html.find(std::string("<h3>") + t + "</h3>"), std::string::npos) << t;
  }
  EXPECT_EQ(Occurrences(html, "<polyline"), 3u * 2 * 2);
  EXPECT_GT(Occurrences(html, "refused</title>"), 0u);

  // Screenshots linked to the files, and nothing loaded from the network.
  EXPECT_NE(html.find("<a href=\"file://" + shots + "/"), std::string::npos);
  EXPECT_EQ(html.find("http:"), std::string::npos);
  EXPECT_EQ(html.find("https:"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
}

TEST_F(ReportTest, EmbedsScaledDownScreenshotsAndFiltersBySuiteAndBuild) {
  options.embed = true;
  std::string html = Report();
  EXPECT_NE(html.find("src=\"data:image/png;base64,"), std::string::npos);
  EXPECT_EQ(html.find("href=\"file://"), std::string::npos);

  options.suite = "Beta";
  zelmor::HtmlReportFigures f;
  html = Report(&f);
  EXPECT_EQ(f.runs, kRuns);
  EXPECT_EQ(f.rows, kRuns * kTests);
  EXPECT_EQ(f.failed_rows, kRuns);
  EXPECT_EQ(f.flaky, 0);
  options.build = "build-3";
  Report(&f);
  EXPECT_EQ(f.runs, 1);
  EXPECT_EQ(f.rows, kTests);
}

// The page takes "now" from the clock it is given, not the system's: its date,
// and the end of an open period, whose later hours the charts leave out.
TEST_F(ReportTest, ThePagesDateAndTheEndOfAnOpenPeriodFollowTheInjectedClock) {
  const auto Local = [](platform::JournalTime when, const char* format) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[40];
    std::strftime(text, sizeof text, format, &tm);
    return std::string(text);
  };
  // Half-way through the journal's two days, at the moment of its 12th hour.
  platform.clock->now -= std::chrono::hours(36);
  options.clock = platform.clock;
  const std::string html = Report();
  EXPECT_NE(html.find(", written " + Local(platform.clock->now, "%Y-%m-%d %H:%M") + "</p>"),
            std::string::npos);
  const std::string last_hour =
      Local(std::chrono::floor<std::chrono::hours>(platform.clock->now), "%Y-%m-%d %H:00");
  const std::regex axis_end("<text x=\"590\" y=\"206\">([^<]*)</text>");
  std::size_t charts = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), axis_end);
       it != std::sregex_iterator(); ++it, ++charts) {
    EXPECT_EQ((*it)[1].str(), last_hour);
  }
  EXPECT_EQ(charts, 3u);
}

// What the page shows of odd data: an hour dated years ahead, responses of
// 1e308 and of infinity, names holding bidirectional controls.
TEST_F(ReportTest, OddValuesAndNamesAreShownAsTheyAreWithoutBreakingTheCharts) {
  const auto now = platform.clock->now;
  auto record = [&](const std::string& transaction, const std::string& agent, double response,
                    platform::JournalTime when) {
    platform::JournalRequest r;
    r.kind = "transaction";
    r.path = "/t?";
    r.transaction = transaction;
    r.agent = agent;
    r.serial = "1";
    r.response = response;
    journal->Settle(journal->Record(r, platform::JournalState::Pending, when),
                    platform::JournalState::Accepted, "", when);
  };
  const auto future = now + std::chrono::hours(24 * 365 * 5);
  record("CheckoutA", "agent-1", 0.7, future);
  record("Huge", "agent-1", 1e308, now - std::chrono::hours(2));
  record("Endless", "agent-1", std::numeric_limits<double>::infinity(), now - std::chrono::hours(2));
  record("Endless", "agent-1", 1.5, now - std::chrono::hours(3));
  record("Pay\u2067ment", "agent\u202Eevil", 1.0, now - std::chrono::hours(2));
  Import(Write("bidi.xml", "<testsuite name=\"Sui\u202Bte\"><testcase classname=\"c\" "
                           "name=\"report\u202Efdp.exe\u200F\u061C\u2066\u2069\"/></testsuite>"),
         "build\u202D");
  options.until = now;

  const std::string html = Report();
  std::string charts;
  for (auto at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) {
    charts += html.substr(at, html.find("</svg>", at) - at);
  }
  // The time axis ends with the period: no label of the future hour.
  char year[8];
  const std::time_t t = std::chrono::system_clock::to_time_t(future);
  std::tm tm{};
  localtime_r(&t, &tm);
  std::strftime(year, sizeof year, "%Y-", &tm);
  const std::regex axis_label("<text x=\"\\d+\" y=\"206\">([^<]*)</text>");
  for (auto it = std::sregex_iterator(charts.begin(), charts.end(), axis_label);
       it != std::sregex_iterator(); ++it) {
    EXPECT_FALSE((*it)[1].str().starts_with(year)) << (*it)[0];
  }
  // Every number of every chart is finite.
  const std::regex numbers("(?:points|x|y|x1|y1|x2|y2|width|height)=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(charts.begin(), charts.end(), numbers);
       it != std::sregex_iterator(); ++it) {
    EXPECT_EQ((*it)[1].str().find_first_not_of("0123456789.,- "), std::string::npos) << (*it)[0];
  }
  // The values listed in full; the journal keeps an infinite time out of the
  // figures, so the run that took one counts with its finite neighbour only.
  EXPECT_NE(html.find("<td>Huge</td><td>agent-1</td><td>1</td><td>0</td><td>1.000e+308</td>"),
            std::string::npos);
  EXPECT_EQ(html.find("<td>inf</td>"), std::string::npos);
  EXPECT_NE(html.find(">1.00e+308 s</text>"), std::string::npos);
  // Bidirectional controls are shown, not obeyed, in text and attributes alike.
  for (const char* control : {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066",
                              "\u2067", "\u2068", "\u2069", "\u200E", "\u200F", "\u061C"}) {
    EXPECT_EQ(html.find(control), std::string::npos) << control;
  }
  EXPECT_NE(html.find("c::report&lt;U+202E&gt;fdp.exe&lt;U+200F&gt;&lt;U+061C&gt;&lt;U+2066&gt;&lt;U+2069&gt;"),
            std::string::npos);
  EXPECT_NE(html.find("<h3>Pay&lt;U+2067&gt;ment</h3>"), std::string::npos);
  EXPECT_NE(html.find("aria-label=\"Pay&lt;U+2067&gt;ment response time\""), std::string::npos);
  EXPECT_NE(html.find("agent&lt;U+202E&gt;evil"), std::string::npos);
  EXPECT_NE(html.find("Sui&lt;U+202B&gt;te"), std::string::npos);
  EXPECT_NE(html.find("BUILD&lt;U+202D&gt;"), std::string::npos);  // builds are kept in capitals
}

// The page as a browser draws it, offline: headless Chromium's screenshot
// holds the bars' green and red, so the charts are there and not blank.
TEST_F(ReportTest, OpensInHeadlessChromiumWithTheNetworkOffAndShowsTheCharts) {
  const std::string page = profile / "report.html";
  WriteFile(page, Report());
  const std::string picture = profile / "page.png";
  std::filesystem::create_directory(profile / "chromium-home");
  std::map<std::string, std::string> env{{"HOME", profile / "chromium-home"},
                                         {"PATH", "/usr/bin:/bin"}};
  ChildProcess chromium({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
                         "--no-first-run", "--proxy-server=127.0.0.1:9",
                         "--host-resolver-rules=MAP * ~NOTFOUND", "--window-size=1200,1600",
                         "--hide-scrollbars", "--screenshot=" + picture, "file://" + page},
                        env, profile / "chromium.out", profile / "chromium.err");
  ASSERT_EQ(chromium.Wait(), 0) << ReadFile(profile / "chromium.err");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, picture.c_str()));
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  std::size_t green = 0, red = 0, white = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    auto near = [&](int r, int g, int b) {
      return std::abs(rgb[i] - r) < 12 && std::abs(rgb[i + 1] - g) < 12 && std::abs(rgb[i + 2] - b) < 12;
    };
    green += near(0x2d, 0xa4, 0x4e);
    red += near(0xcf, 0x22, 0x2e);
    white += near(255, 255, 255);
  }
  const std::size_t pixels = rgb.size() / 3;
  EXPECT_GT(green, 500u);
  EXPECT_GT(red, 100u);
  EXPECT_LT(white, pixels * 98 / 100);
}

}  // namespace
}  // namespace glimra::testing
