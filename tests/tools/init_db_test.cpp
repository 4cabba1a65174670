// `glimra init-db` against the real class library and a real SQLite file.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "platform/database.h"
#include "schema/schema.h"
#include "tests/support/helpers.h"
#include "tests/support/pg_server.h"
#include "tests/support/temp_dir.h"
#include "tools/glimra/cli.h"

namespace glimra::testing {
namespace {

// Uses GLIMRA_CLASS_LIBRARY when it is set. Otherwise it resolves /proc/self/exe through any
// symlinks to the real test binary, then takes the library path relative to that binary's folder,
// so it works wherever the build tree is run from.
std::string ClassLibrary() {
  if (const char* v = std::getenv("GLIMRA_CLASS_LIBRARY")) return v;
  return (std::filesystem::canonical("/proc/self/exe").parent_path() /
          "../lib/glimra/libMQZelmorAPI.so")
      .string();
}

// Each test gets a fresh temporary home. USERPROFILE and GLIMRA_CLASS_REGISTRY point into it for
// the test's lifetime, so the profile, registry and default database files never touch the real
// ones.
class InitDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the profile folder is made here; the zelmor folder under it is left for the commands
    // themselves to create, which the first test relies on.
    std::filesystem::create_directory(home.path() / "profile");
    // Every test needs the class library registered in the temporary registry before any other
    // command; a failure stops the test and shows the CLI's error output.
    ASSERT_EQ(Glimra({"register", ClassLibrary()}), 0) << err.str();
  }
  // Runs the CLI in this process and empties both streams first, so each assertion sees only the
  // output of this one call.
  int Glimra(const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    return cli::Run(args, out, err);
  }
  // Opens a separate connection and counts the tables schema::ExistingTables finds. Comparing that
  // count with std::size(schema::kTables) checks that the whole schema is there.
  std::size_t Tables(const std::string& connection) {
    auto db = platform::NewDatabaseConnector()->Open(connection);
    return schema::ExistingTables(*db).size();
  }

  // Declared before the ScopedEnv members that use it, so it is constructed first and destroyed
  // last.
  TempDir home;
  ScopedEnv profile_env{"USERPROFILE", home / "profile"};
  ScopedEnv registry_env{"GLIMRA_CLASS_REGISTRY", home / "classes.ini"};
  std::ostringstream out, err;
};

TEST_F(InitDbTest, CreatesTheDefaultDatabaseAfterTheStartUpAndRefusesASecondTime) {
  const std::string file = home / "profile/zelmor/results.db";
  // Under umask 022 a plain new file would be 0644, so the 0600 check below shows the mode is set
  // explicitly.
  ScopedUmask umask(022);
  ASSERT_EQ(Glimra({"init-db"}), 0) << err.str();
  EXPECT_EQ(out.str(), "created results database sqlite:" + file + "\n");
  EXPECT_TRUE(std::filesystem::exists(home / "profile/zelmor/config.ini"));
  EXPECT_EQ(Tables("sqlite:" + file), std::size(schema::kTables));
  // For the owner alone, as the INI files are, whatever the umask.
  EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(file).permissions()), 0600u);

  // A second plain init-db fails with status 1 because the tables already exist; only --upgrade
  // accepts an existing schema.
  EXPECT_EQ(Glimra({"init-db"}), 1);
  EXPECT_NE(err.str().find("already has its tables"), std::string::npos) << err.str();
  EXPECT_EQ(Glimra({"init-db", "--upgrade"}), 0) << err.str();
  EXPECT_EQ(out.str(), "upgraded results database sqlite:" + file + "\n");
}

TEST_F(InitDbTest, TakesTheConnectionFromTheArgumentOrTheSetting) {
  const std::string given = home / "given.db";
  ASSERT_EQ(Glimra({"init-db", "sqlite:" + given}), 0) << err.str();
  EXPECT_EQ(Tables("sqlite:" + given), std::size(schema::kTables));

  const std::string configured = home / "configured.db";
  // Stores sResultsDatabase through InitialiseAgent. The init-db without an argument that follows
  // must take this setting instead of the default profile location, which is never created.
  ASSERT_EQ(Glimra({"call", "InitialiseAgent", "sResultsDatabase", "sqlite:" + configured}), 0);
  ASSERT_EQ(Glimra({"init-db"}), 0) << err.str();
  EXPECT_EQ(Tables("sqlite:" + configured), std::size(schema::kTables));
  EXPECT_FALSE(std::filesystem::exists(home / "profile/zelmor/results.db"));

  // A scheme the CLI does not know is refused with status 1 and a message, not silently mapped to
  // a file.
  EXPECT_EQ(Glimra({"init-db", "mysql://nowhere"}), 1);
  EXPECT_NE(err.str().find("Unknown results database connection string"), std::string::npos);
}

