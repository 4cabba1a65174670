// Pictures to the service: the encoder, the piece senders, and the two
// operations that take pictures from the results database and from files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "reporting/encode.h"
#include "platform/database.h"
#include "platform/posix/posix_file_system.h"
#include "schema/schema.h"
#include "tests/mqzelmorapi/monitoring/service_fixture.h"
#include "tests/support/helpers.h"
#include "tests/support/http_server.h"

namespace glimra::testing {
namespace {

// Upload paths for picture pieces and for history pictures, compared exactly by Got.
constexpr const char* kMedia = "/wexa/urlsave/saveMedia.php";
constexpr const char* kHistory = "/wexa/urlsave/saveMediaHistory.php";
// Used both as the results record's ID and as the base name of its screenshot file.
constexpr std::int32_t kId = 1765000000;

// What `base64 -w0` makes of `path`.
std::string Base64Tool(const std::string& path) {
  std::string out;
  // -w0 turns off line wrapping, so the output is one line, the form the encoder must match byte
  // for byte.
  FILE* pipe = popen(("base64 -w0 '" + path + "'").c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

class MediaTest : public ServiceTest {
 protected:
  // The "received" folder is where a media-keeping receiver writes the pictures it rebuilds.
  MediaTest() {
    std::filesystem::create_directory(profile / "shots");
    std::filesystem::create_directory(profile / "received");
    Setting("sRegScreenShotsDirectory", profile / "shots");
  }

  std::vector<receiver::ReceivedRequest> Send(std::string media, std::int32_t pid = 7) {
    // Clearing first means only the pieces of this one call are returned.
    receiver.ClearRequests();
    auto o = NewObject();
    std::string agent = "AG";
    o->reporting().SplitString(media, pid, agent);
    return Got(kMedia);
  }

  void CreateDatabase() {
    // The results database is created at the path the object connects to by itself, so SendScreen
    // finds the rows inserted here.
    db_ = platform::NewDatabaseConnector()->Open("sqlite:" + Zelmor("results.db"),
                                                  platform::OpenMode::CreateIfMissing);
    schema::Apply(*db_, false);
  }
  std::string Cell(const std::string& column, std::int64_t id = kId) {
    auto rows = db_->Query("SELECT " + column + " FROM MQP_LOG WHERE ID = ?", {id});
    // A missing row gives "(no row)" rather than an error, so a failed expectation shows that the
    // row is absent.
    return rows.empty() ? "(no row)" : platform::AsText(rows[0][0]);
  }
  std::string Shot(const std::string& name) const { return profile / ("shots/" + name); }

  std::unique_ptr<platform::DatabaseConnection> db_;
};

TEST_F(MediaTest, PiecesOf1500CharactersNumberedFromZero) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> pieces;
  };
  // Boundary lengths: 0 gives no piece, 1500 exactly one, 1501 a full piece and a piece of one
  // character, and 3000 two full pieces.
  const Case cases[] = {{0, {}}, {1500, {1500}}, {1501, {1500, 1}}, {3000, {1500, 1500}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    platform.sleeper->pauses.clear();
    std::string media(c.length, 'x');
    // A distinct last character shows that the final piece ends the string, with no character
    // dropped or added.
    if (c.length) media.back() = 'z';
    auto got = Send(media);
    ASSERT_EQ(got.size(), c.pieces.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(Keys(got[i]), (std::vector<std::string>{"PID", "AGENT", "SEQNUM", "MEDIA", "TOKEN"}));
      EXPECT_EQ(Value(got[i], "PID"), "7");
      EXPECT_EQ(Value(got[i], "AGENT"), "AG");
      EXPECT_EQ(Value(got[i], "SEQNUM"), std::to_string(i));
      EXPECT_EQ(Value(got[i], "MEDIA").size(), c.pieces[i]);
    }
    if (!got.empty()) {
      EXPECT_EQ(Value(got.back(), "MEDIA").back(), 'z');
    }
    // One pause of 200 is recorded per piece sent, including the last.
    EXPECT_EQ(platform.sleeper->pauses, std::vector<std::uint32_t>(c.pieces.size(), 200u));
  }
  // Trailing spaces of a piece go; the pieces of one picture share one connection.
  auto got = Send(std::string(1498, 'a') + "  " + "b  ");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Value(got[0], "MEDIA"), std::string(1498, 'a'));
  EXPECT_EQ(Value(got[1], "MEDIA"), "b");
  // The same client port on both requests shows that the pieces used one connection.
  EXPECT_EQ(got[0].remote_port, got[1].remote_port);
}

// The deadline ("sHttpTimeout") bounds each request, not the picture: a
// service that takes 300 ms for each answer gets every piece of a picture
// that takes it far longer than one deadline in all.
TEST_F(MediaTest, EachPieceHasADeadlineOfItsOwn) {
  std::atomic<int> pieces{0};
  HttpServer slow;  // after `pieces`: stops before it goes
  auto handler = [&](const httplib::Request&, httplib::Response& res) {
    ++pieces;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    res.set_content("TRUE", "text/plain");
  };
  slow.server().Get(".*", handler);
  slow.server().Post(".*", handler);
  slow.Start();
  Setting("sZelmorServiceURL", slow.Url(""));
  // A one-second deadline against 300 ms answers: six pieces take about 1.8 seconds in all, but
  // each stays within its own deadline.
  Setting("sHttpTimeout", "1");
  CreateDatabase();
  db_->Execute("INSERT INTO MQP_LOG (ID, RESULT, TYPE, AGENT, exported) VALUES (?, 'PASS', 0, 'A', 0)",
               {std::int64_t{kId}});
  // Both connection types are checked, and each must send all six pieces and pause after each one.
  for (std::string type : {"1", "0"}) {
    SCOPED_TRACE(type);
    pieces = 0;
    platform.sleeper->pauses.clear();
    auto o = NewObject();
    o->state().sZelmorConnectionType = type;
    std::string media(6 * 1500, 'm');
    std::int32_t pid = 7;
    std::string agent = "AG";
    o->reporting().SplitString(media, pid, agent);
    EXPECT_EQ(pieces.load(), 6);
    EXPECT_EQ(platform.sleeper->pauses.size(), 6u);
  }
  // So the record of a picture of several pieces is marked sent at the first attempt.
  WriteFile(Shot("1765000000.png"), PngLike(4000, 5));  // four pieces or more
  pieces = 0;
  std::int32_t id = kId;
  NewObject()->reporting().SendScreen(id);
  EXPECT_GE(pieces.load(), 4);
  // 4000 bytes encode to over 5300 characters, so at least four pieces, and "10" is the mark the
  // record gets only when every piece was accepted.
  EXPECT_EQ(Cell("exported"), "10");
}

// A piece the service leaves unanswered past its deadline leaves the
// picture unsent, whatever follows: the rest is not sent, nor paused for.
TEST_F(MediaTest, APieceLeftUnansweredEndsThePicture) {
  std::atomic<int> pieces{0};
  HttpServer service;  // after `pieces`: stops before it goes
  service.server().Post(kMedia, [&](const httplib::Request& request, httplib::Response& res) {
    ++pieces;
    // Only the second piece, SEQNUM 1, sleeps beyond the one-second deadline.
    if (request.get_param_value("SEQNUM") == "1") {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
    res.set_content("TRUE", "text/plain");
  });
  service.Start();
  Setting("sZelmorServiceURL", service.Url(""));
  Setting("sHttpTimeout", "1");
  auto o = NewObject();
  std::string media(4 * 1500, 'm');
  std::int32_t pid = 7;
  std::string agent = "AG";
  o->reporting().SplitString(media, pid, agent);
  // Two pieces reach the server: the first, and the second that timed out; the third and fourth
  // are never sent.
  EXPECT_EQ(pieces.load(), 2);
  // The single pause follows the first piece; none follows the piece that timed out.
  EXPECT_EQ(platform.sleeper->pauses.size(), 1u);
}

TEST_F(MediaTest, HistoryPiecesOf1800CharactersWithTheirOwnPairs) {
  auto o = NewObject();
  // 1801 characters in pieces of 1800 give two pieces, the second holding one character.
  std::string media(1801, 'h');
  std::int32_t pid = 5, idnum = 99;
  std::string sid = "3", stime = "2025-12-06 10:00:00";
  o->reporting().SplitHistoryString(media, pid, sid, idnum, stime);
  auto got = Got(kHistory);
  ASSERT_EQ(got.size(), 2u);
  // History pieces carry the agent from settings, an image number and a time in this order, then
  // the media and the configured token.
  EXPECT_EQ(got[1].pairs, (receiver::Pairs{{"PID", "5"},
                                           {"AGENT", "MONITOR01"},
                                           {"IMGNUM", "3"},
                                           {"SEQNUM", "1"},
                                           {"TIME", stime},
                                           {"MEDIA", "h"},
                                           {"TOKEN", "zmon-S3CRET"}}));
}

TEST_F(MediaTest, EncoderMatchesTheBase64Tool) {
  // A virtual sleeper records pauses instead of waiting, so the large sizes run without delay.
  VirtualSleeper sleeper;
  const auto fs = platform::NewPosixFileSystem();
  // Sizes 0 to 4 cover every padding case; the larger sizes take several read and write blocks.
  for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 100000u, 786433u}) {
    SCOPED_TRACE(size);
    const std::string src = profile / "in.bin", dst = profile / "out.txt";
    WriteFile(src, BinaryBytes(size, 11));
    // The destination starts longer than any encoding, so a result equal to the tool's output
    // shows the file was replaced and not overwritten in place.
    WriteFile(dst, std::string(2000000, '#'));  // longer than any encoding here: replaced whole
    zelmor::EncodeFileBase64(*fs, src, dst, sleeper);
    const std::string encoded = ReadFile(dst);
    EXPECT_TRUE(encoded == Base64Tool(src)) << encoded.substr(0, 40);
    // Padding by size modulo 3: remainder 1 gives two '=', remainder 2 gives one, and 0 or 3 bytes
    // give none.
    const std::size_t pads[] = {0, 2, 1, 0};
    if (size < 4) {
      EXPECT_EQ(encoded.size() - encoded.find_last_not_of('=') - 1, pads[size]) << encoded;
    }
  }
  const std::string untouched = profile / "keep.txt";
  WriteFile(untouched, "old");
  // A missing source fails with error 53 before the destination is touched, so the old content
  // remains.
  EXPECT_EQ(ErrorOf([&] { zelmor::EncodeFileBase64(*fs, profile / "missing.png", untouched, sleeper); }), 53);
  EXPECT_EQ(ReadFile(untouched), "old");
}

TEST_F(MediaTest, SendscreenUploadsTheRecordsPictureOnce) {
  receiver::ReceiverOptions options;
  options.media_dir = profile.path() / "received";
  receiver::Receiver keeper(options);
  keeper.Start();
  Setting("sZelmorServiceURL", keeper.BaseUrl());
  CreateDatabase();
  // TYPE starts as NULL; after the send it must read 0.
  db_->Execute("INSERT INTO MQP_LOG (ID, RESULT, TYPE, AGENT, exported) VALUES (?, 'PASS', NULL, 'AGENT-7', 0)",
               {std::int64_t{kId}});
  const std::string png = PngLike(5000, 4);
  WriteFile(Shot("1765000000.png"), png);

  auto o = NewObject();
  o->state().sPerformanceCounterName = "login";
  o->state().sComputerName = "monitor01";
  std::int32_t id = kId;
  // The object reads the record, encodes the picture to a .txt next to it, sends the pieces, then
  // marks the record and the configuration.
  o->reporting().SendScreen(id);
  EXPECT_TRUE(ReadFile(profile / "received/1765000000.png") == png);
  EXPECT_EQ(Cell("exported"), "10");
  EXPECT_EQ(Cell("TYPE"), "0");
  // sRunAgainError takes the record's RESULT.
  EXPECT_EQ(o->state().sRunAgainError, "PASS");
  // The configuration key uses the counter name and the computer name in upper case.
  EXPECT_EQ(Config("login-MONITOR01", "sExported"), "10");
  EXPECT_TRUE(ReadFile(Shot("1765000000.txt")) == Base64Tool(Shot("1765000000.png")));
  const auto pieces = keeper.Requests().size();
  // 5000 bytes encode to 6668 characters, 6690 with the prefix, which makes five pieces of 1500.
  EXPECT_GE(pieces, 5u);
  // The AGENT pair comes from the record, not from the settings.
  EXPECT_EQ(Value(keeper.Requests()[0], "AGENT"), "AGENT-7");

  // Already sent, a number without a record, a record without a value: nothing.
  std::int32_t absent = 12345;
  // An exported record, an ID with no record and a record with a NULL exported value each send
  // nothing, so the request count stays the same.
  o->reporting().SendScreen(id);
  o->reporting().SendScreen(absent);
  db_->Execute("INSERT INTO MQP_LOG (ID, exported) VALUES (8, NULL)");
  WriteFile(Shot("8.png"), png);
  std::int32_t unvalued = 8;
  o->reporting().SendScreen(unvalued);
  EXPECT_EQ(keeper.Requests().size(), pieces);
}

TEST_F(MediaTest, SendscreenMarksTheRecordOnlyOnceEveryPieceIsAccepted) {
  // A service that refuses one chosen piece and takes every other.
  std::atomic<int> refused_piece{-1};
  HttpServer service;
  auto answer = [&](const httplib::Request& request, httplib::Response& response) {
    // SEQNUM is compared with the piece chosen for refusal; -1 matches none.
    const bool refuse = request.get_param_value("SEQNUM") == std::to_string(refused_piece.load());
    response.set_content(refuse ? "FALSE" : "TRUE", "text/plain");
  };
  service.server().Post("/wexa/urlsave/saveMedia.php", answer);
  service.Start();
  Setting("sZelmorServiceURL", service.Url(""));
  CreateDatabase();
  db_->Execute("INSERT INTO MQP_LOG (ID, RESULT, TYPE, AGENT, exported) VALUES (?, 'PASS', 0, 'A', 0)",
               {std::int64_t{kId}});
  // 3000 bytes encode to 4000 characters, 4022 with the prefix, which makes three pieces.
  WriteFile(Shot("1765000000.png"), PngLike(3000, 5));  // three pieces
  auto o = NewObject();
  o->state().sPerformanceCounterName = "login";
  o->state().sComputerName = "monitor01";
  std::int32_t id = kId;
  // Refusing the first or the last piece both leave the record unmarked and the configuration
  // empty.
  for (int refused : {0, 2}) {
    SCOPED_TRACE(refused);
    refused_piece = refused;
    o->reporting().SendScreen(id);
    EXPECT_EQ(Cell("exported"), "0");  // left for the next attempt
    EXPECT_EQ(Config("login-MONITOR01", "sExported"), "");
  }
  refused_piece = -1;
  o->reporting().SendScreen(id);
  EXPECT_EQ(Cell("exported"), "10");
  EXPECT_EQ(Config("login-MONITOR01", "sExported"), "10");

  // A service that cannot be reached takes nothing either.
  db_->Execute("UPDATE MQP_LOG SET exported = 0");
  // The record is reset to unexported before the service is pointed at an address the test expects
  // to be unreachable.
  Setting("sZelmorServiceURL", "http://127.0.0.1:1/");
  NewObject()->reporting().SendScreen(id);
  EXPECT_EQ(Cell("exported"), "0");
}

TEST_F(MediaTest, SendscreenMarksAMissingPictureAndRetriesLater) {
  CreateDatabase();
  db_->Execute("INSERT INTO MQP_LOG (ID, RESULT, TYPE, AGENT, exported) VALUES (?, 'FAIL', 1, 'A', 0)",
               {std::int64_t{kId}});
  auto o = NewObject();
  std::int32_t id = kId;
  o->reporting().SendScreen(id);
  // A missing picture marks the record 9 instead of 10 and stores the missing .txt path and file
  // name in the configuration.
  EXPECT_EQ(Cell("exported"), "9");
  EXPECT_EQ(Config("setting-wexa-MONITOR01", "SavePerfLog-Failed_Image_Upload"), Shot("1765000000.txt"));
  EXPECT_EQ(Config("setting-wexa-MONITOR01", "ImageNotExported-Missing"), "1765000000.txt");
  EXPECT_TRUE(receiver.Requests().empty());

  WriteFile(Shot("1765000000.png"), PngLike(10, 1));
  // Once the picture exists, the same record is sent in one piece (10 bytes) and marked 10.
  o->reporting().SendScreen(id);
  EXPECT_EQ(Cell("exported"), "10");
  EXPECT_EQ(Got(kMedia).size(), 1u);
}

TEST_F(MediaTest, SendscreenWithoutADatabaseSendsNothing) {
  WriteFile(Shot("1765000000.png"), PngLike(10, 1));
  auto o = NewObject();
  std::int32_t id = kId;
  o->reporting().SendScreen(id);
  // No database file exists; sDSNDBCon shows that the single attempt to connect was made, and
  // nothing was sent after it failed.
  EXPECT_EQ(o->state().sDSNDBCon, "sqlite:" + Zelmor("results.db"));  // the one attempt was made
  EXPECT_TRUE(receiver.Requests().empty());
}

TEST_F(MediaTest, SendscreenDoesNothingWithUploadsOff) {
  // With uploads off, SendScreen neither connects nor sets the connection string.
  Setting("sUpdateZelmor", "0");
  auto o = NewObject();
  std::int32_t id = kId;
  o->reporting().SendScreen(id);
  EXPECT_FALSE(o->state().mConnection);
  EXPECT_EQ(o->state().sDSNDBCon, "");
  EXPECT_TRUE(receiver.Requests().empty());
}

TEST_F(MediaTest, SavePerfLogUploadsTheScreenshotOfItsTransaction) {
  CreateDatabase();
  db_->Execute("INSERT INTO MQP_LOG (ID, RESULT, TYPE, AGENT, exported) VALUES (?, 'PASS', 0, 'MONITOR01', 0)",
               {std::int64_t{kId}});
  WriteFile(Shot("1765000000.png"), PngLike(100, 2));
  std::string name = "login";
  ASSERT_EQ(NewObject()->monitoring().Start_Synthetic(name), "OK");
  platform.clock->tick += 30;
  // The stop asks for no picture; the comment's screenshot flag is what sends it.
  std::int16_t none = 0, one = 1;
  ASSERT_EQ(NewObject()->monitoring().Stop_Synthetic(name, none), "OK");
  std::string comment = "slow today", verdict = "fail";
  EXPECT_EQ(NewObject()->monitoring().SavePerfLog(comment, verdict, one), "OK");
  EXPECT_EQ(Got("/wexa/urlsave/saveComment.php").size(), 1u);
  EXPECT_EQ(Got(kMedia).size(), 1u);
  // The comment sends the picture named by kId and marks that record sent.
  EXPECT_EQ(Cell("exported"), "10");
}

TEST_F(MediaTest, ExporthistorySendsMarksAndDeletesTheFile) {
  CreateDatabase();
  db_->Execute("INSERT INTO MQC_STORY_EXPORT (ID, EXPORTED) VALUES (99, 0)");
  std::string file = profile / "history.txt";
  // Only the last line of the file is sent; the header line is skipped and the CR LF ending is
  // removed.
  WriteFile(file, "header line\r\n" + std::string(2000, 'Q') + "\r\n");
  auto o = NewObject();
  ASSERT_EQ(o->registration().ConnectResultsDatabase(), "OK");
  std::int32_t pid = 5, idnum = 99;
  std::string sid = "2", stime = "t";
  o->reporting().ExportHistory(file, pid, sid, idnum, stime);
  auto got = Got(kHistory);
  // 22 prefix characters plus 2000 make 2022, in pieces of 1800: the first has the prefix and 1778
  // characters, the second the remaining 222.
  ASSERT_EQ(got.size(), 2u);  // prefix and 2000 characters of the last line
  EXPECT_EQ(Value(got[0], "MEDIA"), "data:image/png;base64," + std::string(1800 - 22, 'Q'));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(platform::AsText(db_->Query("SELECT EXPORTED FROM MQC_STORY_EXPORT WHERE ID = 99")[0][0]), "1");

  receiver.ClearRequests();
  // With the file gone, a second export sends no request.
  o->reporting().ExportHistory(file, pid, sid, idnum, stime);  // gone: nothing
  EXPECT_TRUE(receiver.Requests().empty());
}

// The rule: upload, mark the row (quietly not without a connection or when
// the update fails), delete the file: the file goes once every piece was
// accepted, and only then.
TEST_F(MediaTest, ExporthistoryDeletesThePictureOnceEveryPieceIsAccepted) {
  CreateDatabase();
  std::string file = profile / "history.txt";
  std::int32_t pid = 5, idnum = 99;
  std::string sid = "2", stime = "t";
  // Reads the EXPORTED mark for ID 99, or "(no row)" if the row is missing.
  auto exported = [&] {
    auto rows = db_->Query("SELECT EXPORTED FROM MQC_STORY_EXPORT WHERE ID = 99");
    return rows.empty() ? std::string("(no row)") : platform::AsText(rows[0][0]);
  };
  // Restores an unmarked row and a one-line picture file before each case.
  auto reset = [&] {
    db_->Execute("DELETE FROM MQC_STORY_EXPORT");
    db_->Execute("INSERT INTO MQC_STORY_EXPORT (ID, EXPORTED) VALUES (99, 0)");
    WriteFile(file, std::string(100, 'Q') + "\r\n");
  };

  // The service refuses: nothing is marked and the picture stays for a later attempt.
  reset();
  receiver.SetAnswer("FALSE");
  auto o = NewObject();
  ASSERT_EQ(o->registration().ConnectResultsDatabase(), "OK");
  o->reporting().ExportHistory(file, pid, sid, idnum, stime);
  // 100 characters plus the prefix make one piece; when it is refused, the file is kept and the
  // row stays 0.
  EXPECT_EQ(Got(kHistory).size(), 1u);
  EXPECT_EQ(exported(), "0");
  EXPECT_TRUE(std::filesystem::exists(file));
  receiver.SetAnswer("TRUE");

  // Sent, but the mark fails: the row stays unmarked, the picture goes.
  db_->Execute("ALTER TABLE MQC_STORY_EXPORT RENAME TO STORY_AWAY");
  // With the table renamed, the update fails quietly; the upload was accepted, so the file is
  // still deleted.
  o->reporting().ExportHistory(file, pid, sid, idnum, stime);
  db_->Execute("ALTER TABLE STORY_AWAY RENAME TO MQC_STORY_EXPORT");
  EXPECT_EQ(exported(), "0");
  EXPECT_FALSE(std::filesystem::exists(file));

  // Sent and marked, but a read-only file is not forced.
  reset();
  // The file is made read-only; the export marks the row but leaves the file in place.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  o->reporting().ExportHistory(file, pid, sid, idnum, stime);
  EXPECT_EQ(exported(), "1");
  EXPECT_TRUE(std::filesystem::exists(file));
}

// An object that never connected to a database: the picture is sent once,
// its file goes, and a later call sends nothing again.
TEST_F(MediaTest, ExporthistoryWithoutADatabaseSendsThePictureOnceAndDeletesIt) {
  std::atomic<int> pieces{0};
  HttpServer service;
  service.server().Post(kHistory, [&](const httplib::Request&, httplib::Response& response) {
    ++pieces;
    response.set_content("TRUE", "text/plain");
  });
  service.Start();
  Setting("sZelmorServiceURL", service.Url(""));
  std::string file = profile / "history.txt";
  // 5400 characters plus the 22-character prefix make 5422, one more than three pieces of 1800, so
  // four pieces.
  WriteFile(file, "header line\r\n" + std::string(3 * 1800, 'Q') + "\r\n");  // four pieces
  std::int32_t pid = 5, idnum = 99;
  std::string sid = "2", stime = "t";

  auto o = NewObject();
  o->reporting().ExportHistory(file, pid, sid, idnum, stime);
  EXPECT_EQ(pieces.load(), 4);
  // ExportHistory does not open a database, so there is no row to mark, but the file is still
  // deleted after all pieces are accepted.
  EXPECT_FALSE(o->state().mConnection);  // none was opened for it
  EXPECT_FALSE(std::filesystem::exists(file));

  // The file is gone, so neither this object nor a new one sends anything; the count stays at
  // four.
  o->reporting().ExportHistory(file, pid, sid, idnum, stime);
  NewObject()->reporting().ExportHistory(file, pid, sid, idnum, stime);
  EXPECT_EQ(pieces.load(), 4);
}

}  // namespace
}  // namespace glimra::testing
