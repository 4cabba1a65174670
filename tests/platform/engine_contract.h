// What every engine of the results database must do, the same for each: a
// typed test suite that database_test.cpp runs on SQLite files and
// pg_database_test.cpp on the test server. An engine type gives:
//   std::unique_ptr<DatabaseConnection> Open();  // a new connection to its one database
//   static constexpr const char* kName;          // what engine() answers
//   static constexpr const char* kNoSuchTable;   // its text for SELECT * FROM NO_SUCH_TABLE
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "text/ascii.h"
#include "platform/database.h"
#include "schema/schema.h"
#include "tests/support/helpers.h"

namespace glimra::testing {

template <class Engine>
class EngineContract : public ::testing::Test {
 protected:
  std::unique_ptr<platform::DatabaseConnection> Create() {
    auto db = engine.Open();
    schema::Apply(*db, false);
    return db;
  }
  Engine engine;
};

TYPED_TEST_SUITE_P(EngineContract);

TYPED_TEST_P(EngineContract, InsertReturnsTheIdentityAndValuesStayAsGiven) {
  using platform::AsInt;
  using platform::AsText;
  auto db = this->Create();
  EXPECT_EQ(db->engine(), TypeParam::kName);
  EXPECT_TRUE(db->IsOpen());
  const std::string tricky = "O'Brien\\'); DROP TABLE MQC_BUILD; -- ? $1";
  std::int64_t first = db->Insert("MQC_BUILD", {{"MQ_BUILD", tricky}, {"MQ_ACTIVE", 1}});
  std::int64_t second = db->Insert("MQC_BUILD", {{"MQ_BUILD", "b2"}, {"MQ_ACTIVE", 1}});
  EXPECT_EQ(second, first + 1);

  // Text compares without regard to case; a "?" inside a literal is no
  // placeholder; columns are read by position and by name in any case.
  auto rows = db->Query("SELECT ID, MQ_BUILD FROM MQC_BUILD WHERE MQ_BUILD = ? AND '?' = '?'",
                        {text::AsciiUpper(tricky)});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(AsInt(rows[0][0]), first);
  EXPECT_EQ(AsText(rows[0]["mq_build"]), tricky);
  EXPECT_EQ(AsText(rows[0]["MQ_BUILD"]), tricky);
  EXPECT_EQ(ErrorOf([&] { (void)rows[0]["NOPE"]; }), 3265);

  EXPECT_EQ(db->Execute("UPDATE MQC_BUILD SET MQ_ACTIVE = ? WHERE ID = ?", {0, second}), 1);
  auto count = db->Query("SELECT COUNT(*), MAX(MQ_ACTIVE), SUM(ID) * 0.5 FROM MQC_BUILD WHERE MQ_ACTIVE = 0");
  EXPECT_EQ(AsInt(count[0][0]), 1);
  EXPECT_EQ(AsInt(count[0][1]), 0);
  EXPECT_TRUE(std::holds_alternative<double>(count[0][2]));
  EXPECT_TRUE(platform::IsNull(db->Query("SELECT MAX(TESTRUNID) FROM MQC_SUITE")[0][0]));
}

TYPED_TEST_P(EngineContract, DatesAndTimesComeBackAsIsoText) {
  using namespace std::chrono;
  auto db = this->Create();
  platform::DbDate day = 2024y / December / 31;
  platform::DbTimestamp at = local_days(day) + 13h + 5min + 9s;
  db->Insert("MQT_TESTCASE_ID", {{"USERNAME", "AUTO-SCRIPT"}, {"EVENTDATE", day}});
  db->Insert("SYS_REGLOG", {{"LOGDATE", day}, {"LOGTIME", at}});
  EXPECT_EQ(platform::AsText(db->Query("SELECT EVENTDATE FROM MQT_TESTCASE_ID")[0][0]), "2024-12-31");
  auto row = db->Query("SELECT LOGDATE, LOGTIME FROM SYS_REGLOG WHERE LOGDATE = ?", {day});
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(platform::AsText(row[0][0]), "2024-12-31");
  EXPECT_EQ(platform::AsText(row[0][1]), "2024-12-31 13:05:09");
}

TYPED_TEST_P(EngineContract, WriteTransactionCommitsOrRollsBackAsAWhole) {
  auto db = this->Create();
  platform::InWriteTransaction(*db, [&] {
    db->Insert("MQC_BUILD", {{"MQ_BUILD", "kept"}});
    // A failing statement that the body handles undoes only itself...
    EXPECT_TRUE(Raised([&] { db->Query("SELECT nothing FROM nowhere"); }));
    // ...and a nested guard joins the open transaction instead of committing early.
    platform::InWriteTransaction(*db, [&] { db->Insert("MQC_BUILD", {{"MQ_BUILD", "kept too"}}); });
    EXPECT_TRUE(db->InTransaction());
  });
  EXPECT_FALSE(db->InTransaction());
  // An error that leaves the body undoes the whole transaction.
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

TYPED_TEST_P(EngineContract, ErrorsNameTheStatementAndSchemaIsAppliedOnceUnlessUpgraded) {
  auto db = this->Create();
  auto e = Raised([&] { db->Query("SELECT * FROM NO_SUCH_TABLE"); });
  ASSERT_TRUE(e);
  EXPECT_NE(e->description().find(TypeParam::kNoSuchTable), std::string::npos) << e->description();
  EXPECT_NE(e->description().find("SELECT * FROM NO_SUCH_TABLE"), std::string::npos);
  EXPECT_EQ(ErrorOf([&] { db->Insert("SYS_REGLOG; DROP TABLE X", {{"LOG", "x"}}); }), 5);

  EXPECT_EQ(schema::ExistingTables(*db).size(), std::size(schema::kTables));
  db->Insert("SYS_REGLOG", {{"LOG", "kept"}});
  EXPECT_EQ(ErrorOf([&] { schema::Apply(*db, false); }), 58);
  db->Execute("DROP TABLE MQC_STORY_EXPORT");
  EXPECT_EQ(schema::Apply(*db, true), schema::Outcome::Upgraded);
  EXPECT_EQ(schema::ExistingTables(*db).size(), std::size(schema::kTables));
  EXPECT_EQ(platform::AsInt(db->Query("SELECT COUNT(*) FROM SYS_REGLOG")[0][0]), 1);
}

REGISTER_TYPED_TEST_SUITE_P(EngineContract, InsertReturnsTheIdentityAndValuesStayAsGiven,
                            DatesAndTimesComeBackAsIsoText, WriteTransactionCommitsOrRollsBackAsAWhole,
                            ErrorsNameTheStatementAndSchemaIsAppliedOnceUnlessUpgraded);

}  // namespace glimra::testing
