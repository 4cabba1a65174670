// The journal seen from the reports: what a service that is away or refusing
// leaves queued, what resend delivers, and that the journal never changes a
// report's own result.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reporting/resend.h"
#include "platform/database.h"
#include "platform/journal.h"
#include "tests/mqzelmorapi/monitoring/service_fixture.h"
#include "tests/support/helpers.h"
#include "tests/support/sockets.h"

namespace glimra::testing {
namespace {

// Paths the tests count requests on; Values and the fixture's Got match a request's path exactly,
// so a resent entry must arrive on the same path a live send uses.
constexpr const char* kSave = "/wexa/urlsave/save.php";
constexpr const char* kComment = "/wexa/urlsave/saveComment.php";
constexpr const char* kMedia = "/wexa/urlsave/saveMedia.php";
constexpr const char* kTestLog = "/wexa/add_testlog.php";

// A journal that notes how it is read, over the real one.
class ReadCountingJournal final : public platform::Journal {
 public:
  // Holds only a reference, so the wrapped journal must outlive this object; the dry-run test
  // keeps both in the same scope.
  explicit ReadCountingJournal(platform::Journal& inner) : inner_(inner) {}
  // Grows by one on each Next call, so its size is the number of pages read so far and each value
  // is the page limit the reader asked for.
  std::vector<std::size_t> reads;  // the `max` of each Next

  // Every override except Next forwards its arguments and result unchanged, so wrapping a journal
  // changes nothing that the resender sees.
  std::int64_t Record(const platform::JournalRequest& r, platform::JournalState s,
                      platform::JournalTime t) override {
    return inner_.Record(r, s, t);
  }
  void Settle(std::int64_t id, platform::JournalState s, std::string_view a,
              platform::JournalTime t) override {
    inner_.Settle(id, s, a, t);
  }
  std::string WaitingSerial(std::string_view t, std::string_view a) override {
    return inner_.WaitingSerial(t, a);
  }
  std::optional<platform::JournalState> UploadState(std::string_view t, std::string_view a,
                                                    std::string_view s, std::int64_t b) override {
    return inner_.UploadState(t, a, s, b);
  }
  std::vector<platform::JournalEntry> Next(std::string_view kind, std::int64_t after,
                                           std::size_t max, bool claim) override {
    // Noted before delegating, so a page counts as read even when the inner journal returns fewer
    // entries than `max`.
    reads.push_back(max);
    return inner_.Next(kind, after, max, claim);
  }
  void Release(const std::vector<std::int64_t>& ids) override { inner_.Release(ids); }
  std::int64_t Waiting(std::string_view kind) override { return inner_.Waiting(kind); }
  std::int64_t Drop(std::string_view kind, platform::JournalTime b) override { return inner_.Drop(kind, b); }
  std::int64_t Prune(platform::JournalTime b) override { return inner_.Prune(b); }
  void Summaries(platform::JournalTime since,
                 const std::function<void(const platform::JournalSummary&)>& each) override {
    inner_.Summaries(since, each);
  }
  void Runs(std::string_view t, platform::JournalTime since,
            const std::function<void(const platform::JournalRun&)>& each) override {
    inner_.Runs(t, since, each);
  }
  void Hourly(platform::JournalTime since,
              const std::function<void(const platform::JournalHour&)>& each) override {
    inner_.Hourly(since, each);
  }

 private:
  platform::Journal& inner_;
};


// Adds journal helpers to the service fixture: it points the service URL away or back, drives
// transactions, comments and test logs through fresh objects, and reads the journal file directly.
class JournalTest : public ServiceTest {
 protected:
  JournalTest() {
    // Comments made with a screenshot look for their picture here, named by the transaction's
    // serial, as the tests that write into "shots" expect.
    std::filesystem::create_directory(profile / "shots");
    Setting("sRegScreenShotsDirectory", profile / "shots");
  }

  std::string JournalFile() { return Zelmor("journal.db"); }