// A database made before the detail tables existed: --upgrade adds them and
// keeps every row it had.
TEST_F(InitDbTest, UpgradeAddsTheDetailTablesAndKeepsTheRows) {
  const std::string connection = "sqlite:" + (home / "old.db");
  ASSERT_EQ(Glimra({"init-db", connection}), 0) << err.str();
  {
    auto db = platform::NewDatabaseConnector()->Open(connection);
    // Dropping the two detail tables and adding one row gives a database that is two tables short
    // and holds data; the upgrade must restore both tables and leave the row alone.
    db->Execute("DROP TABLE GLIMRA_RESULT_DETAIL");
    db->Execute("DROP TABLE GLIMRA_INVOCATION");
    db->Execute("INSERT INTO SYS_REGLOG (SCRIPTNAME, RESULT) VALUES ('old_test', 'PASS')");
  }
  ASSERT_EQ(Tables(connection), std::size(schema::kTables) - 2);
  ASSERT_EQ(Glimra({"init-db", "--upgrade", connection}), 0) << err.str();
  EXPECT_EQ(Tables(connection), std::size(schema::kTables));
  auto db = platform::NewDatabaseConnector()->Open(connection);
  const auto rows = db->Query("SELECT SCRIPTNAME FROM SYS_REGLOG");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(platform::AsText(rows[0][0]), "old_test");
}

// A file whose folders are not there yet: they are made, parents included,
// for the owner alone whatever the umask; folders that exist keep their mode.
TEST_F(InitDbTest, MakesTheMissingFoldersOfASqliteFileForTheOwnerAlone) {
  ScopedUmask umask(022);
  std::filesystem::create_directory(home / "open");
  std::filesystem::permissions(home / "open", std::filesystem::perms(0755));
  const std::string file = home / "open/new/deeper/results.db";
  ASSERT_EQ(Glimra({"init-db", "sqlite:" + file}), 0) << err.str();
  EXPECT_EQ(Tables("sqlite:" + file), std::size(schema::kTables));
  auto mode = [](const std::string& path) {
    return static_cast<unsigned>(std::filesystem::status(path).permissions());
  };
  // With umask 022, new folders would normally be 0755; 0700 for both the made parent and its
  // child shows the mode is forced.
  EXPECT_EQ(mode(home / "open/new"), 0700u);
  EXPECT_EQ(mode(home / "open/new/deeper"), 0700u);
  EXPECT_EQ(mode(home / "open"), 0755u);
  EXPECT_EQ(mode(file), 0600u);

  // A folder in the way that is a file: the folder's error, nothing made.
  WriteFile(home / "plain", "x");
  // Here plain is a file, so making plain/sub fails. The error must carry code 76 and name the
  // folder that could not be made.
  EXPECT_EQ(Glimra({"init-db", "sqlite:" + (home / "plain/sub/results.db")}), 1);
  EXPECT_NE(err.str().find("error 76"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find(home / "plain/sub"), std::string::npos) << err.str();
}

TEST_F(InitDbTest, AppliesThePostgresqlSchemaToAServerDatabaseWithoutShowingThePassword) {
  PgTestDatabase pg;
  const std::string role = pg.name() + "_owner";
  // The role's name is derived from the test database's name and is removed again at the end,
  // after its objects are dropped.
  pg.Admin("CREATE ROLE " + role + " LOGIN PASSWORD 'Owner-pw'");
  pg.Admin("GRANT CREATE ON DATABASE " + pg.name() + " TO " + role);
  pg.Admin("GRANT CREATE ON SCHEMA public TO " + role);
  const std::string uri = pg.Uri(role, "Owner-pw");
  ASSERT_EQ(Glimra({"init-db", uri}), 0) << err.str();
  // The connection is echoed with the password replaced by ***, built with the same Uri helper so
  // the formats match.
  EXPECT_EQ(out.str(), "created results database " + pg.Uri(role, "***") + "\n");
  EXPECT_EQ(Tables(pg.Uri()), std::size(schema::kTables));
  // Columns come back ordered by name (mq_date, testrunid, testrunname), so the expected rows are
  // date, integer and the information_schema label for a user-defined type.
  EXPECT_EQ(pg.Admin("SELECT data_type FROM information_schema.columns WHERE table_name = 'mqc_suite' AND "
                     "column_name IN ('testrunname', 'mq_date', 'testrunid') ORDER BY column_name"),
            (Rows{{"date"}, {"integer"}, {"USER-DEFINED"}}));

  EXPECT_EQ(Glimra({"init-db", uri}), 1);
  EXPECT_NE(err.str().find("already has its tables"), std::string::npos) << err.str();
  // Removing one table makes the schema incomplete, so --upgrade has something to add while the
  // other tables already exist.
  pg.Admin("DROP TABLE mqc_story_export");
  ASSERT_EQ(Glimra({"init-db", "--upgrade", uri}), 0) << err.str();
  EXPECT_EQ(out.str(), "upgraded results database " + pg.Uri(role, "***") + "\n");
  EXPECT_EQ(Tables(pg.Uri()), std::size(schema::kTables));
  // A role that still owns objects cannot be dropped, so its tables and privileges are removed
  // first.
  pg.Admin("DROP OWNED BY " + role);
  pg.Admin("DROP ROLE " + role);
}

}  // namespace
}  // namespace glimra::testing
