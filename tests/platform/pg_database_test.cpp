// The PostgreSQL engine behind the connection interface, on the test run's server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "text/ascii.h"
#include "platform/database.h"
#include "schema/schema.h"
#include "tests/platform/engine_contract.h"
#include "tests/support/fakes.h"
#include "tests/support/helpers.h"
#include "tests/support/pg_server.h"
#include "tests/support/temp_dir.h"

namespace glimra::testing {
namespace {

using platform::AsInt;
using platform::AsText;

class PgTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::DatabaseConnection> Open(const std::string& uri) { return connector->Open(uri); }
  std::unique_ptr<platform::DatabaseConnection> Create() {
    auto db = Open(pg.Uri());
    schema::Apply(*db, false);
    return db;
  }

  PgTestDatabase pg;
  std::shared_ptr<VirtualSleeper> sleeper = std::make_shared<VirtualSleeper>();
  std::unique_ptr<platform::DatabaseConnector> connector = platform::NewDatabaseConnector(sleeper);
};

// The database's own DateStyle must not matter: every connection sets its own.
struct PgEngine {
  static constexpr const char* kName = "postgresql";
  static constexpr const char* kNoSuchTable =
      "Results database (PostgreSQL): relation \"no_such_table\" does not exist";
  PgEngine() { pg.Admin("ALTER DATABASE " + pg.name() + " SET DateStyle = 'SQL, DMY'"); }
  std::unique_ptr<platform::DatabaseConnection> Open() { return platform::NewDatabaseConnector()->Open(pg.Uri()); }
  PgTestDatabase pg;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Postgresql, EngineContract, PgEngine);

// A transaction that only looked sends its COMMIT without waiting for the
// answer; it must still end on the server at once, not with the next statement.
TEST_F(PgTest, AReadOnlyTransactionEndsAtOnce) {
  auto db = Create();
  platform::InWriteTransaction(*db, [&] { db->Query("SELECT COUNT(*) FROM MQC_BUILD"); });
  EXPECT_FALSE(db->InTransaction());
  const std::string state = "SELECT state FROM pg_stat_activity WHERE datname = current_database() AND "
                            "application_name = 'glimra'";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (pg.Admin(state) != Rows{{"idle"}} && std::chrono::steady_clock::now() < deadline) {
    usleep(10000);
  }
  EXPECT_EQ(pg.Admin(state), Rows{{"idle"}});
  // The connection goes on as usual, in and out of transactions.
  platform::InWriteTransaction(*db, [&] { db->Insert("MQC_BUILD", {{"MQ_BUILD", "b"}}); });
  EXPECT_EQ(AsInt(db->Query("SELECT COUNT(*) FROM MQC_BUILD")[0][0]), 1);
}

TEST_F(PgTest, StatementErrorsNameTheStatementInBrackets) {
  auto db = Create();
  auto e = Raised([&] { db->Query("SELECT * FROM NO_SUCH_TABLE"); });
  ASSERT_TRUE(e);
  EXPECT_NE(e->description().find("[SELECT * FROM NO_SUCH_TABLE]"), std::string::npos);
}

// An agent role as the README sets it up: SELECT, INSERT and UPDATE on the tables only.
class PgPasswordTest : public PgTest {
 protected:
  void SetUp() override {
    Create();
    role = pg.name() + "_agent";
    pg.Admin("CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'");
    pg.Admin("GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO " + role);
  }
  void TearDown() override {
    pg.Admin("DROP OWNED BY " + role);
    pg.Admin("DROP ROLE " + role);
  }
  // The agent's own work: an insert that draws an identity, a look-up, an update.
  void Work(platform::DatabaseConnection& db) {
    std::int64_t id = db.Insert("MQC_SUITE", {{"TESTRUNNAME", "nightly"}});
    db.Execute("UPDATE MQC_SUITE SET RESULT = ? WHERE TESTRUNID = ?", {"PASS", id});
    auto row = db.Query("SELECT RESULT FROM MQC_SUITE WHERE TESTRUNNAME = 'NIGHTLY' AND TESTRUNID = ?", {id});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(AsText(row[0][0]), "PASS");
  }