  // ClosedPort gives a port the client cannot reach, so a live send fails in transport and its
  // entry stays in the journal, and a resend stops with "service unreachable".
  void ServiceAway() { Setting("sZelmorServiceURL", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"); }
  void ServiceAt(const receiver::Receiver& r) { Setting("sZelmorServiceURL", r.BaseUrl() + "/"); }

  // Starts and stops `name` one second after the previous transaction, so
  // each has a serial of its own; the stop's result.
  std::string Transaction(const std::string& name, std::int16_t screenshot = 0) {
    platform.clock->now += std::chrono::seconds(1);
    std::string n = name;
    EXPECT_EQ(NewObject()->monitoring().Start_Synthetic(n), "OK");
    // 120 ticks between start and stop give each transaction the same measured response, which the
    // history summary reports as a median of 0.12.
    platform.clock->tick += 120;
    return NewObject()->monitoring().Stop_Synthetic(n, screenshot);
  }
  // A non-zero `screenshot` asks for the transaction's picture to go with the comment.
  std::string Comment(std::string text, std::int16_t screenshot = 0) {
    std::string verdict = "pass";
    return NewObject()->monitoring().SavePerfLog(text, verdict, screenshot);
  }
  // Every argument except the comment and the token is fixed; the token test passes a token of its
  // own, while the other callers leave it empty.
  std::string TestLog(std::string comment, std::string token = "") {
    std::string package = "pkg", test_case = "case 1", release = "r1", environment = "staging",
                result = "fail", requirement, build = "b7", append, directory, agent;
    return NewObject()->reporting().UpdateSendLog(package, test_case, release, environment, result,
                                                  comment, requirement, build, append, token,
                                                  directory, agent);
  }

  // Each call opens the journal afresh and takes the client, state and config of a new object, so
  // the resend sees whatever live sends and earlier resends committed, and the settings of that
  // moment.
  zelmor::ResendSummary Resend(const zelmor::ResendOptions& options = {}) {
    auto o = NewObject();
    auto journal = platform::Journal::Open(JournalFile());
    zelmor::Resender resender(*journal, o->reporting().client(), o->state(), o->config(),
                              *platform.environment);
    // No progress callback is given; results are read only from the returned summary.
    return resender.Run(options, nullptr);
  }

  // A fresh handle each time, so the count includes entries written through other handles.
  std::int64_t Waiting() { return platform::Journal::Open(JournalFile())->Waiting(""); }

  // Writes `n` entries owed to the service, as a live send leaves them.
  void Owed(const std::string& kind, const std::string& path, const std::string& value, int n = 1) {
    platform::JournalRequest r;
    r.kind = kind;
    r.path = path;
    // TOKEN is stored with no value, and `token_source` names the setting it is taken from on
    // resend; the tests that scan the file for the token depend on this.
    r.pairs = {{"PID", "1765000001"}, {"COMMENT", value}, {"TOKEN", std::nullopt}};
    r.token_source = "sZMONToken";
    auto journal = platform::Journal::Open(JournalFile());
    // Each copy is recorded as already Failed, so all `n` are waiting for a resend.
    for (int i = 0; i < n; ++i) {
      (void)journal->Record(r, platform::JournalState::Failed, platform.clock->Now());
    }
  }
};

// A delivered transaction upload of `name`, as the journal holds it.
platform::JournalRequest Upload(const std::string& name, int serial) {
  platform::JournalRequest r;
  r.kind = "transaction";
  r.path = std::string(kSave) + "?";
  r.pairs = {{"PID", std::to_string(serial)}, {"TOKEN", std::nullopt}};
  r.token_source = "sZMONToken";
  r.transaction = name;
  r.agent = "MONITOR01";
  r.serial = std::to_string(serial);
  // Only the history summaries read the measured response; the prune test leaves it at the same
  // value for every entry.
  r.response = 0.5;
  return r;
}

// Pairs of `requests` on `path` with key `key`.
std::multiset<std::string> Values(const std::vector<receiver::ReceivedRequest>& requests,
                                  const std::string& path, const std::string& key) {
  // A multiset keeps repeats, so comparing its size with that of a set of the same values shows
  // whether any value arrived twice.
  std::multiset<std::string> out;
  for (const auto& r : requests) {
    if (r.path != path) continue;
    for (const auto& [k, v] : r.pairs) {
      if (k == key) out.insert(v);
    }
  }
  return out;
}

TEST_F(JournalTest, WhatTheServiceMissedArrivesOnceAfterResendAndNeverTwice) {
  // The second receiver writes the pictures it rebuilds into this folder, so the test can compare
  // them with the file it sent.
  TempDir received;
  receiver::ReceiverOptions up_options;
  up_options.media_dir = received.path();
  receiver::Receiver up(up_options);
  up.Start();

  // With the service away, every upload, comment, log and picture piece below fails in transport
  // and is left in the journal.
  ServiceAway();
  for (int i = 0; i < 50; ++i) {
    // i % 5 cycles through five names, so tx0 to tx4 each run ten times, with 50 distinct serials.
    ASSERT_EQ(Transaction("tx" + std::to_string(i % 5)), "OK");
    // Each of the first ten gets a comment; its upload failed, so it waits behind it.
    if (i < 10) {
      ASSERT_EQ(Comment("comment " + std::to_string(i)), "OK");
    }
  }
  for (int i = 0; i < 5; ++i) {
    // An unreachable service gives the test log the result ERR#001, while a transaction or comment
    // still returns OK.
    ASSERT_EQ(TestLog("log " + std::to_string(i)), "ERR#001");
  }
  // A comment with a screenshot waits behind its transaction, picture and all
  // (the comment's result is that of a transaction without identifier, as ever).
  const std::string png = PngLike(100 * 1024, 5);
  // The picture is named after the serial the next transaction, "shot", is expected to get, so the
  // comment that follows finds it.
  WriteFile(profile / ("shots/1765000051.png"), png);
  ASSERT_EQ(Transaction("shot"), "OK");
  ASSERT_EQ(Comment("with picture", 1), "#ERR001");
  // Pieces of 1500 characters over the 22-character data prefix plus the base64 text: for 102400
  // bytes, 102402/3*4 = 136536 characters, plus 22 gives 136558, and the rounded-up division gives
  // 92 pieces.
  const std::size_t pieces = (22 + (png.size() + 2) / 3 * 4 + 1499) / 1500;

  // 51 uploads (50 plus "shot"), 11 comments (ten plus the one with a picture), 5 test logs and
  // every picture piece.
  EXPECT_EQ(Waiting(), std::int64_t(51 + 11 + 5 + pieces));
  EXPECT_EQ(Wexa("TX0-MONITOR01", "EXPORTED"), "3");

  ServiceAt(up);
  // Pointed at the second receiver, one run should deliver everything, with nothing refused,
  // nothing left and no reason for stopping.
  zelmor::ResendSummary first = Resend();
  EXPECT_EQ(first.sent, std::int64_t(51 + 11 + 5 + pieces));
  EXPECT_EQ(first.refused, 0);
  EXPECT_EQ(first.left, 0);
  EXPECT_EQ(first.stopped, "");

  const auto got = up.Requests();
  const auto pids = Values(got, kSave, "PID");
  EXPECT_EQ(pids.size(), 51u);
  // Equal sizes of the multiset and the set show that no PID was delivered twice, even though
  // names repeat.
  EXPECT_EQ(std::set<std::string>(pids.begin(), pids.end()).size(), 51u) << "each PID once";
  EXPECT_EQ(Values(got, kComment, "COMMENT").size(), 11u);
  EXPECT_EQ(Values(got, kTestLog, "COMMENT").size(), 5u);
  const auto seq = Values(got, kMedia, "SEQNUM");
  EXPECT_EQ(std::set<std::string>(seq.begin(), seq.end()).size(), pieces) << "each piece once";
  ASSERT_EQ(up.Pictures().size(), 1u);
  // The receiver joins the pieces back into a file; byte equality shows that every piece arrived
  // in order and was complete.
  EXPECT_EQ(ReadFile(up.Pictures().front()), png);
  // The token of today's settings went with each request.
  for (const auto& r : got) EXPECT_TRUE(Value(r, "TOKEN") == "zmon-S3CRET" || Value(r, "TOKEN") == "zr-S3CRET");
  // The refusal trace of a transaction delivered now no longer says so.
  EXPECT_EQ(Wexa("TX0-MONITOR01", "EXPORTED"), "1");

  const std::size_t before = up.Requests().size();
  // Delivered entries are not read again, so a second run sends nothing and the receiver's count
  // stays the same.
  zelmor::ResendSummary second = Resend();
  EXPECT_EQ(second.sent, 0);
  EXPECT_EQ(up.Requests().size(), before);

  // No token anywhere in the journal's files.
  for (const char* suffix : {"", "-wal"}) {
    const std::string bytes = ReadFile(JournalFile() + suffix);
    EXPECT_EQ(bytes.find("S3CRET"), std::string::npos) << suffix;
  }
  up.Stop();
}

TEST_F(JournalTest, ARefusalCountsAnAttemptAndStaysQueuedATransportFailureStopsTheRun) {
  // The "FALSE" answer is a refusal: both live uploads are kept, unlike an accepted one.
  receiver.SetAnswer("FALSE");
  ASSERT_EQ(Transaction("login"), "OK");
  ASSERT_EQ(Transaction("login"), "OK");
  ASSERT_EQ(Waiting(), 2);

  // A refusal counts as an attempt and leaves the entry queued, so refused and left are both 2.
  zelmor::ResendSummary refused = Resend();
  EXPECT_EQ(refused.sent, 0);
  EXPECT_EQ(refused.refused, 2);
  EXPECT_EQ(refused.left, 2);

  ServiceAway();
  // A transport failure ends the run at once: nothing counts as sent or refused, and the reason is
  // given in `stopped`.
  zelmor::ResendSummary away = Resend();
  EXPECT_EQ(away.refused + away.sent, 0);
  EXPECT_EQ(away.left, 2);
  EXPECT_EQ(away.stopped, "service unreachable");

  ServiceAt(receiver);
  receiver.SetAnswer("TRUE");
  zelmor::ResendOptions one;
  // With `max` at 1, the run sends one entry and leaves one; the following run without a limit
  // sends the rest.
  one.max = 1;
  EXPECT_EQ(Resend(one).left, 1);
  EXPECT_EQ(Resend().left, 0);
}

TEST_F(JournalTest, ATokenPassedAsAnArgumentIsKeptNowhereAndComesFromTheEnvironmentOnResend) {
  ServiceAway();
  // The token given as an argument is used only for this live send; the entry keeps no token and
  // no setting to take one from.
  ASSERT_EQ(TestLog("mine", "arg-S3CRET"), "ERR#001");
  ServiceAt(receiver);
  // Without a token the entry is held rather than sent, and `held_why` names the environment
  // variable that would supply one.
  zelmor::ResendSummary held = Resend();
  EXPECT_EQ(held.sent, 0);
  EXPECT_EQ(held.left, 1);
  EXPECT_NE(held.held_why.find("GLIMRA_RESEND_TOKEN"), std::string::npos);
  EXPECT_EQ(ReadFile(JournalFile()).find("arg-S3CRET"), std::string::npos);

  // The fixture's environment stands in for the process environment; once the variable is set, the
  // held entry goes out with that token.
  platform.environment->vars["GLIMRA_RESEND_TOKEN"] = "env-S3CRET";
  EXPECT_EQ(Resend().sent, 1);
  ASSERT_EQ(receiver.Requests().size(), 1u);
  EXPECT_EQ(Value(receiver.Requests().front(), "TOKEN"), "env-S3CRET");
}

TEST_F(JournalTest, AJournalThatCannotBeUsedChangesNoResultAndLeavesOneTrace) {
  // A directory at the journal's path cannot be opened as the file, so every journal write fails.
  std::filesystem::create_directories(JournalFile());  // a folder where the file belongs
  Setting("sDevMode", "0");
  EXPECT_EQ(Transaction("login"), "OK");
  // The serial is still stored in the configuration, so a failing journal does not disturb what
  // later calls rely on.
  EXPECT_EQ(Config("LOGIN-MONITOR01", "SERIAL_ID"), "1765000001");
  EXPECT_EQ(Comment("fine"), "OK");
  EXPECT_EQ(TestLog("fine"), "TRUE");
  EXPECT_EQ(Got(kSave).size(), 1u);
  EXPECT_EQ(Got(kComment).size(), 1u);
  // The failure leaves one trace, in sJournalError, rather than changing any result.
  EXPECT_NE(Config("setting-wexa-MONITOR01", "sJournalError"), "");
}

TEST_F(JournalTest, SwitchedOffItWritesNothing) {
  // With the journal switched off, a transaction does not even create the file.
  Setting("sJournal", "0");
  ASSERT_EQ(Transaction("login"), "OK");
  EXPECT_FALSE(std::filesystem::exists(JournalFile()));
}

TEST_F(JournalTest, EveryMeasuredResponseReachesTheHistoryUploadedOrNot) {
  ASSERT_EQ(Transaction("login"), "OK");      // uploaded, accepted
  // A limit of 0 puts the 0.12 response above the logging limit; the upload is skipped, but the
  // history still counts the transaction.
  Setting("sMaxLogResponse", "0");
  ASSERT_EQ(Transaction("login"), "OK");      // above the logging limit
  Setting("sMaxLogResponse", "60");
  receiver.SetAnswer("FALSE");
  ASSERT_EQ(Transaction("login"), "OK");      // refused
  std::vector<platform::JournalSummary> groups;
  // An empty `since` reads every group; the callback is called once for each transaction and agent
  // pair.
  platform::Journal::Open(JournalFile())->Summaries({}, [&](const platform::JournalSummary& g) {
    groups.push_back(g);
  });
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].transaction, "login");
  EXPECT_EQ(groups[0].agent, "MONITOR01");
  // Three measured responses in all, but only the first was accepted and only the third refused;
  // the one above the limit is neither.
  EXPECT_EQ(groups[0].count, 3);
  EXPECT_EQ(groups[0].accepted, 1);
  EXPECT_EQ(groups[0].refused, 1);
  EXPECT_DOUBLE_EQ(groups[0].median, 0.12);
}


TEST_F(JournalTest, AStoredPathThatIsNoneOfTheServicesIsGivenUpUnsentAndTheTokenGoesNowhereElse) {
  receiver::Receiver elsewhere{receiver::ReceiverOptions{}};
  elsewhere.Start();
  // Stripping the scheme leaves host:port, used to build paths that would send a request to the
  // second receiver if they were joined to the base URL as text.
  const std::string other = elsewhere.BaseUrl().substr(std::string("http://").size());
  const std::pair<const char*, std::string> unsound[] = {
      {"transaction", "@" + other + "/x?"},                    // user information: another host
      {"transaction", "/wexa/urlsave/save.php"},               // not exactly the path
      {"comment", "/wexa/urlsave/save.php?"},                  // another kind's path
      {"media", "/wexa/urlsave/saveMedia.php?@" + other + "?"},
      {"test-log", "/wexa@" + other + "/add_testlog.php?"},
      {"test-log", "/wexa/../add_testlog.php?"},
      {"history-media", ""},
  };
  // Each unsound entry is recorded as owed, as a live send would leave it, so the resend has to
  // judge its stored path.
  for (const auto& [kind, path] : unsound) Owed(kind, path, "unsound");
  // The encoded space is decoded on arrival, so this sound path reaches the receiver as "/qa
  // team/add_testlog.php".
  Owed("test-log", "/qa%20team/add_testlog.php?", "sound");

  zelmor::ResendSummary s = Resend();
  EXPECT_TRUE(elsewhere.Requests().empty());
  ASSERT_EQ(receiver.Requests().size(), 1u);
  EXPECT_EQ(receiver.Requests()[0].path, "/qa team/add_testlog.php");
  EXPECT_EQ(s.sent, 1);
  // All seven unsound entries are counted as rejected and none is sent; the second receiver never
  // hears from them.
  EXPECT_EQ(s.rejected, static_cast<std::int64_t>(std::size(unsound)));
  EXPECT_NE(s.rejected_why.find("path"), std::string::npos) << s.rejected_why;
  // Rejected entries are given up, so `left` is 0 and no later run tries them again.
  EXPECT_EQ(s.left, 0) << "given up, not left to fail at every run";

  // A live request's path is held to the same rule: joined to a sound base
  // it must not name another host.
  auto o = NewObject();
  // NewRequest applies the same check to live requests: an empty Refusal means the path was
  // accepted.
  EXPECT_EQ(o->reporting().client().NewRequest("/wexa/urlsave/save.php?").Refusal(), "");
  EXPECT_NE(o->reporting().client().NewRequest("@" + other + "/x?").Refusal(), "");
  elsewhere.Stop();
}

TEST_F(JournalTest, ACommentAndItsPictureWaitBehindTheirTransactionUntilTheServiceAcceptsIt) {
  receiver.SetAnswer("FALSE");
  ASSERT_EQ(Transaction("login"), "OK");
  // WaitingSerial returns the serial of the refused upload that is still waiting, so the picture
  // can be named to match it.
  const std::string serial = platform::Journal::Open(JournalFile())->WaitingSerial("login", "MONITOR01");
  ASSERT_FALSE(serial.empty());
  WriteFile(profile / ("shots/" + serial + ".png"), PngLike(4 * 1024, 3));
  // The refusal cleared the transaction's identifier, so the comment reports #ERR001 and is queued
  // behind the upload along with its picture pieces.
  ASSERT_EQ(Comment("slow", 1), "#ERR001");  // held: the upload cleared the identifier
  const std::int64_t owed = Waiting();
  // More than two: the upload, the comment and at least one picture piece.
  ASSERT_GT(owed, 2);

  // Refused again: what is behind it is not sent, and stays.
  zelmor::ResendSummary refused = Resend();
  // Only the upload is tried and refused; every entry behind it is held, not attempted, so `held`
  // is the rest of the queue.
  EXPECT_EQ(refused.refused, 1);
  EXPECT_EQ(refused.sent, 0);
  EXPECT_EQ(refused.left, owed);
  EXPECT_EQ(refused.held, owed - 1);
  EXPECT_EQ(Got(kComment).size(), 0u);
  EXPECT_EQ(Got(kMedia).size(), 0u);

  receiver.SetAnswer("TRUE");
  zelmor::ResendSummary accepted = Resend();
  // Once the upload is accepted, the comment and its pieces follow in the same run.
  EXPECT_EQ(accepted.sent, owed);
  EXPECT_EQ(accepted.left, 0);
  ASSERT_EQ(Got(kComment).size(), 1u);
  // The comment goes out with the serial of the transaction it was held behind.
  EXPECT_EQ(Value(Got(kComment)[0], "PID"), serial);
}

// A comment has no answer text to judge, but a service (or the proxy before
// it) that could not take it says so in its status: kept for resend, sent once.
TEST_F(JournalTest, ACommentAServerErrorAnsweredWaitsForResendAndArrivesOnce) {
  ASSERT_EQ(Transaction("login"), "OK");
  // A 502 status marks the comment as not taken even though there is no answer text to judge; the
  // comment still returns OK.
  receiver.SetAnswer("Bad Gateway", 502);
  ASSERT_EQ(Comment("slow", 0), "OK");
  EXPECT_EQ(Waiting(), 1);

  receiver.SetAnswer("TRUE");
  zelmor::ResendSummary resent = Resend();
  EXPECT_EQ(resent.sent, 1);
  EXPECT_EQ(resent.left, 0);
  // The fixture's receiver logs every request, including the one answered with 502, so two
  // comments arrive for one delivery.
  EXPECT_EQ(Got(kComment).size(), 2u);  // the one the server lost, and the one it kept
  EXPECT_EQ(Resend().sent, 0);
}

TEST_F(JournalTest, AnAnswerThatEchoesTheTokenIsKeptWithTheTokenMasked) {
  Setting("sZMONToken", "zmon/S3CRET");
  // The answer repeats the token both as it is and in URL-encoded form; each copy must be masked
  // before the answer is stored.
  receiver.SetAnswer("FALSE invalid token zmon/S3CRET, as sent: zmon%2FS3CRET");
  const auto answer = [&] {
    // `claim` is false, so this read leaves the entry waiting for the resend that follows.
    auto entries = platform::Journal::Open(JournalFile())->Next("", 0, 10, false);
    return entries.size() == 1 ? entries[0].answer : "(" + std::to_string(entries.size()) + " entries)";
  };
  ASSERT_EQ(Transaction("login"), "OK");
  EXPECT_EQ(answer(), "FALSE invalid token ***, as sent: ***") << "live";
  // The resend gets the same refusal and stores its answer again, masked in the same way.
  EXPECT_EQ(Resend().refused, 1);
  EXPECT_EQ(answer(), "FALSE invalid token ***, as sent: ***") << "resend";
  for (const char* suffix : {"", "-wal"}) {
    EXPECT_EQ(ReadFile(JournalFile() + suffix).find("S3CRET"), std::string::npos) << suffix;
  }
}

TEST_F(JournalTest, ADryRunShowsEachPageAsItReadsIt) {
  // 600 entries are more than one preview page, so Preview has to read several pages.
  Owed("comment", "/wexa/urlsave/saveComment.php?", "c", 600);
  auto o = NewObject();
  auto journal = platform::Journal::Open(JournalFile());
  ReadCountingJournal counting(*journal);
  zelmor::Resender resender(counting, o->reporting().client(), o->state(), o->config(),
                            *platform.environment);
  std::vector<std::size_t> reads_before;  // pages read when each entry was shown
  std::int64_t last = 0;
  // The callback records how many pages had been read when each entry was shown; ids must rise
  // strictly, so none is shown twice.
  const std::int64_t shown = resender.Preview({}, [&](const platform::JournalEntry& e) {
    EXPECT_GT(e.id, last) << "in id order, each once";
    last = e.id;
    reads_before.push_back(counting.reads.size());
  });
  EXPECT_EQ(shown, 600);
  ASSERT_EQ(reads_before.size(), 600u);
  // The first entry is shown after one page, before the rest of the queue has been read.
  EXPECT_EQ(reads_before.front(), 1u) << "the first is shown before the rest is read";
  for (std::size_t max : counting.reads) EXPECT_LE(max, zelmor::kPreviewPage);

  zelmor::ResendOptions some;
  some.max = 300;
  // With `max` at 300 the preview stops at 300 entries, and a preview sends no request.
  EXPECT_EQ(resender.Preview(some, [](const platform::JournalEntry&) {}), 300);
  EXPECT_TRUE(receiver.Requests().empty());
}

TEST(DescribeEntryTest, ValuesShowAsTheyAreOnOneLineTheTokenAsStars) {
  platform::JournalEntry e;
  e.request.kind = "comment";
  e.request.path = "/wexa/urlsave/saveComment.php?";
  // TOKEN has no value, as in stored entries; the comment mixes %, &, = and non-ASCII bytes with a
  // newline.
  e.request.pairs = {{"COMMENT", "50% faster & \xC3\xA9t\xC3\xA9=ok\nnext"}, {"TOKEN", std::nullopt}};
  // Only the newline is encoded (as %0A) to keep the description on one line; the other characters
  // appear as they are, and the token appears as stars.
  EXPECT_EQ(zelmor::DescribeEntry(e),
            "comment /wexa/urlsave/saveComment.php?&COMMENT=50% faster & \xC3\xA9t\xC3\xA9=ok%0Anext"
            "&TOKEN=***");
}

TEST_F(JournalTest, AWriteTheJournalCannotTakeAtOnceCostsATraceNotTheScriptsTime) {
  // The first transaction creates the journal file that the holder thread then opens.
  ASSERT_EQ(Transaction("login"), "OK");  // the journal exists
  // Another process in the middle of a write: it holds the lock until this
  // stop is over, or for longer than a report may wait but shorter than the
  // commands wait, so a stop that waits the commands' time writes its entry.
  std::mutex mutex;
  std::condition_variable changed;
  bool locked = false, stopped = false;
  // BEGIN IMMEDIATE takes SQLite's write lock at once, and the thread keeps it until `stopped` is
  // set or five seconds pass, then commits and releases it.
  std::thread holder([&] {
    auto db = platform::NewDatabaseConnector()->Open("sqlite:" + JournalFile());
    db->Execute("BEGIN IMMEDIATE");
    std::unique_lock lock(mutex);
    locked = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return stopped; });
    db->Execute("COMMIT");
  });
  {
    std::unique_lock lock(mutex);
    // Waits until the holder has the lock, so the transaction below is sure to meet a locked
    // journal.
    changed.wait(lock, [&] { return locked; });
  }
  Setting("sDevMode", "0");
  // The stop cannot write its entry while the lock is held; its result and its report must be
  // unaffected.
  EXPECT_EQ(Transaction("login"), "OK");
  {
    std::lock_guard lock(mutex);
    // Set under the mutex so the holder's predicate cannot miss it between its check and its wait.
    stopped = true;
  }
  changed.notify_all();
  // Joining after the notify makes sure the lock is released before the journal is read again.
  holder.join();
  EXPECT_EQ(Got(kSave).size(), 2u) << "the report went out all the same";
  EXPECT_NE(Config("setting-wexa-MONITOR01", "sJournalError"), "");
  std::vector<platform::JournalSummary> groups;
  platform::Journal::Open(JournalFile())->Summaries({}, [&](const platform::JournalSummary& g) {
    groups.push_back(g);
  });
  ASSERT_EQ(groups.size(), 1u);
  // The single group counts only the first stop's entry, so the second stop left no partial entry
  // behind.
  EXPECT_EQ(groups[0].count, 1) << "the second stop wrote nothing";
}

