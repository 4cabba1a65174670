// Objects on their own profile folder with a real results database, and
// reading back what they wrote through a connection of the test's own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "text/ascii.h"
#include "platform/database.h"
#include "schema/schema.h"
#include "tests/mqzelmorapi/core/object_fixture.h"
#include "tests/support/pg_server.h"

namespace glimra::testing {

// The engine is GLIMRA_TEST_ENGINE: "sqlite" (the default) or "postgresql";
// ctest runs the registration suites once for each, so both engines are held
// to the same cases.
class ResultsTest : public ObjectTest {
 protected:
  explicit ResultsTest(bool on_postgres = OnPostgres())
      : pg_(on_postgres ? std::make_unique<PgTestDatabase>(false) : nullptr) {}

  static bool OnPostgres() {
    const char* engine = std::getenv("GLIMRA_TEST_ENGINE");
    return engine && std::string_view(engine) == "postgresql";
  }

  // The database every object of the test uses: the per-user SQLite file, or
  // a database of the test's own on the test server, which does not exist
  // until NewObjectWithDatabase.
  std::string ConnectionString() const {
    return pg_ ? pg_->Uri() : "sqlite:" + Zelmor("results.db");
  }

  std::unique_ptr<zelmor::GlimraTest> NewObject() {
    auto object = ObjectTest::NewObject();
    if (pg_) {
      EXPECT_TRUE(object->config().Write(ConfigFile(), "setting", "sResultsDatabase", pg_->Uri()));
    }
    return object;
  }

  // An object whose database exists with empty tables.
  std::unique_ptr<zelmor::GlimraTest> NewObjectWithDatabase() {
    auto object = NewObject();
    if (!db_) {
      if (pg_) pg_->Create();
      db_ = platform::NewDatabaseConnector()->Open(ConnectionString(),
                                                    platform::OpenMode::CreateIfMissing);
      schema::Apply(*db_, false);
    }
    return object;
  }

  // A screenshot folder of the test's own, named in the agent's settings.
  std::string ScreenshotFolder(zelmor::GlimraTest& object) {
    const std::string shots = profile / "shots";
    std::filesystem::create_directory(shots);
    EXPECT_TRUE(object.config().Write(ConfigFile(), "setting", "sRegScreenShotsDirectory", shots));
    return shots;
  }

  platform::DatabaseConnection& Db() { return *db_; }
  // The test's own database on the test server; null on SQLite.
  PgTestDatabase* Pg() const { return pg_.get(); }

  platform::DbResult Rows(const std::string& sql, const std::vector<platform::DbValue>& params = {}) {
    return db_->Query(sql, params);
  }
  std::int64_t Count(const std::string& table) {
    return platform::AsInt(Rows("SELECT COUNT(*) FROM " + table)[0][0]);
  }

  // After `reports` failure reports of agents running at once against one test
  // context: every report has its row, and every find-or-create made its row once.
  void ExpectEveryReportAndOneOfEachCatalogueRow(std::int64_t reports) {
    EXPECT_EQ(Count("SYS_REGLOG"), reports);
    EXPECT_EQ(platform::AsInt(Rows("SELECT COUNT(DISTINCT REGID) FROM SYS_REGLOG")[0][0]), reports);
    EXPECT_EQ(Count("MQC_SUITE"), 1);
    EXPECT_EQ(Count("MQC_BUILD"), 1);
    EXPECT_EQ(Count("MQC_BUILD_DATES"), 1);
    EXPECT_EQ(Count("MQC_TESTPLANS"), 1);
    EXPECT_EQ(Count("MQC_EXECUTED_TEST_SCRIPTS"), 1);
    EXPECT_EQ(Count("MQT_TESTCASES"), 5);
    EXPECT_EQ(Count("MQC_EXECUTED_TEST_CASES"), reports);
    EXPECT_EQ(platform::AsInt(Rows("SELECT COUNT(*) FROM SYS_REGLOG WHERE RESULT <> 'FAIL' OR "
                                   "TESTCASE NOT IN (SELECT MQ_ID FROM MQT_TESTCASES)")[0][0]),
              0);
  }

  // One row as column (upper case: engines spell names their own way) -> text.
  static std::map<std::string, std::string> AsMap(const platform::DbResult& rows, std::size_t i) {
    std::map<std::string, std::string> out;
    for (std::size_t c = 0; c < rows.columns().size(); ++c) {
      out[text::AsciiUpper(rows.columns()[c])] = platform::AsText(rows[i][c]);
    }
    return out;
  }

 private:
  std::unique_ptr<PgTestDatabase> pg_;
  std::unique_ptr<platform::DatabaseConnection> db_;
};

}  // namespace glimra::testing