  std::string role;
  std::string password = "pw-Th1s:is@secret";
  TempDir home;
};

TEST_F(PgPasswordTest, PasswordComesFromTheUriThePassFileOrTheEnvironmentAndIsNeverShown) {
  ScopedEnv no_env_password("PGPASSWORD", std::nullopt);
  ScopedEnv no_pass_file("PGPASSFILE", home / "none");
  const std::string encoded = "pw-Th1s%3Ais%40secret";
  const std::string in_uri = pg.Uri(role, encoded);

  // In the URI: it works, and neither sDSNDBCon's text nor a failure shows it.
  Work(*Open(in_uri));
  std::string shown = platform::ShownConnectionString(in_uri);
  EXPECT_EQ(shown, pg.Uri(role, "***"));
  auto wrong = Raised([&] { Open(pg.Uri(role, "not-it")); });
  ASSERT_TRUE(wrong);
  EXPECT_NE(wrong->description().find("password authentication failed"), std::string::npos);
  EXPECT_EQ(wrong->description().find("not-it"), std::string::npos);
  auto bad_uri = Raised([&] { Open("postgresql://" + role + ":" + encoded + "%zz@/x?host=/nowhere"); });
  ASSERT_TRUE(bad_uri);
  for (const auto& e : {*wrong, *bad_uri}) {
    EXPECT_EQ(e.description().find("secret"), std::string::npos) << e.description();
    EXPECT_EQ(e.description().find('\n'), std::string::npos);
  }

  // Without one anywhere the server refuses.
  EXPECT_NE(Raised([&] { Open(pg.Uri(role)); })->description().find("no password supplied"), std::string::npos);

  // From a password file (PGPASSFILE, as ~/.pgpass would be).
  const PgServer& s = TestPgServer();
  WriteFile(home / "pgpass", s.host + ":" + s.port + ":" + pg.name() + ":" + role + ":pw-Th1s\\:is@secret\n");
  std::filesystem::permissions(home / "pgpass", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  {
    ScopedEnv file("PGPASSFILE", home / "pgpass");
    Work(*Open(pg.Uri(role)));
  }
  {
    ScopedEnv env("PGPASSWORD", password);
    Work(*Open(pg.Uri(role)));
    // key=value text after "postgresql:" reads the same sources
    Work(*Open("postgresql:host=" + s.host + " port=" + s.port + " dbname=" + pg.name() + " user=" + role));
  }
}

TEST_F(PgTest, ADownServerFailsWithinTheConnectTimeOut) {
  // A port where nothing listens: refused at once. A socket folder without a
  // server behaves the same. Neither may take longer than the 2-second time-out.
  TempDir empty;
  for (const std::string& uri : {std::string("postgresql://glimra_admin@127.0.0.1:1/x"),
                                "postgresql:///x?host=" + empty.path().string() + "&port=5999"}) {
    auto start = std::chrono::steady_clock::now();
    auto e = Raised([&] { Open(uri); });
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(e) << uri;
    EXPECT_NE(e->description().find("Results database (PostgreSQL): connection to server"), std::string::npos)
        << e->description();
    EXPECT_LT(took, std::chrono::seconds(3));
  }
}

// Another agent creates the row between this transaction's look-up and its
// insert. The serialisable transaction loses; it runs again, finds the row
// and creates none, also when its body swallows the failure as the
// registration's skip-on-error steps do.
TEST_F(PgTest, ALostConflictRunsTheTransactionAgain) {
  auto a = Create();
  auto b = Open(pg.Uri());
  auto find_or_create = [](platform::DatabaseConnection& db, const std::string& name) {
    if (db.Query("SELECT ID FROM MQC_BUILD WHERE MQ_BUILD = ?", {name}).empty()) {
      db.Insert("MQC_BUILD", {{"MQ_BUILD", name}});
    }
  };
  int runs = 0;
  platform::InWriteTransaction(*a, [&] {
    ++runs;
    bool missing = a->Query("SELECT ID FROM MQC_BUILD WHERE MQ_BUILD = 'B1'").empty();
    if (runs == 1) platform::InWriteTransaction(*b, [&] { find_or_create(*b, "B1"); });
    try {
      if (missing) a->Insert("MQC_BUILD", {{"MQ_BUILD", "b1"}});
    } catch (const automation::AutomationError& e) {
      EXPECT_EQ(e.number(), 3218) << e.description();
    }
  });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(pg.Admin("SELECT MQ_BUILD FROM MQC_BUILD"), Rows{{"B1"}});
  // The pause before the second run went through the injected sleeper: at most 2 ms
  // after one loss.
  ASSERT_EQ(sleeper->pauses.size(), 1u);
  EXPECT_LE(sleeper->pauses[0], 2u);
  sleeper->pauses.clear();
  // A conflict that keeps coming back is given up after a bounded number of runs.
  runs = 0;
  auto e = Raised([&] {
    platform::InWriteTransaction(*a, [&] {
      ++runs;
      std::string name = "C" + std::to_string(runs);
      bool missing = a->Query("SELECT ID FROM MQC_BUILD WHERE MQ_BUILD = ?", {name}).empty();
      platform::InWriteTransaction(*b, [&] { find_or_create(*b, name); });
      if (missing) a->Insert("MQC_BUILD", {{"MQ_BUILD", name}});
    });
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), 3218);
  EXPECT_EQ(runs, platform::kWriteTransactionAttempts);
  // A pause before every further run, each drawn from a range that doubles with every loss.
  ASSERT_EQ(sleeper->pauses.size(), static_cast<std::size_t>(platform::kWriteTransactionAttempts - 1));
  for (std::size_t i = 0; i < sleeper->pauses.size(); ++i) {
    EXPECT_LE(sleeper->pauses[i], 1u << std::min<std::size_t>(i + 1, 6)) << i;
  }
}

// Commits do not wait for the server's disk unless the string asks them to.
TEST_F(PgTest, SynchronousCommitIsOffUnlessTheStringSaysOtherwise) {
  Create();
  EXPECT_EQ(AsText(Open(pg.Uri())->Query("SHOW synchronous_commit")[0][0]), "off");
  EXPECT_EQ(AsText(Open(pg.Uri() + "&options=-c%20synchronous_commit%3Don")->Query("SHOW synchronous_commit")[0][0]),
            "on");
}

// Agents that start together and both miss a row: the serialisable write
// transaction lets only one create it; the other runs again and finds it.
TEST_F(PgTest, ConcurrentFindOrCreateMakesOneRow) {
  Create();
  constexpr int kProcesses = 6, kRounds = 20;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      int status = 0;
      try {
        auto db = Open(pg.Uri());
        for (int round = 0; round < kRounds; ++round) {
          platform::InWriteTransaction(*db, [&] {
            std::string build = "B" + std::to_string(round);
            if (db->Query("SELECT ID FROM MQC_BUILD WHERE MQ_BUILD = ?", {build}).empty()) {
              db->Insert("MQC_BUILD", {{"MQ_BUILD", build}, {"MQ_ACTIVE", 1}});
            }
          });
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "agent %d: %s\n", p, e.what());
        status = 1;
      }
      _exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto rows = pg.Admin("SELECT COUNT(*), COUNT(DISTINCT MQ_BUILD) FROM MQC_BUILD");
  EXPECT_EQ(rows[0][0], std::to_string(kRounds));
  EXPECT_EQ(rows[0][1], std::to_string(kRounds));
}

}  // namespace
}  // namespace glimra::testing
