// The protocol as the service reads it: which requests are reports, which are
// malformed and why, and when picture pieces make a whole picture.
#include "service/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "service/store.h"
#include "tests/service/real_png.h"

namespace glimra::service_protocol {
namespace {

using testing::Pieces;
using testing::RealPng;

// Keys match without regard to case ("agent" is AGENT) and unknown ones like EXTRA are ignored;
// fields are read under the service's names, PID as identifier and COUNTERNAME as name, and an
// unsent field reads as empty.
TEST(ParseReportTest, ReadsEachPathsFieldsAndTheToken) {
  const Parsed t = ParseReport("/wexa/urlsave/save.php",
                               {{"PID", "1765000001"}, {"RESPONSE", "1.25"}, {"agent", "MONITOR01"},
                                {"COUNTERNAME", "login page"}, {"EXTRA", "x"}, {"TOKEN", "t0k"}});
  ASSERT_TRUE(t.report) << t.why;
  EXPECT_EQ(t.report->kind, Kind::Transaction);
  EXPECT_EQ(t.report->Get("identifier"), "1765000001");
  EXPECT_EQ(t.report->Get("response"), "1.25");
  EXPECT_EQ(t.report->agent(), "MONITOR01");
  EXPECT_EQ(t.report->Get("name"), "login page");
  EXPECT_EQ(t.report->Get("logdesc"), "");  // not sent: empty
  EXPECT_EQ(t.report->token, "t0k");

  // A test log may sit under any one folder, kept as `folder`; without TOKEN the token stays
  // empty.
  const Parsed log = ParseReport("/qa-1/add_testlog.php", {{"AGENT", "A"}, {"CASE", "c 1"}});
  ASSERT_TRUE(log.report) << log.why;
  EXPECT_EQ(log.report->kind, Kind::TestLog);
  EXPECT_EQ(log.report->folder, "qa-1");
  EXPECT_EQ(log.report->Get("test_case"), "c 1");
  EXPECT_FALSE(log.report->token);

  // History pieces add IMGNUM as image and TIME as taken_at to the usual piece fields.
  const Parsed history = ParseReport("/wexa/urlsave/saveMediaHistory.php",
                                     {{"PID", "7"}, {"AGENT", "A"}, {"IMGNUM", "s-3"}, {"SEQNUM", "0"},
                                      {"TIME", "10:00"}, {"MEDIA", "data:"}});
  ASSERT_TRUE(history.report) << history.why;
  EXPECT_EQ(history.report->Get("image"), "s-3");
  EXPECT_EQ(history.report->Get("taken_at"), "10:00");
}

TEST(ParseReportTest, RefusesWhatIsNoReport) {
  const std::string save = "/wexa/urlsave/save.php";
  const std::string media = "/wexa/urlsave/saveMedia.php";
  const Pairs tx = {{"PID", "17"}, {"AGENT", "A"}, {"COUNTERNAME", "n"}};
  // Appends even when the key is present, which is how the duplicate cases are made; `without`
  // removes every pair of that key, so the two together replace a value.
  auto with = [](Pairs pairs, const std::string& key, const std::string& value) {
    pairs.emplace_back(key, value);
    return pairs;
  };
  auto without = [](Pairs pairs, const std::string& key) {
    std::erase_if(pairs, [&](const auto& p) { return p.first == key; });
    return pairs;
  };
  const Pairs piece = {{"PID", "17"}, {"AGENT", "A"}, {"SEQNUM", "0"}, {"MEDIA", "data:"}};
  // Each case names the exact status and reason the parser must give: 404 for a path it does not
  // know, 400 for a malformed report.
  struct Case {
    std::string path;
    Pairs pairs;
    int status;
    std::string why;
  } cases[] = {
      {"/wexa/urlsave/other.php", tx, 404, "unknown path"},
      {"/a/b/add_testlog.php", {{"AGENT", "A"}}, 404, "unknown path"},
      {save, without(tx, "PID"), 400, "PID missing"},
      {save, without(tx, "AGENT"), 400, "AGENT missing"},
      {save, without(tx, "COUNTERNAME"), 400, "COUNTERNAME missing"},
      {save, with(without(tx, "PID"), "PID", "12a"), 400, "PID is no number"},
      {save, with(tx, "pid", "18"), 400, "PID given more than once"},
      {save, with(with(tx, "TOKEN", "a"), "token", "b"), 400, "TOKEN given more than once"},
      {save, with(tx, "LOGDESC", "caf\xC3"), 400, "LOGDESC is no UTF-8 text"},
      {save, with(tx, "LOGDESC", std::string("a\0b", 3)), 400, "LOGDESC is no UTF-8 text"},
      {save, with(tx, "LOGDESC", "\xC0\xAF"), 400, "LOGDESC is no UTF-8 text"},
      {save, with(without(tx, "AGENT"), "AGENT", std::string(256, 'a')), 400,
       "AGENT longer than 255 bytes"},
      {save, with(tx, "LOGDESC", std::string(64 * 1024 + 1, 'a')), 400, "LOGDESC longer than 65536 bytes"},
      {media, with(without(piece, "SEQNUM"), "SEQNUM", "32768"), 400,
       "SEQNUM is no piece number from 0 to 32767"},
      {media, with(without(piece, "SEQNUM"), "SEQNUM", "-1"), 400,
       "SEQNUM is no piece number from 0 to 32767"},
      {media, without(piece, "MEDIA"), 400, "MEDIA missing"},
      {"/wexa/urlsave/saveMediaHistory.php", piece, 400, "IMGNUM missing"},
      {"/wexa/add_testlog.php", {{"CASE", "c"}}, 400, "AGENT missing"},
  };
  // Among the cases, two folders before add_testlog.php make an unknown path while one is fine;
  // the bad LOGDESC values are a cut-off sequence, a NUL byte and an overlong encoding; 256 and
  // 65537 bytes are each one past their cap.
  for (const Case& c : cases) {
    const Parsed p = ParseReport(c.path, c.pairs);
    EXPECT_FALSE(p.report) << c.why;
    EXPECT_EQ(p.status, c.status) << c.why;
    EXPECT_EQ(p.why, c.why);
  }
  // Values within their bounds, in any script, are reports.
  EXPECT_TRUE(ParseReport(save, with(tx, "LOGDESC", std::string(64 * 1024 - 2, 'a') + "\xC3\xBC")).report);
  EXPECT_TRUE(ParseReport(save, with(tx, "LOGDESC", "\xF0\x9F\x98\x80 \xE2\x82\xAC")).report);
  // A negative PID is still a number.
  EXPECT_TRUE(ParseReport(save, with(without(tx, "PID"), "PID", "-5")).report);
}

TEST(DecodeBase64Test, DecodesStandardBase64Only) {
  EXPECT_EQ(DecodeBase64(""), "");
  EXPECT_EQ(DecodeBase64("TWFu"), "Man");
  EXPECT_EQ(DecodeBase64("TWE="), "Ma");
  EXPECT_EQ(DecodeBase64("TQ=="), "M");
  EXPECT_EQ(DecodeBase64("+/+/"), "\xFB\xFF\xBF");
  // Refused: a length not a multiple of four, padding before the end, three pad signs, data after
  // padding, the URL-safe '-' and a space.
  for (const char* bad : {"TWF", "TW=u", "T===", "TQ==TWFu", "TWF-", "TW u"}) {
    EXPECT_FALSE(DecodeBase64(bad)) << bad;
  }
  const std::string bytes = testing::RealPng(7, 5, 3);
  // Round trip through the test's own encoder on real PNG bytes.
  EXPECT_EQ(DecodeBase64(testing::Base64(bytes)), bytes);
}

TEST(WholePictureTest, PiecesMakeThePictureInAnyOrderOnceAllAreThere) {
  const std::string png = RealPng(40, 30, 1);
  const std::vector<std::string> pieces = Pieces(png, 1500);
  ASSERT_GT(pieces.size(), 3u);
  std::vector<long> order(pieces.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<long>(i);
  // A fixed seed keeps the shuffled order, and so any failure, the same on every run.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::map<long, std::string> got;
  for (std::size_t k = 0; k < order.size(); ++k) {
    got[order[k]] = pieces[static_cast<std::size_t>(order[k])];
    // LastOfRun gives the highest number in the unbroken run from 0, so WholePicture sees how far
    // the pieces join; no picture is expected before the last piece arrives, whatever the order.
    const auto whole = WholePicture(got, LastOfRun(got));
    if (k + 1 < order.size()) {
      EXPECT_FALSE(whole) << "after " << k + 1 << " pieces";
    } else {
      EXPECT_EQ(whole, png);
    }
  }
  // Worked: no pieces, or no piece 0, gives -1; with pieces 0, 1 and 3 the run stops at 1.
  EXPECT_EQ(LastOfRun({}), -1);
  EXPECT_EQ(LastOfRun({{1, "x"}}), -1);
  EXPECT_EQ(LastOfRun({{0, "x"}, {1, "y"}, {3, "z"}}), 1);
  // Without the prefix, or cut short, it is no picture.
  EXPECT_FALSE(WholePicture({{0, testing::Base64(png)}}, 0));
  EXPECT_FALSE(WholePicture({{0, pieces[0]}}, 0));
}

TEST(Sha256Test, MatchesKnownDigests) {
  EXPECT_EQ(service::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(service::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RandomHex(16) is expected to give two hex digits per byte, 32 in all, and to differ from call
  // to call.
  EXPECT_EQ(service::RandomHex(16).size(), 32u);
  EXPECT_NE(service::RandomHex(16), service::RandomHex(16));
}

}  // namespace
}  // namespace glimra::service_protocol