TEST_F(JournalTest, AKeepingPeriodBeyondAnyClockKeepsEverythingWhenThePruneComes) {
  // A keeping period so long that no entry can be old enough to be pruned.
  Setting("sJournalDays", "999999");
  {
    // The prune runs when the 1024th entry is written: the next upload's.
    auto journal = platform::Journal::Open(JournalFile());
    // 1023 settled entries written a day in the past; closing the handle at the end of the block
    // commits them before the transaction.
    for (int i = 1; i < 1024; ++i) {
      const auto id = journal->Record(Upload("old", i), platform::JournalState::Pending,
                                      platform.clock->now - std::chrono::hours(24));
      journal->Settle(id, platform::JournalState::Accepted, "TRUE", platform.clock->now);
    }
  }
  ASSERT_EQ(Transaction("login"), "OK");
  auto db = platform::NewDatabaseConnector()->Open("sqlite:" + JournalFile());
  const auto rows = db->Query("SELECT COUNT(*), MAX(id) FROM journal_entry");
  // MAX(id) of 1024 shows that the transaction's upload was the entry that triggered the prune,
  // and COUNT of 1024 that the prune removed nothing.
  EXPECT_EQ(platform::AsText(rows[0][1]), "1024") << "the upload was the 1024th entry";
  EXPECT_EQ(platform::AsText(rows[0][0]), "1024");
}

}  // namespace
}  // namespace glimra::testing
