// Opening the results database and the rule that an object tries only once.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/mqzelmorapi/registration/results_fixture.h"
#include "tests/support/helpers.h"

namespace glimra::testing {
namespace {

using ConnectTest = ResultsTest;

// A fresh object starts with mDbKind 0 and no connection. One successful connect sets sDSNDBCon to
// the string it used, sets mDbKind to 1 and opens mConnection, so later code can tell a tried
// connection from an untried one.
TEST_F(ConnectTest, OpensThePerUserDatabase) {
  auto object = NewObjectWithDatabase();
  EXPECT_EQ(object->state().mDbKind, 0);
  EXPECT_EQ(object->registration().ConnectResultsDatabase(), "OK");
  EXPECT_EQ(object->state().sDSNDBCon, ConnectionString());
  EXPECT_EQ(object->state().mDbKind, 1);
  ASSERT_TRUE(object->state().mConnection);
  EXPECT_TRUE(object->state().mConnection->IsOpen());
}

TEST_F(ConnectTest, SettingNamesAnotherDatabase) {
  auto object = NewObject();
  std::string other = profile / "elsewhere.db";
  // The file is created first because connecting does not create a missing database, as the next
  // test checks; only with it in place does the configured database answer OK.
  platform::NewDatabaseConnector()->Open("sqlite:" + other, platform::OpenMode::CreateIfMissing);
  // The setting takes the place of the per-user default, and sDSNDBCon holds exactly the string
  // written here.
  ASSERT_TRUE(object->config().Write(ConfigFile(), "setting", "sResultsDatabase", "sqlite:" + other));
  EXPECT_EQ(object->registration().ConnectResultsDatabase(), "OK");
  EXPECT_EQ(object->state().sDSNDBCon, "sqlite:" + other);
}

TEST_F(ConnectTest, MissingDatabaseGivesItsTextAndRecordsItInDeveloperMode) {
  auto object = NewObject();
  std::string trace = profile / "trace.ini";
  object->state().sDevMode = "1";
  object->state().sGlimraIniPath = trace;
  std::string result = object->registration().ConnectResultsDatabase();
  // The text names the file the per-user default expects. mDbKind still turns to 1, marking the
  // attempt as made, though mConnection stays empty.
  EXPECT_NE(result.find("Results database not found: " + Zelmor("results.db")), std::string::npos);
  EXPECT_EQ(object->state().sDSNDBCon, ConnectionString());
  EXPECT_EQ(object->state().mDbKind, 1);
  EXPECT_FALSE(object->state().mConnection);
  EXPECT_FALSE(std::filesystem::exists(Zelmor("results.db")));
  // In developer mode the failure goes into the RunTimeError section of the file named by
  // sGlimraIniPath, stamped with the platform clock's time, and the entry starts with the
  // connection string.
  EXPECT_EQ(object->config().Read(trace, "RunTimeError", "LastUpdated"), "2025-12-06 05:46:40");
  std::string record = object->config().Read(trace, "RunTimeError", "Glimra_dbconnect");
  EXPECT_EQ(record.rfind(ConnectionString() + " : Results database not found", 0), 0u) << record;
}

TEST_F(ConnectTest, NoRecordOutsideDeveloperModeAndTheContextFileInPlaceOfAFolder) {
  auto object = NewObject();
  std::string trace = profile / "trace.ini";
  object->state().sDevMode = "0";
  object->state().sGlimraIniPath = trace;
  // Outside developer mode the failure text still comes back, but neither the named file nor the
  // context file is written.
  EXPECT_NE(object->registration().ConnectResultsDatabase(), "OK");
  EXPECT_FALSE(std::filesystem::exists(trace));
  EXPECT_FALSE(std::filesystem::exists(Zelmor("glimra.ini")));

  // The initial sGlimraIniPath is a folder, which takes no record: the
  // test-context file does, and the text still comes back.
  auto dev = NewObject();
  dev->state().sDevMode = "1";
  EXPECT_NE(dev->registration().ConnectResultsDatabase().find("not found"), std::string::npos);
  // Read from the context file rather than the folder, which shows where the record was sent.
  std::string record = dev->config().Read(Zelmor("glimra.ini"), "RunTimeError", "Glimra_dbconnect");
  EXPECT_EQ(record.rfind(ConnectionString() + " : Results database not found", 0), 0u) << record;
}

}  // namespace
}  // namespace glimra::testing
