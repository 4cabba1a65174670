// `glimra import-junit` and `glimra report` as a user runs them: the host
// process, the class library's command entry, the configured results
// database of the user's profile.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/database.h"
#include "platform/journal.h"
#include "tests/support/glimra_cli_fixture.h"

namespace glimra::testing {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// Adds journal helpers to the CLI fixture: each test writes entries straight into the profile's
// zelmor/journal.db through platform::Journal, then runs glimra commands against what it wrote.
class ReportCliTest : public GlimraCliTest {
 protected:
  std::string JournalFile() { return Profile("zelmor/journal.db"); }
  // The zelmor directory is created first so the journal file has a parent to go in; tests hold
  // the returned handle in its own block, so it is destroyed before any command runs.
  std::unique_ptr<platform::Journal> NewJournal() {
    std::filesystem::create_directories(Profile("zelmor"));
    return platform::Journal::Open(JournalFile());
  }
  // Builds one transaction upload in which only the name, agent, serial and response vary; the
  // serial is both the request's serial and the PID pair, and TOKEN is left without a value.
  static platform::JournalRequest Upload(const std::string& name, const std::string& agent,
                                         const std::string& serial, double response) {
    platform::JournalRequest r;
    r.kind = "transaction";
    r.path = "/wexa/urlsave/save.php?";
    r.pairs = {{"PID", serial}, {"TOKEN", std::nullopt}};
    r.token_source = "sZMONToken";
    r.transaction = name;
    r.agent = agent;
    r.serial = serial;
    r.response = response;
    return r;
  }
  // The lines of `text`.
  static std::vector<std::string> Lines(const std::string& text) {
    // Only text ended by '\n' makes a line: "a\nb\n" gives {"a","b"}, but "a\nb" gives {"a"}, and
    // empty text gives none, so the size checks below count newline-terminated output lines.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }
};

TEST_F(ReportCliTest, ImportsJUnitThenReportsItAsHtmlAndAsJUnitAgain) {
  // init-db sets up the configured results database that import-junit and report use by default.
  ASSERT_EQ(Glimra({"init-db"}).exit_code, 0);
  const std::string junit = home / "ctest.xml";
  WriteFile(junit, R"(<?xml version="1.0"?>
<testsuite name="ctest" tests="3">
  <testcase classname="unit" name="parses"/>
  <testcase classname="unit" name="writes"><failure message="expected 3, got 4"/></testcase>
  <testcase classname="unit" name="later"><skipped/></testcase>
</testsuite>
)");
  // The suite above has three cases: one passes, one fails and one is skipped, which the summary
  // line counts back.
  Outcome r = Glimra({"import-junit", junit, "--build", "1.2", "--env", "ci"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, junit + ": 1 suite(s), 3 test cases, 1 failed, 1 skipped\n");

  const std::string html = home / "report.html";
  r = Glimra({"report", "--out", html});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // There is one log row per test case and no journal yet, hence 0 transaction/agent pairs.
  EXPECT_EQ(r.out, html + ": 1 suite runs, 3 log rows, 1 failed, 0 flaky, 0 transaction/agent pairs\n");
  const std::string page = ReadFile(html);
  EXPECT_NE(page.find("expected 3, got 4"), std::string::npos);
  EXPECT_NE(page.find("<svg"), std::string::npos);

  const std::string out = home / "out.xml";
  // The imported cases carried no time attribute, so each exported testcase gets time="0".
  r = Glimra({"report", "--junit", out, "--suite", "ctest", "--last"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string xml = ReadFile(out);
  EXPECT_NE(xml.find(R"(<testcase classname="unit" name="writes" time="0">)"), std::string::npos);
  EXPECT_NE(xml.find(R"(<failure message="expected 3, got 4">)"), std::string::npos);

  // A broken file is refused with its line; the others of the call still go in.
  const std::string broken = home / "broken.xml";
  WriteFile(broken, "<testsuite name=\"x\">\n<testcase name=\"a\">\n");
  // The broken file comes first and the good one still goes in, yet the exit code is 1 because one
  // file failed.
  r = Glimra({"import-junit", broken, junit, "--build", "1.3"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(broken + ":"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing imported from it"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(junit + ": 1 suite(s), 3 test cases"), std::string::npos) << r.out;

  // Exit code 2 marks a usage error, as opposed to 1 for a failure while running.
  EXPECT_EQ(Glimra({"import-junit", junit}).exit_code, 2);  // --build is required
  // Without --suite and --last the JUnit export is refused as a usage error.
  EXPECT_EQ(Glimra({"report", "--junit", out}).exit_code, 2);
}

TEST_F(ReportCliTest, OptionsThatWouldBeTakenAsSomethingElseAreUsageErrors) {
  {
    // Two Failed entries an hour old give resend something it could drop, so any case that acted
    // would show up in the Waiting count below.
    auto journal = NewJournal();
    for (int i = 0; i < 2; ++i) {
      (void)journal->Record(Upload("login", "A", std::to_string(i), 1), platform::JournalState::Failed,
                            std::chrono::system_clock::now() - hours(1));
    }
  }
  // Negative, zero, overflowing and non-numeric counts, --drop mixed with --max or --dry-run, and
  // durations reaching back before 1970 must each exit 2 with a message.
  const std::vector<std::vector<std::string>> cases = {
      {"resend", "--max", "-1"},
      {"resend", "--max", "0"},
      {"resend", "--max", "99999999999999999999"},
      {"resend", "--max", "5x"},
      {"resend", "--drop", "--max", "1"},
      {"resend", "--drop", "--dry-run"},
      {"resend", "--older-than", "1s"},
      {"resend", "--drop", "--older-than", "20000w"},
      {"resend", "--drop", "--older-than", "99999999999999999999s"},
      {"history", "--since", "20000w"},
      {"report", "--since", "3000000d"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    // Each failure is reported with the argument list that caused it.
    SCOPED_TRACE(shown);
    Outcome r = Glimra(args);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_NE(r.err, "");
  }
  EXPECT_NE(Glimra({"history", "--since", "20000w"}).err.find("before 1970"), std::string::npos);
  // Both Failed entries are still waiting, so none of the refused commands dropped anything.
  EXPECT_EQ(platform::Journal::OpenForReading(JournalFile())->Waiting(""), 2) << "nothing dropped";
  // Written as meant, they run.
  EXPECT_EQ(Glimra({"resend", "--drop", "--older-than", "2000w"}).out, "0 dropped, 2 left\n");
}

TEST_F(ReportCliTest, HistoryKeepsRefusalsApartFromSilenceAndShowsLateDeliveries) {
  // Whole seconds keep every time difference exact: the resent entry ends up late by exactly 10800
  // s.
  const auto t = std::chrono::floor<seconds>(std::chrono::system_clock::now()) - hours(10);
  {
    auto j = NewJournal();
    using S = platform::JournalState;
    // The names start with '=' and '@' and the serial "-x" with '-', so CSV output must guard
    // them, while "-1.5" is a plain number and stays as it is.
    auto id = j->Record(Upload("=SUM(A1)", "@A", "-1.5", 1e308), S::Pending, t);
    j->Settle(id, S::Accepted, "TRUE", t + seconds(1));
    id = j->Record(Upload("=SUM(A1)", "@A", "-x", 0.5), S::Pending, t + seconds(2));
    j->Settle(id, S::Failed, "", t + seconds(3));
    // The second settlement comes three hours after the entry was recorded, so the run reads as
    // delivered late by 3h 0m.
    j->Settle(id, S::Accepted, "TRUE", t + seconds(2) + hours(3));  // resent
    id = j->Record(Upload("=SUM(A1)", "@A", "9", 0.25), S::Pending, t + seconds(4));
    j->Settle(id, S::Refused, "FALSE", t + seconds(5));
    id = j->Record(Upload("=SUM(A1)", "@A", "10", 0.75), S::Pending, t + seconds(6));
    // Left Failed with no later settlement, this run counts as unreachable in the summary and as
    // failed per run.
    j->Settle(id, S::Failed, "", t + seconds(7));
    (void)j->Record(Upload("other", "B", "1", 2), S::Local, t);
  }
  // An infinite response from before the journal kept them out.
  platform::NewDatabaseConnector()
      ->Open("sqlite:" + JournalFile())
      ->Execute("UPDATE journal_entry SET response = 9e999 WHERE transaction_name = 'other'");

  Outcome r = Glimra({"history", "--csv"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto lines = Lines(r.out);
  // One header plus one row for each transaction/agent pair: =SUM(A1)/@A and other/B.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], "transaction,agent,count,accepted,refused,unreachable,failed,min,median,p95,max,last");
  // Four runs: two accepted, one refused, one unreachable. From 0.25, 0.5, 0.75 and 1e308 the
  // median is 0.500, the lower middle value and not the mean 0.625.
  EXPECT_EQ(lines[1].rfind("'=SUM(A1),'@A,4,2,1,1,0,0.250,0.500,", 0), 0u) << lines[1];
  // The largest response in full, not cut.
  const std::string huge = "100000000000000001097906362944045541740492309677311846336810682903157585"
                           "404911491537163328978494688899061249669721172515611590283743140088328307"
                           "009198146046031271664502933027185697489699588559043338384466165001178426"
                           "897626212945177628091195786707458122783970171784415105291802893207873272"
                           "974885715430223118336.000";
  // Surrounded by commas, the full number has to be a whole field.
  EXPECT_NE(lines[1].find("," + huge + ","), std::string::npos) << lines[1];
  // The infinite response of the other pair is written out as the word infinity.
  EXPECT_NE(lines[2].find(",infinity,"), std::string::npos) << lines[2];

  r = Glimra({"history", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The expected text puts refused, transaction and unreachable in that order, with unreachable
  // closing the object.
  EXPECT_NE(r.out.find(R"x("refused":1,"transaction":"=SUM(A1)","unreachable":1})x"), std::string::npos)
      << r.out;
  // JSON has no number for infinity, so it is written as a string.
  EXPECT_NE(r.out.find(R"("max":"infinity")"), std::string::npos) << r.out;
  r = Glimra({"history"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("REFUSED UNREACHABLE"), std::string::npos) << r.out;

  // Per run: when a late one arrived, as the table, CSV and JSON say it.
  r = Glimra({"history", "=SUM(A1)"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  lines = Lines(r.out);
  // Without --csv or --json the runs print with no header, one line per run, oldest first.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_TRUE(lines[0].ends_with("  -1.5  " + huge + "  accepted")) << lines[0];
  EXPECT_NE(lines[1].find("  0.500  accepted  delivered "), std::string::npos) << lines[1];
  // The lateness spans t+2s to t+2s+3h: 3h 0m.
  EXPECT_TRUE(lines[1].ends_with(", late by 3h 0m")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with("  refused")) << lines[2];
  EXPECT_TRUE(lines[3].ends_with("  failed")) << lines[3];

  r = Glimra({"history", "=SUM(A1)", "--csv"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  lines = Lines(r.out);
  // The CSV adds a header to the four runs.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], "time,agent,serial,response,state,delivered,late_by,failed");
  EXPECT_NE(lines[1].find(",'@A,-1.5,"), std::string::npos) << "a plain number stays: " << lines[1];
  EXPECT_NE(lines[1].find(",accepted,"), std::string::npos) << lines[1];
  // Delivered on time leaves late_by empty; the last field is 0.
  EXPECT_TRUE(lines[1].ends_with(",,0")) << "on time: no lateness; " << lines[1];
  EXPECT_NE(lines[2].find(",'@A,'-x,0.500,accepted,"), std::string::npos) << lines[2];
  // late_by is in seconds: 3 h is 10800.000.
  EXPECT_TRUE(lines[2].ends_with(",10800.000,0")) << lines[2];
  // A refused run has neither a delivery time nor lateness.
  EXPECT_TRUE(lines[3].ends_with(",refused,,,0")) << lines[3];

  r = Glimra({"history", "=SUM(A1)", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  lines = Lines(r.out);
  // One JSON object per run, each on its own line and with no header.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_NE(lines[0].find(R"("late_by":null)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(R"("late_by":10800.0)"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(R"("delivered":null)"), std::string::npos) << lines[2];
}

TEST_F(ReportCliTest, ReportReadsAJournalWithoutChangingItAndKeepsTheOldPageWhenItFails) {
  ASSERT_EQ(Glimra({"init-db"}).exit_code, 0);
  const std::string other = home / "other.db";
  ASSERT_EQ(Glimra({"init-db", "sqlite:" + other}).exit_code, 0);
  // With DELETE journal mode SQLite keeps no -wal file beside the database, so a -wal file
  // appearing later would mean the report opened it in another mode.
  platform::NewDatabaseConnector()->Open("sqlite:" + other)->Query("PRAGMA journal_mode=DELETE");
  // The raw bytes are kept so any write by report can be detected.
  const std::string before = ReadFile(other);
  const std::string page = home / "page.html";
  WriteFile(page, "the page of yesterday\n");

  // A results database named as the journal is refused, and stays as it was.
  Outcome r = Glimra({"report", "--journal", other, "--out", page});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("not a journal"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(other), before);
  EXPECT_FALSE(std::filesystem::exists(other + "-wal"));

  // A database the report cannot read leaves the old page whole, and no temporary.
  const std::string empty = home / "empty.db";
  // An SQLite file with no tables: it opens, but the report cannot read results from it.
  platform::NewDatabaseConnector()->Open("sqlite:" + empty, platform::OpenMode::CreateIfMissing);
  r = Glimra({"report", "--db", "sqlite:" + empty, "--out", page});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(ReadFile(page), "the page of yesterday\n");
  // A temporary beside the page would have a name starting with ".page.html."; none may be left
  // after the failure.
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind(".page.html.", 0), std::string::npos) << entry.path();
  }

  // This user's journal, read as it is.
  {
    auto journal = NewJournal();
    (void)journal->Record(Upload("login", "A", "1", 0.5), platform::JournalState::Local,
                          std::chrono::system_clock::now());
  }
  // The default results database from init-db together with this journal gives one pair.
  r = Glimra({"report", "--out", page});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(" 1 transaction/agent pairs"), std::string::npos) << r.out;
}

// An agent that only monitors has no results database: its page is the
// journal, and says so at its top.
TEST_F(ReportCliTest, WithoutAResultsDatabaseThePageIsTheJournalAlone) {
  {
    auto journal = NewJournal();
    (void)journal->Record(Upload("login", "A", "1", 0.5), platform::JournalState::Local,
                          std::chrono::system_clock::now());
  }
  const std::string page = home / "page.html";
  // This test never runs init-db, so the configured results database is absent, yet the report
  // still succeeds.
  Outcome r = Glimra({"report", "--out", page});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, page + ": no results database, 1 transaction/agent pairs\n");
  std::string html = ReadFile(page);
  EXPECT_NE(html.find("<p id=\"no-database\" class=\"warn\">No results database (Results "
                      "database not found: "),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<h3>login</h3>"), std::string::npos);

  // The monitoring alone needs no results database and names none.
  r = Glimra({"report", "--monitors", "--out", page});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With --monitors the summary leaves out the missing database.
  EXPECT_EQ(r.out, page + ": 1 transaction/agent pairs\n");
  html = ReadFile(page);
  EXPECT_EQ(html.find("No results database"), std::string::npos);
  EXPECT_NE(html.find("<h1>Monitoring</h1>"), std::string::npos);

  // Asked for the test results alone, there is nothing to show: the error stays.
  r = Glimra({"report", "--tests", "--out", page});
  // --tests needs the results database, so the absence becomes a failure here, with its error code
  // in the message.
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.err.find("error 53"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace glimra::testing
