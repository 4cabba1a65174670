// Registration into PostgreSQL where it differs from SQLite: a server that is
// down, passwords, a fleet of agents at once, and the agents' narrow grants.
// (Every other registration case runs on both engines from the same tests.)
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/postgresql/pg_database.h"
#include "tests/mqzelmorapi/registration/results_fixture.h"
#include "tests/support/helpers.h"

namespace glimra::testing {
namespace {

using automation::Variant;

class PgRegistrationTest : public ResultsTest {
 protected:
  PgRegistrationTest() : ResultsTest(true) {}

  std::int16_t Report(zelmor::GlimraTest& o, Variant test_case = 0) {
    Variant number = 1004, text = "Object not found", capture = 0, force = "";
    return o.registration().ErrorManager(number, text, capture, force, test_case);
  }
  std::unique_ptr<zelmor::GlimraTest> ObjectOn(const std::string& connection) {
    auto o = ObjectTest::NewObject();
    EXPECT_TRUE(o->config().Write(ConfigFile(), "setting", "sResultsDatabase", connection));
    return o;
  }
};

TEST_F(PgRegistrationTest, DownServerGivesErr003WithinTheTimeOutAndShowsNoPassword) {
  TempDir no_server;
  const std::string secret = "Hunter2-secret";
  const std::string uri =
      "postgresql://agent:" + secret + "@/results?host=" + no_server.path().string() + "&port=5999";
  auto o = ObjectOn(uri);
  const std::string trace = profile / "trace.ini";
  o->state().sDevMode = "1";
  o->state().sGlimraIniPath = trace;

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(o->registration().RegisterManagedResult(0, 0, "0", "1 - x", "", "", "", "", ""), "ERR#003");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(Report(*o), 1);  // no second attempt: ERR#001 inside, 1 outside
  EXPECT_EQ(o->state().mDbKind, 1);

  const std::string shown = "postgresql://agent:***@/results?host=" + no_server.path().string() + "&port=5999";
  EXPECT_EQ(o->state().sDSNDBCon, shown);
  std::string record = o->config().Read(trace, "RunTimeError", "Glimra_dbconnect");
  EXPECT_EQ(record.rfind(shown + " : Results database (PostgreSQL): connection to server on socket", 0), 0u)
      << record;
  EXPECT_EQ(ReadFile(trace).find(secret), std::string::npos);
}

TEST_F(PgRegistrationTest, MissingDatabaseIsAConnectionErrorWithItsName) {
  auto o = NewObject();  // the test's database is not created
  std::string result = o->registration().ConnectResultsDatabase();
  EXPECT_NE(result.find("database \"" + Pg()->name() + "\" does not exist"), std::string::npos) << result;
  EXPECT_FALSE(o->state().mConnection);
}

// Agents get SELECT, INSERT and UPDATE on the tables and nothing more, and
// their password from a password file; a whole registration works with that.
TEST_F(PgRegistrationTest, AnAgentRoleWithTableGrantsOnlyRegistersEverything) {
  NewObjectWithDatabase();
  const std::string role = Pg()->name() + "_agent";
  Pg()->Admin("CREATE ROLE " + role + " LOGIN PASSWORD 'agent-pw'");
  Pg()->Admin("GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO " + role);
  const PgServer& s = TestPgServer();
  WriteFile(profile / "pgpass", s.host + ":" + s.port + ":*:" + role + ":agent-pw\n");
  std::filesystem::permissions(profile / "pgpass", std::filesystem::perms::owner_read);
  {
    ScopedEnv pass_file("PGPASSFILE", profile / "pgpass");
    auto o = ObjectOn(Pg()->Uri(role));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Report(*o, 42), 1);
    EXPECT_EQ(o->registration().RegisterManagedResult(1, 0, "42", "0 - ok", "", "", "", "", ""), "OK");
  }
  EXPECT_EQ(Count("SYS_REGLOG"), 3);
  EXPECT_EQ(Count("MQT_TESTCASES"), 1);
  EXPECT_EQ(Count("MQC_EXECUTED_TEST_CASES"), 3);
  EXPECT_EQ(platform::AsText(Rows("SELECT RESULT FROM MQC_SUITE")[0][0]), "FAIL");
  Pg()->Admin("DROP OWNED BY " + role);
  Pg()->Admin("DROP ROLE " + role);
}

// A report whose build, run, plan, script and test case exist takes three
// round trips (look-ups and writes together, the test case's rows, the
// commit), one without a test case two; nothing waits for a savepoint.
TEST_F(PgRegistrationTest, AReportTakesThreeRoundTripsWithItsTestCaseAndTwoWithout) {
  NewObjectWithDatabase();
  auto o = NewObject();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Report(*o, 42), 1);  // connects and creates
  struct Case {
    Variant test_case;
    std::uint64_t trips;
  } cases[] = {{42, 3}, {0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test_case.ToString());
    const std::uint64_t before = platform::postgresql::RoundTrips();
    EXPECT_EQ(Report(*o, c.test_case), 1);
    EXPECT_EQ(platform::postgresql::RoundTrips() - before, c.trips);
  }
  EXPECT_EQ(Count("SYS_REGLOG"), 4);
  EXPECT_EQ(Count("MQC_EXECUTED_TEST_CASES"), 3);
  EXPECT_EQ(Count("mqc_testplans_mapped"), 1);
}

