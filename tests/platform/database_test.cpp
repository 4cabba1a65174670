// The SQLite engine behind the connection interface, on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "automation/ascii.h"
#include "platform/database.h"
#include "schema/schema.h"
#include "tests/support/helpers.h"
#include "tests/support/temp_dir.h"

namespace glimra::testing {
namespace {

using platform::DbValue;
using platform::OpenMode;

class SqliteTest : public ::testing::Test {
 protected:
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
  auto e = Raised([&] { connector->Open("sqlite:" + file); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), 53);
  EXPECT_NE(e->description().find("Results database not found: " + file), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SqliteTest, UnusableTargetsGiveClearErrors) {
  WriteFile(file, "this is no database, just text long enough to fill a header page......");
  auto not_db = Raised([&] { connector->Open("sqlite:" + file); });
  ASSERT_TRUE(not_db);
  EXPECT_NE(not_db->description().find("not a database"), std::string::npos);

  auto folder = Raised([&] { connector->Open("sqlite:" + dir.path().string()); });
  ASSERT_TRUE(folder);
  EXPECT_NE(folder->description().find("Results database (SQLite)"), std::string::npos);

  auto unknown = Raised([&] { connector->Open("Provider=Microsoft.Jet.OLEDB.4.0"); });
  ASSERT_TRUE(unknown);
  EXPECT_NE(unknown->description().find("sqlite:<path>"), std::string::npos);
}

TEST_F(SqliteTest, InsertReturnsTheAutoNumberAndValuesStayAsGiven) {
  auto db = Create();
  EXPECT_EQ(db->engine(), "sqlite");
  EXPECT_TRUE(db->IsOpen());
  const std::string tricky = "O'Brien'); DROP TABLE MQC_BUILD; --";
  std::int64_t first = db->Insert("MQC_BUILD", {{"MQ_BUILD", tricky}, {"MQ_ACTIVE", 1}});
  std::int64_t second = db->Insert("MQC_BUILD", {{"MQ_BUILD", "b2"}, {"MQ_ACTIVE", 1}});
  EXPECT_EQ(second, first + 1);

  // Text compares without regard to case; read by position and by name.
  auto rows = db->Query("SELECT ID, MQ_BUILD FROM MQC_BUILD WHERE MQ_BUILD = ?",
                        {automation::AsciiUpper(tricky)});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(platform::AsInt(rows[0][0]), first);
  EXPECT_EQ(platform::AsText(rows[0]["mq_build"]), tricky);
  EXPECT_EQ(ErrorOf([&] { (void)rows[0]["NOPE"]; }), 3265);

  EXPECT_EQ(db->Execute("UPDATE MQC_BUILD SET MQ_ACTIVE = ? WHERE ID = ?", {0, second}), 1);
  EXPECT_EQ(platform::AsInt(db->Query("SELECT COUNT(*) FROM MQC_BUILD WHERE MQ_ACTIVE = 0")[0][0]),
            1);
}

TEST_F(SqliteTest, DatesAreStoredAsIsoText) {
  using namespace std::chrono;
  auto db = Create();
  platform::DbDate day = 2024y / December / 31;
  platform::DbTimestamp at = local_days(day) + 13h + 5min + 9s;
  db->Insert("MQT_TESTCASE_ID", {{"USERNAME", "AUTO-SCRIPT"}, {"EVENTDATE", day}});
  db->Insert("SYS_REGLOG", {{"LOGDATE", day}, {"LOGTIME", at}});
  EXPECT_EQ(platform::AsText(db->Query("SELECT EVENTDATE FROM MQT_TESTCASE_ID")[0][0]),
            "2024-12-31");
  auto row = db->Query("SELECT LOGDATE, LOGTIME FROM SYS_REGLOG WHERE LOGDATE = ?", {day});
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(platform::AsText(row[0][1]), "2024-12-31 13:05:09");
}

TEST_F(SqliteTest, WriteTransactionCommitsOrRollsBackAsAWhole) {
  auto db = Create();
  platform::InWriteTransaction(*db, [&] {
    db->Insert("MQC_BUILD", {{"MQ_BUILD", "kept"}});
    // A nested guard joins the open transaction instead of committing early.
    platform::InWriteTransaction(*db, [&] { db->Insert("MQC_BUILD", {{"MQ_BUILD", "kept too"}}); });
    EXPECT_TRUE(db->InTransaction());
  });
  EXPECT_FALSE(db->InTransaction());
  EXPECT_TRUE(Raised([&] {
    platform::InWriteTransaction(*db, [&] {
      db->Insert("MQC_BUILD", {{"MQ_BUILD", "lost"}});
      db->Query("SELECT nothing FROM nowhere");
    });
  }));
  EXPECT_FALSE(db->InTransaction());
  auto rows = db->Query("SELECT MQ_BUILD FROM MQC_BUILD ORDER BY ID");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(platform::AsText(rows[1][0]), "kept too");
}

TEST_F(SqliteTest, WalJournalAndStatementErrorsNameTheStatement) {
  auto db = Create();
  EXPECT_EQ(platform::AsText(db->Query("PRAGMA journal_mode")[0][0]), "wal");
  auto e = Raised([&] { db->Query("SELECT * FROM NO_SUCH_TABLE"); });
  ASSERT_TRUE(e);
  EXPECT_NE(e->description().find("no such table"), std::string::npos);
  EXPECT_NE(e->description().find("SELECT * FROM NO_SUCH_TABLE"), std::string::npos);
  EXPECT_EQ(ErrorOf([&] { db->Insert("SYS_REGLOG; DROP TABLE X", {{"LOG", "x"}}); }), 5);
}

TEST_F(SqliteTest, NewDatabaseAndItsLogFilesAreForTheOwnerAlone) {
  auto mode = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  for (mode_t umask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(umask);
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
  WriteFile(file, "");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  Create();
  EXPECT_EQ(mode(file), 0640u);
}

TEST_F(SqliteTest, SchemaIsAppliedOnceUnlessUpgraded) {
  auto db = Create();
  EXPECT_EQ(schema::ExistingTables(*db).size(), std::size(schema::kTables));
  db->Insert("SYS_REGLOG", {{"LOG", "kept"}});
  auto e = Raised([&] { schema::Apply(*db, false); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), 58);
  db->Execute("DROP TABLE MQC_STORY_EXPORT");
  EXPECT_EQ(schema::Apply(*db, true), schema::Outcome::Upgraded);
  EXPECT_EQ(schema::ExistingTables(*db).size(), std::size(schema::kTables));
  EXPECT_EQ(platform::AsInt(db->Query("SELECT COUNT(*) FROM SYS_REGLOG")[0][0]), 1);
}

TEST(ResultsConnectionString, SettingWinsOverThePerUserFile) {
  EXPECT_EQ(platform::ResultsConnectionString("", "/home/a"), "sqlite:/home/a/zelmor/results.db");
  EXPECT_EQ(platform::ResultsConnectionString("   ", "/home/a"), "sqlite:/home/a/zelmor/results.db");
  EXPECT_EQ(platform::ResultsConnectionString(" sqlite:/x.db ", "/home/a"), "sqlite:/x.db");
}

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
