// The service's store on a real database: a SQLite file, or with
// GLIMRA_TEST_ENGINE=postgresql a database of the test's own on the test
// server (ctest runs these once for each engine).
#include "service/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>

#include "automation/error.h"
#include "platform/database.h"
#include "tests/service/real_png.h"
#include "tests/support/helpers.h"
#include "tests/support/pg_server.h"
#include "tests/support/temp_dir.h"

namespace glimra::service {
namespace {

using service_protocol::Kind;
using service_protocol::ParseReport;
using service_protocol::Report;

// Fixture that opens a fresh database for each test and applies the schema once in its
// constructor, so each test starts from empty tables. Count and Rows read the tables directly
// rather than through Store, which lets a test check what Store actually wrote.
class StoreTest : public ::testing::Test {
 protected:
  // Only the exact value "postgresql" selects the test server. Any other value, or no variable at
  // all, uses a SQLite file in the test's own temporary folder.
  StoreTest() {
    const char* engine = std::getenv("GLIMRA_TEST_ENGINE");
    if (engine != nullptr && std::string_view(engine) == "postgresql") {
      // Kept in pg_ for the fixture's whole life, because connection_ only holds its URI.
      pg_ = std::make_unique<testing::PgTestDatabase>();
      connection_ = pg_->Uri();
    } else {
      connection_ = "sqlite:" + dir_ / "service.db";
    }
    db_ = platform::NewDatabaseConnector()->Open(connection_, platform::OpenMode::CreateIfMissing);
    // The schema is applied here without an upgrade, and SchemaIsAppliedOnceAndUpgradedOnRequest
    // depends on this first application having happened.
    EXPECT_TRUE(ApplySchema(*db_, false));
  }

  // A report that fails to parse records a test failure with its reason and returns a default
  // Report, so the test can go on instead of crashing.
  static Report Parse(const std::string& path, const service_protocol::Pairs& pairs) {
    auto parsed = ParseReport(path, pairs);
    EXPECT_TRUE(parsed.report) << parsed.why;
    return parsed.report.value_or(Report{});
  }
  // The table name is pasted into the SQL as given. Callers pass only fixed table names, and the
  // single cell of the first row is the count.
  std::int64_t Count(const std::string& table) {
    return platform::AsInt(db_->Query("SELECT COUNT(*) FROM " + table)[0][0]);
  }
  platform::DbResult Rows(const std::string& sql) { return db_->Query(sql); }