// Statements sent together have no savepoints between them: when one fails,
// the report is taken again step by step, where a failing statement is
// skipped alone. Here the agent may not add build dates, so every other row
// of the report is still written, each once.
TEST_F(PgRegistrationTest, AStatementThatFailsIsSkippedAloneAsStepByStep) {
  NewObjectWithDatabase();
  const std::string role = Pg()->name() + "_nodates";
  Pg()->Admin("CREATE ROLE " + role + " LOGIN PASSWORD 'agent-pw'");
  Pg()->Admin("GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO " + role);
  Pg()->Admin("REVOKE INSERT ON MQC_BUILD_DATES FROM " + role);
  const PgServer& s = TestPgServer();
  WriteFile(profile / "pgpass", s.host + ":" + s.port + ":*:" + role + ":agent-pw\n");
  std::filesystem::permissions(profile / "pgpass", std::filesystem::perms::owner_read);
  {
    ScopedEnv pass_file("PGPASSFILE", profile / "pgpass");
    auto o = ObjectOn(Pg()->Uri(role));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(o->registration().RegisterManagedResult(0, 0, "42", "1 - x", "", "", "", "", ""), "OK");
  }
  EXPECT_EQ(Count("MQC_BUILD_DATES"), 0);
  EXPECT_EQ(Count("MQC_BUILD"), 1);
  EXPECT_EQ(Count("MQC_SUITE"), 1);
  EXPECT_EQ(Count("MQC_TESTPLANS"), 1);
  EXPECT_EQ(Count("MQC_EXECUTED_TEST_SCRIPTS"), 1);
  EXPECT_EQ(Count("SYS_REGLOG"), 2);
  EXPECT_EQ(Count("MQT_TESTCASES"), 1);
  EXPECT_EQ(Count("MQC_EXECUTED_TEST_CASES"), 2);
  Pg()->Admin("DROP OWNED BY " + role);
  Pg()->Admin("DROP ROLE " + role);
}

// Eight agents that start together, each reporting 250 failures for five test
// cases: every row arrives and each find-or-create made its row once.
TEST_F(PgRegistrationTest, EightAgentsAtOnceLeaveOneRunAndEveryRow) {
  NewObjectWithDatabase();
  constexpr int kAgents = 8, kReports = 250;
  std::vector<pid_t> agents;
  for (int a = 0; a < kAgents; ++a) {
    pid_t pid = fork();
    if (pid == 0) {
      // _exit: the parent's connections must not be closed from here.
      int failures = 0;
      auto o = NewObject();
      for (int i = 0; i < kReports; ++i) {
        if (o->registration().RegisterManagedResult(0, 0, std::to_string(101 + i % 5), "1004 - x", "s.vbs",
                                                    "b1", "env", "nightly", "1") != "OK") {
          ++failures;
        }
      }
      if (failures) std::fprintf(stderr, "agent %d: %d reports failed\n", a, failures);
      _exit(failures == 0 ? 0 : 1);
    }
    agents.push_back(pid);
  }
  for (pid_t pid : agents) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "agent status " << status;
  }
  ExpectEveryReportAndOneOfEachCatalogueRow(kAgents * kReports);
}

}  // namespace
}  // namespace glimra::testing
