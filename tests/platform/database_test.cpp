// The SQLite engine behind the connection interface, on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "text/ascii.h"
#include "platform/database.h"
#include "schema/schema.h"
#include "tests/platform/engine_contract.h"
#include "tests/support/helpers.h"
#include "tests/support/temp_dir.h"

namespace glimra::testing {
namespace {

using platform::DbValue;
using platform::OpenMode;

// Fixture giving each test a fresh temporary directory; `file` names a database path inside it
// that does not exist yet. `dir` is declared before `file` because `file` is built from it.
class SqliteTest : public ::testing::Test {
 protected:
  // Opens with CreateIfMissing, so the file is made if absent, then applies the schema. The other
  // tests open with the default mode, which must not create anything.
  std::unique_ptr<platform::DatabaseConnection> Create() {
    auto db = connector->Open("sqlite:" + file, OpenMode::CreateIfMissing);
    schema::Apply(*db, false);
    return db;
  }

  TempDir dir;
  std::string file = dir / "results.db";
  std::unique_ptr<platform::DatabaseConnector> connector = platform::NewDatabaseConnector();
};

TEST_F(SqliteTest, MissingFileIsAConnectionErrorAndIsNotCreated) {
  // Opens with the default mode on a missing path; the test expects error number 53, a message
  // naming the path, and no file created as a side effect.
  auto e = Raised([&] { connector->Open("sqlite:" + file); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), 53);
  EXPECT_NE(e->description().find("Results database not found: " + file), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SqliteTest, UnusableTargetsGiveClearErrors) {
  // Three bad targets in turn: a text file, the directory itself, and a string without the
  // "sqlite:" prefix. Each error text is checked for a part that tells the user what went wrong.
  WriteFile(file, "this is no database, just text long enough to fill a header page......");
  auto not_db = Raised([&] { connector->Open("sqlite:" + file); });
  ASSERT_TRUE(not_db);
  EXPECT_NE(not_db->description().find("not a database"), std::string::npos);

  auto folder = Raised([&] { connector->Open("sqlite:" + dir.path().string()); });
  ASSERT_TRUE(folder);
  EXPECT_NE(folder->description().find("Results database (SQLite)"), std::string::npos);

  // For an unrecognised connection string, the message must show the accepted "sqlite:<path>"
  // form.
  auto unknown = Raised([&] { connector->Open("Provider=Microsoft.Jet.OLEDB.4.0"); });
  ASSERT_TRUE(unknown);
  EXPECT_NE(unknown->description().find("sqlite:<path>"), std::string::npos);
}

TEST_F(SqliteTest, TheJournalIsWal) {
  auto db = Create();
  EXPECT_EQ(platform::AsText(db->Query("PRAGMA journal_mode")[0][0]), "wal");
}

TEST_F(SqliteTest, NewDatabaseAndItsLogFilesAreForTheOwnerAlone) {
  // Keeps the setuid, setgid and sticky bits as well (07777). It returns 0 when stat fails, so a
  // missing -wal or -shm file fails the 0600 check.
  auto mode = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  // Umasks from none to most restrictive; all three must still give 0600. The engine therefore has
  // to set the modes itself rather than rely on the umask.
  for (mode_t umask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(umask);
    // Clears the previous round's database and side files so each round creates them anew.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
    ScopedUmask scoped(umask);
    auto db = Create();
    db->Insert("MQC_BUILD", {{"MQ_BUILD", "b"}});  // the WAL and SHM files exist while open
    for (const char* suffix : {"", "-wal", "-shm"}) {
      EXPECT_EQ(mode(file + suffix), 0600u) << suffix;
    }
  }

  // A file that is there already keeps its mode.
  std::filesystem::remove(file);
  // An empty file that already exists is opened and given the schema, yet its 0640 mode must
  // survive.
  WriteFile(file, "");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  Create();
  EXPECT_EQ(mode(file), 0640u);
}

// A new file per test.
struct SqliteEngine {
  static constexpr const char* kName = "sqlite";
  static constexpr const char* kNoSuchTable = "no such table";
  std::unique_ptr<platform::DatabaseConnection> Open() {
    return platform::NewDatabaseConnector()->Open("sqlite:" + (dir / "results.db"), OpenMode::CreateIfMissing);
  }
  TempDir dir;
};
// Runs the shared typed EngineContract suite with SqliteEngine as its type parameter; each test
// gets its own TempDir and so a new file.
INSTANTIATE_TYPED_TEST_SUITE_P(Sqlite, EngineContract, SqliteEngine);

// An empty or whitespace-only setting falls back to "sqlite:<home>/zelmor/results.db". A nonempty
// setting is trimmed and used as given.
TEST(ResultsConnectionString, SettingWinsOverThePerUserFile) {
  EXPECT_EQ(platform::ResultsConnectionString("", "/home/a"), "sqlite:/home/a/zelmor/results.db");
  EXPECT_EQ(platform::ResultsConnectionString("   ", "/home/a"), "sqlite:/home/a/zelmor/results.db");
  EXPECT_EQ(platform::ResultsConnectionString(" sqlite:/x.db ", "/home/a"), "sqlite:/x.db");
}

// AsInt passes integers through, gives 2 for 2.5, and parses numeric text such as "42". Null
// raises error 94 and non-numeric text raises 13, while AsText of null is "".
TEST(DbValue, Conversions) {
  EXPECT_EQ(platform::AsInt(DbValue(std::int64_t{7})), 7);
  EXPECT_EQ(platform::AsInt(DbValue(2.5)), 2);
  EXPECT_EQ(platform::AsInt(DbValue(std::string("42"))), 42);
  EXPECT_EQ(ErrorOf([] { platform::AsInt(DbValue()); }), 94);
  EXPECT_EQ(ErrorOf([] { platform::AsInt(DbValue(std::string("x"))); }), 13);
  EXPECT_EQ(platform::AsText(DbValue()), "");
  EXPECT_TRUE(platform::IsNull(DbValue()));
}

}  // namespace
}  // namespace glimra::testing