  testing::TempDir dir_;
  std::unique_ptr<testing::PgTestDatabase> pg_;
  std::string connection_;
  std::unique_ptr<platform::DatabaseConnection> db_;
};

TEST_F(StoreTest, KeepsEachReportOnceWithWhatWasSent) {
  Store store(*db_);
  const Report tx = Parse("/wexa/urlsave/save.php",
                          {{"PID", "1765000001"}, {"RESPONSE", "1.5"}, {"AGENT", "MONITOR01"},
                           {"MQ_STOP", "14.12.2026 10:00:01"}, {"LOGDESC", "a&b ü"}, {"COUNTERNAME", "login"},
                           {"TYPE", "0"}, {"RESULT", "0"}, {"THRESHOLD", "0"}, {"USERPROFILE", "ALICE"},
                           {"VIDEO", "v"}, {"CPU", "1"}, {"MEM", "2"}, {"PROCESS", "3"}});
  const Report comment = Parse("/wexa/urlsave/saveComment.php",
                               {{"PID", "1765000001"}, {"AGENT", "MONITOR01"}, {"COMMENT", "it's 'quoted'"},
                                {"COUNTERNAME", "login"}, {"RESULT", "2"}});
  const Report log = Parse("/wexa/add_testlog.php",
                           {{"PACKAGE", "pkg"}, {"CASE", "case 1"}, {"RELEASE", "r1"}, {"ENVIRONMENT", "staging"},
                            {"RESULT", "1"}, {"COMMENT", "c"}, {"AGENT", "MONITOR01"}, {"APPEND", "0"},
                            {"REQUIREMENT", "q"}, {"BUILD", "b7"}});
  // Each report is saved twice in a row. The first Save stores it and returns true; the second
  // finds the same key and returns false without adding a row.
  for (const Report* r : {&tx, &comment, &log}) {
    EXPECT_TRUE(store.Save(*r));
    EXPECT_FALSE(store.Save(*r));  // sent again: kept once
  }
  EXPECT_EQ(Count("service_transactions"), 1);
  EXPECT_EQ(Count("service_comments"), 1);
  EXPECT_EQ(Count("service_test_log"), 1);

  const auto t = Rows("SELECT agent, identifier, name, response, stop_time, logdesc, tx_type, result, "
                      "threshold, userprofile, video, cpu, mem, process, received_at FROM service_transactions");
  // The expected values follow the order of the SELECT columns. received_at, at index 14, is not
  // sent by the agent, so only its length is compared below.
  const std::vector<std::string> sent = {"MONITOR01", "1765000001", "login", "1.5", "14.12.2026 10:00:01",
                                         "a&b ü", "0", "0", "0", "ALICE", "v", "1", "2", "3"};
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(platform::AsText(t[0][i]), sent[i]) << i;
  EXPECT_EQ(platform::AsText(t[0][14]).size(), 20u);  // YYYY-MM-DDTHH:MM:SSZ

  const auto c = Rows("SELECT agent, identifier, name, comment, result FROM service_comments");
  // Apostrophes come back unchanged, so the text survived SQL quoting intact.
  EXPECT_EQ(platform::AsText(c[0][3]), "it's 'quoted'");
  EXPECT_EQ(platform::AsText(c[0][4]), "2");
  const auto l = Rows("SELECT folder, test_case, release_name, build FROM service_test_log");
  // "wexa" is not among the pairs sent: the folder comes from the request path.
  EXPECT_EQ(platform::AsText(l[0][0]), "wexa");
  EXPECT_EQ(platform::AsText(l[0][1]), "case 1");
  EXPECT_EQ(platform::AsText(l[0][3]), "b7");

  // What differs in any field the key covers is a report of its own.
  Report other_comment = comment;
  // Changing one value of each report produces a different key, so each of these Saves inserts a
  // new row instead of being treated as a repeat.
  other_comment.values[2] = "another comment";
  EXPECT_TRUE(store.Save(other_comment));
  Report other_tx = tx;
  other_tx.values[0] = "1765000002";
  EXPECT_TRUE(store.Save(other_tx));
  Report other_log = log;
  other_log.folder = "qa";
  EXPECT_TRUE(store.Save(other_log));
  // Three rows from the first saves plus three from the changed copies gives 6.
  EXPECT_EQ(Count("service_transactions") + Count("service_comments") + Count("service_test_log"), 6);
}

TEST_F(StoreTest, PicturePiecesInAnyOrderMakeOnePictureOnce) {
  Store store(*db_);
  const std::string png = testing::RealPng(60, 40, 5);
  // The agent's length, another, and one shorter than the media prefix (of a
  // small picture: every piece is then too short to tell the end by).
  const std::pair<std::size_t, std::string> cases[] = {
      {1800, png}, {1501, png}, {5, testing::RealPng(6, 5, 1)}};
  // PID is set to the piece length, so the three cases build pictures with different identifiers.
  // service_pictures therefore grows by one per case and ends at 3.
  for (const auto& [length, picture] : cases) {
    SCOPED_TRACE("pieces of " + std::to_string(length));
    const auto pieces = testing::Pieces(picture, length);
    // At least five pieces, so the shuffled order really differs from the sent order.
    ASSERT_GT(pieces.size(), 4u);
    std::vector<std::size_t> order(pieces.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The fixed seed 11 gives the same order on every run, so a failure can be reproduced.
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    auto piece = [&](std::size_t n) {
      return Parse("/wexa/urlsave/saveMediaHistory.php",
                   {{"PID", std::to_string(length)}, {"AGENT", "MONITOR01"}, {"IMGNUM", "3"},
                    {"SEQNUM", std::to_string(n)}, {"TIME", "10:00:00"}, {"MEDIA", pieces[n]}});
    };
    const std::int64_t before = Count("service_pictures");
    for (std::size_t k = 0; k < order.size(); ++k) {
      EXPECT_TRUE(store.Save(piece(order[k])));
      EXPECT_FALSE(store.Save(piece(order[k])));
      // The picture row appears only when the last missing piece arrives, whichever piece that is.
      // For every earlier k the count stays at before; at the final k it becomes before + 1.
      ASSERT_EQ(Count("service_pictures"), before + (k + 1 == order.size() ? 1 : 0)) << k;
    }
    EXPECT_EQ(Count("service_picture_pieces"), 0);  // gone with the picture put together
    // Pieces sent again after the picture was whole leave nothing behind.
    for (std::size_t n = 0; n < pieces.size(); ++n) EXPECT_FALSE(store.Save(piece(n)));
    EXPECT_EQ(Count("service_picture_pieces"), 0);
  }
  EXPECT_EQ(Count("service_pictures"), 3);

  const auto p = Rows("SELECT kind, agent, identifier, image, taken_at, png_base64, bytes, width, height "
                      "FROM service_pictures WHERE identifier = '1800'");
  EXPECT_EQ(platform::AsText(p[0][0]), "history");
  EXPECT_EQ(platform::AsText(p[0][3]), "3");
  EXPECT_EQ(platform::AsText(p[0][4]), "10:00:00");
  EXPECT_EQ(service_protocol::DecodeBase64(platform::AsText(p[0][5])), png);
  EXPECT_EQ(platform::AsInt(p[0][6]), static_cast<std::int64_t>(png.size()));
  EXPECT_EQ(platform::AsInt(p[0][7]), 60);
  EXPECT_EQ(platform::AsInt(p[0][8]), 40);
}

// The pieces before the last are kept. The last one completes the picture, which fails to decode,
// so that Save throws BadReport and leaves one fewer piece than was sent.
TEST_F(StoreTest, AWholePictureThatDoesNotDecodeIsRefusedAndItsLastPieceNotKept) {
  Store store(*db_);
  // Signature and end chunk, and nothing readable between.
  const std::string fake = testing::PngLike(3000, 2);
  // 3000 bytes in pieces of 1500.
  const auto pieces = testing::Pieces(fake, 1500);
  auto piece = [&](std::size_t n) {
    return Parse("/wexa/urlsave/saveMedia.php",
                 {{"PID", "9"}, {"AGENT", "A"}, {"SEQNUM", std::to_string(n)}, {"MEDIA", pieces[n]}});
  };
  for (std::size_t n = 0; n + 1 < pieces.size(); ++n) EXPECT_TRUE(store.Save(piece(n)));
  EXPECT_THROW(store.Save(piece(pieces.size() - 1)), BadReport);
  EXPECT_EQ(Count("service_pictures"), 0);
  EXPECT_EQ(Count("service_picture_pieces"), static_cast<std::int64_t>(pieces.size() - 1));
}

TEST_F(StoreTest, TokensAreKeptAsSaltedHashesPerAgent) {
  Store store(*db_);
  const std::string first = store.AddToken("monitor01");
  // " MONITOR01 " and "monitor01" name the same agent, and each AddToken creates a new token, so
  // MONITOR01 ends up with two valid tokens.
  const std::string second = store.AddToken(" MONITOR01 ");
  const std::string other = store.AddToken("monitor02");
  EXPECT_EQ(first.size(), 48u);
  EXPECT_NE(first, second);
  EXPECT_TRUE(store.TokenValid("MONITOR01", first));
  EXPECT_TRUE(store.TokenValid("Monitor01", second));
  EXPECT_FALSE(store.TokenValid("MONITOR01", other));  // another agent's
  EXPECT_FALSE(store.TokenValid("MONITOR01", ""));
  // A 47-character prefix of a valid token is refused, so the whole token must match.
  EXPECT_FALSE(store.TokenValid("MONITOR01", first.substr(0, 47)));
  EXPECT_FALSE(store.TokenValid("NOBODY", first));

  // Nowhere in the database, as given or in any column.
  for (const std::string table : {"service_agents", "service_tokens"}) {
    const auto rows = Rows("SELECT * FROM " + table);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < rows.columns().size(); ++c) {
        const std::string value = platform::AsText(rows[r][c]);
        for (const std::string& token : {first, second, other}) {
          EXPECT_EQ(value.find(token), std::string::npos) << table;
        }
      }
    }
  }
  const auto listed = store.ListTokens();
  ASSERT_EQ(listed.size(), 3u);
  // The test expects both MONITOR01 tokens to be listed before the MONITOR02 token.
  EXPECT_EQ(listed[0].agent, "MONITOR01");
  EXPECT_EQ(listed[2].agent, "MONITOR02");

  // Revoke returns how many tokens it removed: 2 here, and 0 when repeated.
  EXPECT_EQ(store.Revoke("monitor01"), 2);
  EXPECT_FALSE(store.TokenValid("MONITOR01", first));
  EXPECT_FALSE(store.TokenValid("MONITOR01", second));
  EXPECT_TRUE(store.TokenValid("MONITOR02", other));
  EXPECT_EQ(store.Revoke("monitor01"), 0);
  EXPECT_EQ(store.ListTokens().size(), 1u);
}

TEST_F(StoreTest, SchemaIsAppliedOnceAndUpgradedOnRequest) {
  // The fixture already applied the schema, so applying it again without an upgrade raises
  // kFileAlreadyExists, which ErrorOf captures.
  EXPECT_EQ(testing::ErrorOf([&] { ApplySchema(*db_, false); }), automation::err::kFileAlreadyExists);
  EXPECT_FALSE(ApplySchema(*db_, true));
  EXPECT_TRUE(MissingTables(*db_).empty());
}

}  // namespace
}  // namespace glimra::service
