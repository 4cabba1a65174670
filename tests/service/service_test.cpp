// zelmor-service as its own program on 127.0.0.1 and a real SQLite file, with
// the agent, unchanged, reporting to it: what the service keeps is what the
// agent journaled as sent, field by field; a resend keeps nothing twice; a
// wrong token keeps nothing; a malformed request keeps nothing either.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/database.h"
#include "platform/journal.h"
#include "reporting/resend.h"
#include "service/page.h"
#include "service/protocol.h"
#include "tests/mqzelmorapi/monitoring/service_fixture.h"
#include "tests/service/real_png.h"
#include "tests/support/child_process.h"
#include "tests/support/helpers.h"
#include "tests/support/pg_server.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"

namespace glimra::testing {
namespace {

namespace protocol = service_protocol;

// Kept sums the row counts of exactly these five tables, so the checks that expect nothing kept,
// or an unchanged total after a resend, see only what lands in one of them.
const char* const kTables[] = {"service_transactions", "service_comments", "service_test_log",
                               "service_pictures", "service_picture_pieces"};

// zelmor-service on a database file (none given: the one its --config names):
// its commands, and serving as a child process.
class ServiceProgram {
 public:
  // The TempDir is held by reference and must outlive this object. An empty db passes no --db,
  // which leaves the choice of database to a --config file. The name prefixes every output file,
  // so two programs can share one directory without overwriting each other's files.
  ServiceProgram(const TempDir& dir, std::string db, std::string name = "service")
      : dir_(dir), db_(std::move(db)), name_(std::move(name)) {}
  // A test that ends early, for instance through a failed ASSERT after Start, still has its child
  // sent SIGTERM and waited for here, because Wait clears child_ only when the stop actually
  // happens.
  ~ServiceProgram() {
    if (child_) Stop();
  }

  // Runs a command to its end; its standard output.
  std::string Run(const std::vector<std::string>& args, int expected_exit = 0) {
    // The arguments are ordered as the binary, then the optional --db, then the caller's
    // arguments.
    std::vector<std::string> argv = {BinDir() + "/zelmor-service"};
    if (!db_.empty()) argv.insert(argv.end(), {"--db", db_});
    argv.insert(argv.end(), args.begin(), args.end());
    // Each run writes its own numbered pair of files: the first writes service.run0 and
    // service.err0, the next service.run1 and service.err1. Earlier outputs stay readable, and a
    // wrong exit code reports that run's own standard error.
    const std::string n = std::to_string(runs_++);
    ChildProcess child(argv, {}, dir_ / (name_ + ".run" + n), dir_ / (name_ + ".err" + n));
    EXPECT_EQ(child.Wait(), expected_exit) << ReadFile(dir_ / (name_ + ".err" + n));
    return ReadFile(dir_ / (name_ + ".run" + n));
  }

  // Serves on a free port of 127.0.0.1; returns once it listens.
  void Start(const std::vector<std::string>& extra = {}) {
    // Port 0 makes the kernel pick any free port. The child reports the port it actually got on
    // its first line of standard output.
    std::vector<std::string> argv = {BinDir() + "/zelmor-service", "--listen", "127.0.0.1:0"};
    if (!db_.empty()) argv.insert(argv.end(), {"--db", db_});
    argv.insert(argv.end(), extra.begin(), extra.end());
    child_ = std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{}, Out(),
                                            dir_ / (name_ + ".stderr"));
    // Its first line names the port; a bound on the wait, not a measure of speed.
    for (int i = 0; i < 1000 && Output().find('\n') == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // If no newline ever arrives, find gives npos and substr takes the whole output. The ASSERT
    // then fails and prints whatever was written, together with standard error.
    const std::string first = Output().substr(0, Output().find('\n'));
    ASSERT_EQ(first.rfind("listening on http://127.0.0.1:", 0), 0u) << first << ReadFile(dir_ / (name_ + ".stderr"));
    url = first.substr(std::string("listening on ").size());
    port = std::stoi(url.substr(url.rfind(':') + 1));
  }

  // SIGTERM; the exit status.
  int Stop() {
    // Stop needs a started child: child_ is used without a check.
    child_->Signal(SIGTERM);
    return Wait();
  }
  void Signal(int number) { child_->Signal(number); }
  // Resetting child_ keeps the destructor from signalling a process that has already been waited
  // for, and it lets Start be called again.
  int Wait() {
    const int status = child_->Wait();
    child_.reset();
    return status;
  }

  // The file is read anew on each call, so the result holds everything the child has written up to
  // that moment.
  std::string Output() const { return ReadFile(Out()); }
  // The standard error of the last Run.
  std::string RunErrors() const { return ReadFile(dir_ / (name_ + ".err" + std::to_string(runs_ - 1))); }
  std::string Errors() const { return ReadFile(dir_ / (name_ + ".stderr")); }

  std::string url;
  int port = 0;

 private:
  // Start redirects the child's standard output to this path, and Output reads it back from here.
  std::string Out() const { return dir_ / (name_ + ".stdout"); }

  const TempDir& dir_;
  std::string db_;
  std::string name_;
  // It is non-null only between Start and the Stop or Wait that follows.
  std::unique_ptr<ChildProcess> child_;
  // Run increments it, and RunErrors reads the file numbered one below it, which is the last run.
  int runs_ = 0;
};

// Drives the real agent objects from the ServiceTest fixture against one zelmor-service child,
// then inspects both the agent's journal database and the service's SQLite file.
class ZelmorServiceTest : public ServiceTest {
 protected:
  // Members are initialised in declaration order, and dir_, db_file_ and service_ are declared in
  // that order. So dir_ exists before db_file_ and service_ are built from it; reordering those
  // declarations would hand them an unbuilt TempDir.
  ZelmorServiceTest() : db_file_(dir_ / "service.db"), service_(dir_, db_file_) {
    // The resend test writes a screenshot PNG into this directory for the agent to pick up.
    std::filesystem::create_directory(profile / "shots");
    Setting("sRegScreenShotsDirectory", profile / "shots");
    // The expected line fixes the database as "sqlite:" followed by the file path.
    EXPECT_EQ(service_.Run({"init-db"}), "created the service's tables in sqlite:" + db_file_ + "\n");
    // Two tokens, one for each of the agent's settings.
    zmon_token_ = Trimmed(service_.Run({"token", "add", "monitor01"}));
    zr_token_ = Trimmed(service_.Run({"token", "add", "MONITOR01"}));
    Setting("sZMONToken", zmon_token_);
    Setting("sZRToken", zr_token_);
  }

  // Only trailing newlines are removed; spaces and carriage returns stay.
  static std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // The trailing slash is part of the URL the agent is given.
  void StartService() {
    service_.Start();
    Setting("sZelmorServiceURL", service_.url + "/");
  }
  // ClosedPort supplies a port on which nothing listens, so every upload fails and the journal
  // records "failed", as the resend test checks.
  void ServiceAway() { Setting("sZelmorServiceURL", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"); }

  std::string Transaction(const std::string& name) {
    // Advancing the clock a second per call gives each transaction its own start time. The tick
    // step between start and stop makes the response time.
    platform.clock->now += std::chrono::seconds(1);
    std::string n = name;
    EXPECT_EQ(NewObject()->monitoring().Start_Synthetic(n), "OK");
    platform.clock->tick += 120;
    std::int16_t screenshot = 0;
    return NewObject()->monitoring().Stop_Synthetic(n, screenshot);
  }
  // The verdict is always "pass". A screenshot of 1 makes the comment carry a picture, which the
  // resend test uses after writing the PNG.
  std::string Comment(std::string text, std::int16_t screenshot = 0) {
    std::string verdict = "pass";
    return NewObject()->monitoring().SavePerfLog(text, verdict, screenshot);
  }
  std::string TestLog(std::string comment) {
    // append, directory, agent and token stay empty strings. Across the tests the answer is "TRUE"
    // when kept, "ERR#001" when the service is away, and "OK" when refused.
    std::string package = "pkg", test_case = "case 1", release = "r1", environment = "staging",
                result = "fail", requirement = "req-9", build = "b7", append, directory, agent, token;
    return NewObject()->reporting().UpdateSendLog(package, test_case, release, environment, result,
                                                  comment, requirement, build, append, token,
                                                  directory, agent);
  }
  void Picture(const std::string& png, std::int32_t pid) {
    // The media text is kMediaPrefix followed by the base64 PNG. ExpectKeptAsSent expects the
    // service to store the base64 without the prefix.
    std::string media = std::string(protocol::kMediaPrefix) + Base64(png);
    std::string agent = "MONITOR01";
    NewObject()->reporting().SplitString(media, pid, agent);
  }
  // sid ends up as the picture's image field. The history picture with sid "4" is matched under
  // "1765000001/4", while the plain picture has an empty image and is matched under "1765000001/".
  void HistoryPicture(const std::string& png, std::int32_t pid, std::string sid, std::string time) {
    std::string media = std::string(protocol::kMediaPrefix) + Base64(png);
    std::int32_t idnum = 1;
    NewObject()->reporting().SplitHistoryString(media, pid, sid, idnum, time);
  }

  // A fresh agent object and a fresh journal handle are made on each call. The empty selection and
  // null second argument are passed to Run, and the summary carries the sent, refused, left and
  // stopped figures.
  zelmor::ResendSummary Resend() {
    auto o = NewObject();
    auto journal = platform::Journal::Open(Zelmor("journal.db"));
    zelmor::Resender resender(*journal, o->reporting().client(), o->state(), o->config(),
                              *platform.environment);
    return resender.Run({}, nullptr);
  }

  // The agent's journal, as it recorded each request: kind, path, the pairs
  // sent (the token's without value) and the state it settled in.
  struct Sent {
    // state is the journal's word for how the request settled: "accepted", "failed" or "refused"
    // in these tests.
    std::string kind, path, state;
    protocol::Pairs pairs;  // the token left out
  };
  // Entries come back in id order, which is the order the agent recorded them.
  std::vector<Sent> Journal() {
    auto db = platform::NewDatabaseConnector()->Open("sqlite:" + Zelmor("journal.db"));
    const auto rows = db->Query("SELECT kind, path, pairs, state FROM journal_entry ORDER BY id");
    std::vector<Sent> out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      Sent s{platform::AsText(rows[i][0]), platform::AsText(rows[i][1]), platform::AsText(rows[i][3]), {}};
      // The pairs column is a JSON array of [key, value] pairs. A pair with a null value is
      // dropped, which leaves out the token, so no comparison ever involves a token.
      for (const auto& pair : nlohmann::json::parse(platform::AsText(rows[i][2]))) {
        if (!pair[1].is_null()) s.pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
      out.push_back(std::move(s));
    }
    return out;
  }

  // Each call opens a new connection, so Count sees what the service has committed by then.
  std::unique_ptr<platform::DatabaseConnection> Db() {
    return platform::NewDatabaseConnector()->Open("sqlite:" + db_file_);
  }
  std::int64_t Count(const std::string& table) {
    // The table name is pasted into the SQL text; every caller passes a literal name.
    return platform::AsInt(Db()->Query("SELECT COUNT(*) FROM " + table)[0][0]);
  }
  std::int64_t Kept() {
    std::int64_t n = 0;
    for (const char* table : kTables) n += Count(table);
    return n;
  }

  // Every request the agent journaled has its row, holding each field as
  // sent; the pieces of each picture make the picture kept, and it is `files`'s.
  void ExpectKeptAsSent(const std::map<std::string, std::string>& files) {
    auto db = Db();
    // Pictures are keyed by kind, agent, identifier, image and taken_at, each mapping piece number
    // to media text. Because std::map keeps pieces sorted by number, concatenating them follows
    // piece order whatever the sending order was, and a resent piece overwrites its own slot
    // instead of adding another.
    std::map<std::vector<std::string>, std::map<long, std::string>> pictures;
    for (const Sent& s : Journal()) {
      SCOPED_TRACE(s.kind + " " + s.path);
      // The service's own parser judges each journaled request, so the test applies the service's
      // rules to exactly what the agent sent.
      const auto parsed = protocol::ParseReport(s.path.substr(0, s.path.size() - 1), s.pairs);
      ASSERT_TRUE(parsed.report) << parsed.why;
      const protocol::Report& r = *parsed.report;
      // FieldsOf gives the kind's fields, each with a request key and a table column. The loop
      // below fails if the agent sent any key the service has no field for.
      const auto fields = protocol::FieldsOf(r.kind);
      // No field the agent sent is left out.
      for (const auto& [key, value] : s.pairs) {
        EXPECT_TRUE(std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.key == key; }))
            << key;
      }
      // Pictures are not compared row by row. Their pieces are gathered here and checked against
      // the assembled pictures after the loop.
      if (r.kind == protocol::Kind::Picture || r.kind == protocol::Kind::HistoryPicture) {
        pictures[{r.kind == protocol::Kind::Picture ? "picture" : "history", r.agent(), r.Get("identifier"),
                  r.Get("image"), r.Get("taken_at")}][std::stol(r.Get("piece"))] = r.Get("media");
        continue;
      }
      // Any kind that is neither a picture, a transaction nor a comment is looked for in
      // service_test_log.
      const std::string table = r.kind == protocol::Kind::Transaction ? "service_transactions"
                                : r.kind == protocol::Kind::Comment   ? "service_comments"
                                                                      : "service_test_log";
      std::string columns;
      for (const auto& f : fields) columns += (columns.empty() ? "" : ", ") + std::string(f.column);
      // Test-log rows also select folder, which must read "wexa" in every matching row.
      const auto rows = db->Query("SELECT " + columns + (r.kind == protocol::Kind::TestLog ? ", folder" : "") +
                                  " FROM " + table);
      // Exactly one row must match: zero means some field was stored differently, and two or more
      // mean a duplicate. The resend test depends on the second case.
      int matching = 0;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        bool all = true;
        for (std::size_t k = 0; k < fields.size(); ++k) {
          // Each column is compared as text with the value the agent sent under that field's key.
          all = all && platform::AsText(rows[i][k]) == protocol::Value(s.pairs, fields[k].key);
        }
        if (r.kind == protocol::Kind::TestLog) all = all && platform::AsText(rows[i][fields.size()]) == "wexa";
        matching += all ? 1 : 0;
      }
      EXPECT_EQ(matching, 1);
    }
    const auto kept = db->Query(
        "SELECT kind, agent, identifier, image, taken_at, png_base64 FROM service_pictures ORDER BY id");
    // One kept picture is expected per distinct key gathered from the journal.
    ASSERT_EQ(kept.size(), pictures.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      std::vector<std::string> key;
      // The first five selected columns rebuild the same key as above, so a picture stored under
      // different metadata fails to be found.
      for (std::size_t c = 0; c < 5; ++c) key.push_back(platform::AsText(kept[i][c]));
      ASSERT_TRUE(pictures.count(key)) << key[0] << " " << key[2];
      std::string media;
      for (const auto& [n, piece] : pictures[key]) media += piece;
      // Adding kMediaPrefix to the stored base64 must give exactly the pieces joined in order.
      EXPECT_EQ(std::string(protocol::kMediaPrefix) + platform::AsText(kept[i][5]), media);
      // files is keyed by identifier, "/", image, matching the keys the tests pass in.
      ASSERT_TRUE(files.count(key[2] + "/" + key[3]));
      EXPECT_EQ(protocol::DecodeBase64(platform::AsText(kept[i][5])), files.at(key[2] + "/" + key[3]));
    }
  }

  // A fresh temporary directory per test holds the service database, the child outputs, the config
  // files and the browser profile.
  TempDir dir_;
  std::string db_file_;
  ServiceProgram service_;
  std::string zmon_token_, zr_token_;
};

TEST_F(ZelmorServiceTest, EveryKindOfReportIsKeptAsTheAgentSentIt) {
  StartService();
  ASSERT_EQ(Transaction("login page"), "OK");
  // The ampersand, plus, percent sign, non-ASCII letter and quotes must all survive URL encoding
  // and come back unchanged in the stored row.
  ASSERT_EQ(Comment("slow & steady + 100% ü, 'quoted'"), "OK");
  EXPECT_EQ(TestLog("log #1 & more"), "TRUE");
  // Two different PNGs let the check tell which kept picture is which.
  const std::string shot = RealPng(90, 60, 1), history = RealPng(70, 50, 2);
  Picture(shot, 1765000001);
  HistoryPicture(history, 1765000001, "4", "2026-12-14 10:00:00");

  const auto sent = Journal();
  ASSERT_GT(sent.size(), 10u);  // the pictures went in pieces
  for (const auto& s : sent) EXPECT_EQ(s.state, "accepted") << s.kind;
  EXPECT_EQ(Count("service_transactions"), 1);
  EXPECT_EQ(Count("service_comments"), 1);
  EXPECT_EQ(Count("service_test_log"), 1);
  EXPECT_EQ(Count("service_pictures"), 2);
  // Once each picture is complete, no pieces are left waiting.
  EXPECT_EQ(Count("service_picture_pieces"), 0);
  ExpectKeptAsSent({{"1765000001/", shot}, {"1765000001/4", history}});

  // Stopping first makes the output files complete before they are searched.
  EXPECT_EQ(service_.Stop(), 0);
  // The tokens went by on every request and were written nowhere.
  for (const std::string& token : {zmon_token_, zr_token_}) {
    EXPECT_EQ(service_.Output().find(token), std::string::npos);
    EXPECT_EQ(service_.Errors().find(token), std::string::npos);
    // The raw bytes of the database file are searched, so the token appears in no form, not in any
    // table and not in leftover pages.
    EXPECT_EQ(ReadFile(db_file_).find(token), std::string::npos);
  }
  EXPECT_NE(service_.Output().find("kept transaction of MONITOR01"), std::string::npos);
  EXPECT_NE(service_.Output().find("\nstopped\n"), std::string::npos);
}

TEST_F(ZelmorServiceTest, WhatTheServiceMissedIsKeptOnceHoweverOftenItIsResent) {
  ServiceAway();
  // With the service away, each upload fails and is journaled for resend.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Transaction("tx" + std::to_string(i)), "OK");
  ASSERT_EQ(Comment("after tx2"), "OK");
  // A comment with its screenshot waits behind its transaction, picture and all.
  ASSERT_EQ(Transaction("shot"), "OK");
  // WaitingSerial gives the serial of MONITOR01's waiting "shot" transaction. The PNG named after
  // that serial is the screenshot the next comment picks up.
  const std::string serial = platform::Journal::Open(Zelmor("journal.db"))->WaitingSerial("shot", "MONITOR01");
  ASSERT_FALSE(serial.empty());
  const std::string png = RealPng(80, 80, 3);
  WriteFile(profile / ("shots/" + serial + ".png"), png);
  // The agent answers "#ERR001" for the comment and "ERR#001" for the test log; these are its own
  // spellings for a failed upload.
  ASSERT_EQ(Comment("with picture", 1), "#ERR001");
  ASSERT_EQ(TestLog("while away"), "ERR#001");
  for (const auto& s : Journal()) ASSERT_EQ(s.state, "failed") << s.kind;

  StartService();
  const zelmor::ResendSummary first = Resend();
  // The first resend must deliver every journaled entry, with none refused and none left.
  EXPECT_EQ(first.sent, static_cast<std::int64_t>(Journal().size()));
  EXPECT_EQ(first.refused, 0);
  EXPECT_EQ(first.left, 0);
  EXPECT_EQ(first.stopped, "");
  const std::int64_t kept = Kept();
  // Four transactions (tx0, tx1, tx2, shot), two comments, one test log and the one screenshot.
  EXPECT_EQ(Count("service_transactions"), 4);
  EXPECT_EQ(Count("service_comments"), 2);
  EXPECT_EQ(Count("service_test_log"), 1);
  EXPECT_EQ(Count("service_pictures"), 1);
  EXPECT_EQ(Count("service_picture_pieces"), 0);

  // Everything once more, as after answers that never reached the agent.
  platform::NewDatabaseConnector()
      ->Open("sqlite:" + Zelmor("journal.db"))
      ->Execute("UPDATE journal_entry SET state = 'failed'");
  // Every entry is sent again, and each must be recognised as already kept, so sent matches the
  // first run while Kept stays where it was.
  const zelmor::ResendSummary second = Resend();
  EXPECT_EQ(second.sent, first.sent);
  EXPECT_EQ(second.left, 0);
  EXPECT_EQ(Kept(), kept);
  for (const auto& s : Journal()) EXPECT_EQ(s.state, "accepted") << s.kind;
  // The exactly-one-matching-row check also proves that the second pass wrote no duplicate rows.
  ExpectKeptAsSent({{serial + "/", png}});
}

TEST_F(ZelmorServiceTest, AWrongOrMissingTokenKeepsNothingAndTheAgentJournalsARefusal) {
  StartService();
  // Two rounds: one with a wrong token and one with an empty token.
  for (const std::string token : {"wrong", ""}) {
    SCOPED_TRACE("token '" + token + "'");
    Setting("sZMONToken", token);
    Setting("sZRToken", token);
    ASSERT_EQ(Transaction("login"), "OK");
    ASSERT_EQ(Comment("c"), "OK");
    EXPECT_EQ(TestLog("l"), "OK");  // the agent's word for an answer that is not TRUE
    Picture(RealPng(20, 20, 4), 1765000009);
  }
  // Another agent's token is a wrong one too.
  Setting("sZMONToken", Trimmed(service_.Run({"token", "add", "other"})));
  ASSERT_EQ(Transaction("login"), "OK");
  // Nothing from either round, nor from the other agent's token, reached any table.
  EXPECT_EQ(Kept(), 0);
  // The agent judges the answers of transactions and pictures: refused, kept for resend.
  std::map<std::string, int> refused;
  for (const auto& s : Journal()) {
    // Only transactions and pictures are checked here, because only their answers are judged by
    // the agent.
    if (s.kind == "transaction" || s.kind == "media") {
      EXPECT_EQ(s.state, "refused") << s.kind;
      ++refused[s.kind];
    }
  }
  // Three transactions: one per round plus the one sent with the other agent's token. Each round's
  // picture sends at least one piece.
  EXPECT_EQ(refused["transaction"], 3);
  EXPECT_GE(refused["media"], 2);
  EXPECT_NE(service_.Output().find("refused transaction of MONITOR01: wrong token"), std::string::npos);

  // A revoked token is refused from the next request on.
  Setting("sZMONToken", zmon_token_);
  // The right token again, so this transaction is kept.
  ASSERT_EQ(Transaction("kept"), "OK");
  EXPECT_EQ(Count("service_transactions"), 1);
  // Revoking by the lowercase name removes both tokens added by the fixture.
  EXPECT_EQ(service_.Run({"token", "revoke", "monitor01"}), "revoked 2 tokens of MONITOR01\n");
  ASSERT_EQ(Transaction("after revoke"), "OK");
  EXPECT_EQ(Count("service_transactions"), 1);
  EXPECT_EQ(service_.Run({"token", "list"}).find("MONITOR01"), std::string::npos);
}

TEST_F(ZelmorServiceTest, OpenTakesAnyTokenAndSaysSo) {
  // --open accepts any token, so "anything" still gets the transaction kept.
  service_.Start({"--open"});
  Setting("sZelmorServiceURL", service_.url + "/");
  Setting("sZMONToken", "anything");
  ASSERT_EQ(Transaction("login"), "OK");
  EXPECT_EQ(Count("service_transactions"), 1);
  EXPECT_NE(service_.Output().find("WARNING: --open"), std::string::npos);
  EXPECT_NE(service_.Errors().find("WARNING: --open"), std::string::npos);
}

// The packaged unit runs `--config /etc/zelmor-service/zelmor-service.conf`,
// before serving `... init-db --upgrade` on every start.
TEST_F(ZelmorServiceTest, AConfigFileGivesItsOptionsTheCommandLineWinsAndAMisspeltKeyIsRefused) {
  const std::string config = dir_ / "zelmor-service.conf";
  // --listen on the command line (Start) wins over the config's address.
  WriteFile(config, "# the service's settings\ndb = \"" + db_file_ +
                        "\"\nlisten = \"not-an-address\"\nopen = false\n");
  // The empty database argument means no --db, so the database comes only from the config. The
  // name "configured" keeps this program's files apart from the fixture's.
  ServiceProgram configured(dir_, "", "configured");
  // Again and again on the database that has the tables: it changes nothing and succeeds.
  for (int i = 0; i < 2; ++i) {
    // Run twice, the upgrade must report the same line both times, on tables that already exist.
    EXPECT_EQ(configured.Run({"--config", config, "init-db", "--upgrade"}),
              "upgraded the service's tables in sqlite:" + db_file_ + "\n");
  }
  // The config's db is the fixture's database, so listing shows the tokens added in the fixture.
  EXPECT_NE(configured.Run({"--config", config, "token", "list"}).find("MONITOR01"), std::string::npos);
  configured.Start({"--config", config});
  Setting("sZelmorServiceURL", configured.url + "/");
  ASSERT_EQ(Transaction("login"), "OK");
  EXPECT_EQ(Count("service_transactions"), 1);
  // The config sets open = false, so no warning appears.
  EXPECT_EQ(configured.Output().find("WARNING"), std::string::npos);
  EXPECT_EQ(configured.Stop(), 0);

  const std::string misspelt = dir_ / "misspelt.conf";
  WriteFile(misspelt, "db = \"" + db_file_ + "\"\nlisen = \"127.0.0.1:8080\"\n");
  // A misspelt key ends the run with exit code 110 and nothing on standard output. The error names
  // the bad key.
  EXPECT_EQ(configured.Run({"--config", misspelt, "token", "list"}, 110), "");
  EXPECT_NE(configured.RunErrors().find("lisen"), std::string::npos) << configured.RunErrors();
  // A config file that does not exist gives exit code 103, and the error names the file.
  EXPECT_EQ(configured.Run({"--config", dir_ / "missing.conf", "token", "list"}, 103), "");
  EXPECT_NE(configured.RunErrors().find("missing.conf"), std::string::npos) << configured.RunErrors();
}

TEST_F(ZelmorServiceTest, WithoutItsDatabaseItAnswers503AndRecoversOnceTheDatabaseIsThere) {
  const std::string later = dir_ / "later.db";
  // later.db does not exist yet when the service starts.
  ServiceProgram service(dir_, later, "later");
  service.Start();
  EXPECT_NE(service.Errors().find("warning: database unavailable for now"), std::string::npos);
  Setting("sZelmorServiceURL", service.url + "/");
  // The agent still answers OK; the refusal shows only in its journal.
  ASSERT_EQ(Transaction("login"), "OK");
  httplib::Client client("127.0.0.1", service.port);
  // Even with the bogus token "x", the answer is 503, because the missing database is answered
  // before anything else.
  auto answer = client.Get("/wexa/urlsave/saveComment.php?&PID=1&AGENT=MONITOR01&COUNTERNAME=t&TOKEN=x");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 503);
  EXPECT_EQ(answer->body, "FALSE database unavailable");
  // The agent keeps the upload for resend.
  ASSERT_EQ(Journal().size(), 1u);
  EXPECT_EQ(Journal()[0].state, "refused");

  // The tables and the token are created while the service keeps running. The resend then succeeds
  // without a restart.
  service.Run({"init-db"});
  Setting("sZMONToken", Trimmed(service.Run({"token", "add", "monitor01"})));
  EXPECT_EQ(Resend().sent, 1);
  EXPECT_EQ(Journal()[0].state, "accepted");
  auto db = platform::NewDatabaseConnector()->Open("sqlite:" + later);
  EXPECT_EQ(platform::AsInt(db->Query("SELECT COUNT(*) FROM service_transactions")[0][0]), 1);
  EXPECT_EQ(service.Stop(), 0);
}

// Percent-encodes one query value with cpp-httplib's own helper.
std::string Encode(const std::string& value) { return httplib::detail::encode_query_param(value); }

TEST_F(ZelmorServiceTest, PiecesOutOfOrderAcrossTwoInstancesMakeOnePicture) {
  StartService();
  ServiceProgram second(dir_, db_file_, "second");
  second.Start();
  const std::string png = RealPng(100, 70, 6);
  // The PNG must split into more than ten pieces for the shuffling to mean anything.
  const auto pieces = Pieces(png, 1500);
  ASSERT_GT(pieces.size(), 10u);
  std::vector<std::size_t> order(pieces.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The fixed seed gives the same shuffled order on every run.
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  httplib::Client a("127.0.0.1", service_.port), b("127.0.0.1", second.port);
  // All of them twice, each time in another order and to either instance.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t k = 0; k < order.size(); ++k) {
      // Round 0 walks the order forwards and round 1 backwards. With 12 pieces, round 1 sends
      // order[11] first.
      const std::size_t n = order[round == 0 ? k : order.size() - 1 - k];
      const std::string target = "/wexa/urlsave/saveMedia.php?&PID=77&AGENT=MONITOR01&SEQNUM=" +
                                 std::to_string(n) + "&MEDIA=" + Encode(pieces[n]) + "&TOKEN=" + zmon_token_;
      // Even k go to the first instance and odd k to the second, so consecutive pieces alternate
      // between two processes that share db_file_.
      auto answer = (k % 2 == 0 ? a : b).Get(target);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->body, "TRUE");
    }
    // After the second round there is still one picture: repeating a picture that is already
    // complete adds nothing.
    EXPECT_EQ(Count("service_pictures"), 1);
    EXPECT_EQ(Count("service_picture_pieces"), 0);
  }
  const auto kept = Db()->Query("SELECT png_base64, width, height FROM service_pictures");
  EXPECT_EQ(protocol::DecodeBase64(platform::AsText(kept[0][0])), png);
  // Width and height are stored with the picture and must match the 100 by 70 PNG that was sent.
  EXPECT_EQ(platform::AsInt(kept[0][1]), 100);
  EXPECT_EQ(platform::AsInt(kept[0][2]), 70);
  EXPECT_EQ(second.Stop(), 0);
}

// On PostgreSQL, where a test can hold the service's insert on a lock.
TEST(ZelmorServiceStopTest, SigtermAnswersTheRequestInFlightThenEnds) {
  TempDir dir;
  PgTestDatabase pg;
  ServiceProgram service(dir, pg.Uri());
  service.Run({"init-db"});
  // pop_back removes the newline that follows the token.
  std::string token = service.Run({"token", "add", "monitor01"});
  token.pop_back();
  service.Start();
  auto holder = platform::NewDatabaseConnector()->Open(pg.Uri());
  // The open transaction holds an exclusive lock, so the service's insert blocks until Commit.
  holder->Begin();
  holder->Execute("LOCK TABLE service_transactions IN ACCESS EXCLUSIVE MODE");

  int status = 0;
  std::string body;
  std::thread agent([&] {
    httplib::Client client("127.0.0.1", service.port);
    // The 120-second read timeout lets the client wait through the lock and the shutdown.
    client.set_read_timeout(std::chrono::seconds(120));
    auto answer = client.Get("/wexa/urlsave/save.php?&PID=1&AGENT=MONITOR01&COUNTERNAME=t&TOKEN=" + token);
    if (answer) {
      status = answer->status;
      body = answer->body;
    }
  });
  // Until the service's insert waits for the lock (a bound on the wait).
  const std::string waiting =
      "SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
      "query LIKE 'INSERT INTO service_transactions%'";
  // The loop polls at most 1500 times, 20 ms apart, which comes to about 30 seconds.
  for (int i = 0; i < 1500 && pg.Admin(waiting)[0][0] == "0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(pg.Admin(waiting)[0][0], "1");
  // Stopping: it takes no new connection, and the request waits on.
  service.Signal(SIGTERM);
  // The loop waits until connecting fails, which means the listener has closed while the blocked
  // request is still open.
  for (int i = 0; i < 1500 && Connects(service.port); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(Connects(service.port));
  // Releasing the lock lets the insert finish. The request must then be answered TRUE, and the
  // process must exit with status 0.
  holder->Commit();
  agent.join();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "TRUE");
  EXPECT_EQ(service.Wait(), 0);
  // This query runs after the commit, outside the lock's transaction.
  EXPECT_EQ(platform::AsInt(holder->Query("SELECT COUNT(*) FROM service_transactions")[0][0]), 1);
}

// What comes back for `bytes` sent raw on a new connection.
std::string RawExchange(int port, const std::string& bytes) {
  // Plain sockets let the test send bytes that no HTTP client library would produce.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect returns an empty string, which then fails the callers' prefix comparisons.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "";
  }
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string got;
  char buffer[4096];
  // Reading goes on until the service closes the connection or recv fails.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return got;
}

TEST_F(ZelmorServiceTest, MalformedRequestsAreAnswered400AndKeepNothing) {
  StartService();
  const std::string token = "&TOKEN=" + zmon_token_;
  const std::string piece = "/wexa/urlsave/saveMedia.php?&PID=5&AGENT=MONITOR01";
  // Signature and end chunk around noise: whole by its ends, and no picture.
  const auto fake = Pieces(PngLike(1000, 9), 100000);
  // The fake PNG must travel as a single piece, sent with SEQNUM=0.
  ASSERT_EQ(fake.size(), 1u);
  struct Case {
    std::string target;
    int status;
    // Only a prefix is checked: the body must begin with this text.
    std::string body;  // what the answer begins with
  } cases[] = {
      {"/wexa/urlsave/save.php?&AGENT=MONITOR01&COUNTERNAME=t" + token, 400, "PID missing"},
      {"/wexa/urlsave/save.php?&PID=1x&AGENT=MONITOR01&COUNTERNAME=t" + token, 400, "PID is no number"},
      {"/wexa/urlsave/save.php?&PID=1&PID=2&AGENT=MONITOR01&COUNTERNAME=t" + token, 400,
       "PID given more than once"},
      {"/wexa/urlsave/saveComment.php?&PID=1&AGENT=MONITOR01&COUNTERNAME=t&COMMENT=%FF" + token, 400,
       "COMMENT is no UTF-8 text"},
      {piece + "&SEQNUM=99999&MEDIA=x" + token, 400, "SEQNUM is no piece number from 0 to 32767"},
      {piece + "&SEQNUM=0&MEDIA=" + Encode(fake[0]) + token, 400,
       "the picture is no PNG"},
      {"/wexa/add_testlog.php?&CASE=c" + token, 400, "AGENT missing"},
      {"/wexa/urlsave/unknown.php?&PID=1" + token, 404, "unknown path"},
  };
  httplib::Client client("127.0.0.1", service_.port);
  for (const Case& c : cases) {
    auto answer = client.Get(c.target);
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.target;
    EXPECT_EQ(answer->body.rfind(c.body, 0), 0u) << answer->body;
  }
  // A PUT to a known path is answered 405, not 404.
  auto put = client.Put("/wexa/urlsave/save.php?&PID=1&AGENT=MONITOR01&COUNTERNAME=t" + token, "", "text/plain");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 405);
  // Not HTTP at all, a head beyond the limit, a body beyond the limit.
  EXPECT_EQ(RawExchange(service_.port, "HELLO THERE\r\n\r\n").substr(0, 12), "HTTP/1.1 400");
  // A header line of 70000 bytes goes beyond the service's limit on the head of a request.
  EXPECT_EQ(RawExchange(service_.port, "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n").substr(0, 12),
            "HTTP/1.1 431");
  // The Content-Length of 100000 is over the body limit, and the body is really sent.
  EXPECT_EQ(RawExchange(service_.port, "POST /wexa/urlsave/save.php HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" +
                                           std::string(100000, 'a'))
                .substr(0, 12),
            "HTTP/1.1 413");
  EXPECT_EQ(Kept(), 0);
  // And the service serves on.
  auto fine = client.Get("/wexa/urlsave/save.php?&PID=1&AGENT=MONITOR01&COUNTERNAME=t" + token);
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->body, "TRUE");
  EXPECT_EQ(Count("service_transactions"), 1);
}

// The live page's figures. Reports of two agents with known response times
// and results, raw as the agent sends them; some received earlier than the
// hour. The percentiles are by nearest rank: the median of ten values is the
// fifth, not the mean of the fifth and sixth.
struct LivePageData {
  // The service's base URL.
  std::string url;
  // The id of the one kept picture, which /api/failures and the page link to.
  std::int64_t picture_id = 0;
  // The PNG sent, compared later with what /pictures serves.
  std::string png;
};

// Sends every report as a raw GET that must be answered TRUE. It then backdates two transactions
// directly in the database, so the periods differ.
LivePageData SendLivePageReports(ServiceProgram& service, const std::string& db,
                                 const std::map<std::string, std::string>& tokens) {
  httplib::Client client("127.0.0.1", service.port);
  // ASSERT inside this void lambda ends only the lambda, not the test.
  auto send = [&](const std::string& path, const std::string& agent, const std::string& fields) {
    auto answer = client.Get(path + "?&AGENT=" + agent + fields + "&TOKEN=" + tokens.at(agent));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->body, "TRUE") << path << fields;
  };
  auto transaction = [&](const std::string& agent, int pid, const std::string& name, const std::string& response) {
    send("/wexa/urlsave/save.php", agent,
         "&PID=" + std::to_string(pid) + "&RESPONSE=" + Encode(response) + "&COUNTERNAME=" + Encode(name) +
             "&TYPE=0&RESULT=0");
  };
  auto comment = [&](const std::string& agent, int pid, const std::string& name, const std::string& text,
                     const std::string& result) {
    send("/wexa/urlsave/saveComment.php", agent,
         "&PID=" + std::to_string(pid) + "&COMMENT=" + Encode(text) + "&COUNTERNAME=" + Encode(name) +
             "&RESULT=" + result);
  };
  // Sorted, these are 1, 1.5, 2.6, 3, 3.5, 4, 5, 8, 9, 9.7. The nearest-rank median is the 5th,
  // 3.5, and p95 is rank ceil(9.5) = 10, which is 9.7.
  const char* login1[] = {"3", "1", "4", "1.5", "9", "2.6", "5", "3.5", "8", "9.7"};
  for (int i = 0; i < 10; ++i) transaction("MONITOR01", 100 + i, "login", login1[i]);
  // Result "1" marks transaction 102 as failed, so login on MONITOR01 passes 9 of 10.
  comment("MONITOR01", 102, "login", "timed out <waiting> for the menu", "1");
  comment("MONITOR01", 103, "login", "fine", "2");  // a passing verdict
  // Ranked, search & find holds 0.25 and 0.5. The median is rank ceil(1) = 1, which is 0.25, and
  // p95 is rank ceil(1.9) = 2, which is 0.5. The count is still 3.
  transaction("MONITOR01", 200, "search & find", "0.25");
  transaction("MONITOR01", 201, "search & find", "0.5");
  transaction("MONITOR01", 202, "search & find", "n/a");  // no number: counted, not ranked
  // 0.1, 0.2, ..., 2.1 (the last one failed)
  for (int i = 1; i <= 21; ++i) {
    // i/10 and i%10 build the text: 1 gives "0.1", 10 gives "1.0", 21 gives "2.1".
    transaction("MONITOR02", 300 + i, "login", std::to_string(i / 10) + "." + std::to_string(i % 10));
  }
  comment("MONITOR02", 321, "login", "wrong page", "1");
  LivePageData data{service.url, 0, RealPng(90, 60, 7)};
  for (const std::string& piece : Pieces(data.png, 1000000)) {
    // PID 321 ties the picture to MONITOR02's failed login 321, which /api/failures shows with
    // this picture.
    send("/wexa/urlsave/saveMedia.php", "MONITOR02", "&PID=321&SEQNUM=0&MEDIA=" + Encode(piece));
  }
  // Two received earlier: a failure two days ago, within the week only, and one a month ago.
  transaction("MONITOR02", 400, "logout", "7");
  // The FAIL result makes logout 400 a failure, so its week row has count 1 and passed 0.
  comment("MONITOR02", 400, "logout", "old failure", "FAIL");
  transaction("MONITOR02", 401, "logout", "70");
  auto kept = platform::NewDatabaseConnector()->Open(db);
  const auto now = std::chrono::system_clock::now();
  // The identifiers 400 and 401 each occur in one transaction row only, so each update moves one
  // row.
  kept->Execute("UPDATE service_transactions SET received_at = ? WHERE identifier = '400'",
                {service::UtcText(now - std::chrono::hours(48))});
  kept->Execute("UPDATE service_transactions SET received_at = ? WHERE identifier = '401'",
                {service::UtcText(now - std::chrono::hours(24 * 30))});
  // Only one picture has been sent, so the first row is that picture.
  data.picture_id = platform::AsInt(kept->Query("SELECT id FROM service_pictures")[0][0]);
  return data;
}

// Returns null for no answer or for any status but 200, so the callers' is_object checks fail.
nlohmann::json GetJson(int port, const std::string& target) {
  httplib::Client client("127.0.0.1", port);
  auto answer = client.Get(target);
  if (!answer || answer->status != 200) return nullptr;
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
  return nlohmann::json::parse(answer->body);
}

// The figures of /api/summary, exactly, in every period, and /api/failures.
void ExpectLivePageFigures(int port, const LivePageData& data) {
  struct Row {
    std::string transaction, agent;
    std::int64_t count, passed;
    nlohmann::json median, p95;
  };
  // Rows are expected sorted by transaction name and then by agent.
  const std::vector<Row> recent = {
      {"login", "MONITOR01", 10, 9, 3.5, 9.7},
      // Of 21, the 11th and the 20th (ceil(19.95)).
      {"login", "MONITOR02", 21, 20, 1.1, 2.0},
      {"search & find", "MONITOR01", 3, 3, 0.25, 0.5},
  };
  std::vector<Row> week = recent;
  // Only logout 400, two days old, falls within the week. Logout 401, a month old, falls in no
  // period.
  week.insert(week.begin() + 2, Row{"logout", "MONITOR02", 1, 0, 7.0, 7.0});
  // The hour and the day give the same rows, because both backdated reports are older than a day.
  for (const auto& [period, rows] : {std::pair{"hour", recent}, {"day", recent}, {"week", week}}) {
    SCOPED_TRACE(period);
    const nlohmann::json summary = GetJson(port, std::string("/api/summary?period=") + period);
    ASSERT_TRUE(summary.is_object());
    EXPECT_EQ(summary["period"], period);
    ASSERT_EQ(summary["transactions"].size(), rows.size()) << summary.dump();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const nlohmann::json& got = summary["transactions"][i];
      SCOPED_TRACE(got.dump());
      EXPECT_EQ(got["transaction"], rows[i].transaction);
      EXPECT_EQ(got["agent"], rows[i].agent);
      EXPECT_EQ(got["count"], rows[i].count);
      EXPECT_EQ(got["passed"], rows[i].passed);
      // Availability is passed over count, for instance 9/10 = 0.9 and 20/21, compared exactly.
      EXPECT_EQ(got["availability"], static_cast<double>(rows[i].passed) / static_cast<double>(rows[i].count));
      EXPECT_EQ(got["median"], rows[i].median);
      EXPECT_EQ(got["p95"], rows[i].p95);
    }
  }
  const nlohmann::json failures = GetJson(port, "/api/failures");
  ASSERT_TRUE(failures.is_object());
  // Three failures, newest first: 321, then 102, then the backdated 400.
  ASSERT_EQ(failures["failures"].size(), 3u) << failures.dump();
  const nlohmann::json& newest = failures["failures"][0];
  EXPECT_EQ(newest["transaction"], "login");
  EXPECT_EQ(newest["agent"], "MONITOR02");
  EXPECT_EQ(newest["identifier"], "321");
  EXPECT_EQ(newest["comments"], nlohmann::json::array({"wrong page"}));
  EXPECT_EQ(newest["picture"], "/pictures/" + std::to_string(data.picture_id) + ".png");
  EXPECT_EQ(failures["failures"][1]["identifier"], "102");
  EXPECT_EQ(failures["failures"][1]["comments"], nlohmann::json::array({"timed out <waiting> for the menu"}));
  // Failure 102 has no picture, so its picture is null.
  EXPECT_EQ(failures["failures"][1]["picture"], nullptr);
  EXPECT_EQ(failures["failures"][2]["identifier"], "400");
  EXPECT_EQ(GetJson(port, "/api/failures?limit=1")["failures"].size(), 1u);
  // What the API does not take.
  httplib::Client client("127.0.0.1", port);
  // An unknown period, a limit of zero and a limit that is not a number are each answered 400.
  for (const char* target : {"/api/summary?period=month", "/api/failures?limit=0", "/api/failures?limit=x"}) {
    auto answer = client.Get(target);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400) << target;
  }
  auto missing = client.Get("/pictures/999999.png");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(ZelmorServiceTest, TheLivePageShowsTheFiguresAndFailuresOfEachTransactionAndAgent) {
  StartService();
  // A second agent's token, which SendLivePageReports uses for MONITOR02.
  const std::string token2 = Trimmed(service_.Run({"token", "add", "monitor02"}));
  const LivePageData data =
      SendLivePageReports(service_, "sqlite:" + db_file_, {{"MONITOR01", zmon_token_}, {"MONITOR02", token2}});
  ExpectLivePageFigures(service_.port, data);

  httplib::Client client("127.0.0.1", service_.port);
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
            "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'");
  const std::string& html = page->body;
  const std::string picture = "pictures/" + std::to_string(data.picture_id) + ".png";
  // Availability below 100% carries the FAIL class, and 95.2% is 20/21 shown to one decimal. Times
  // show three decimals, and the ampersand and angle brackets come escaped.
  for (const std::string& part :
       {std::string("<td>login</td><td>MONITOR01</td><td class=\"num\">10</td><td class=\"num FAIL\">90.0%</td>"
                    "<td class=\"num\">3.500</td><td class=\"num\">9.700</td>"),
        std::string("<td>search &amp; find</td><td>MONITOR01</td><td class=\"num\">3</td>"
                    "<td class=\"num\">100.0%</td><td class=\"num\">0.250</td><td class=\"num\">0.500</td>"),
        std::string("<td>login</td><td>MONITOR02</td><td class=\"num\">21</td><td class=\"num FAIL\">95.2%</td>"
                    "<td class=\"num\">1.100</td><td class=\"num\">2.000</td>"),
        std::string("timed out &lt;waiting&gt; for the menu"), std::string("wrong page"),
        "<img alt=\"screenshot\" width=\"240\" src=\"" + picture + "\">",
        std::string("aria-label=\"login response time\""), std::string("<h2>Last week</h2>")}) {
    EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;
  }
  EXPECT_EQ(html.find("<script"), std::string::npos);
  // No "http" anywhere means the page names no other host.
  EXPECT_EQ(html.find("http"), std::string::npos);  // nothing from elsewhere
  auto png = client.Get("/" + picture);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(png->body, data.png);
  // The tokens are on no page and in no answer.
  for (const std::string& target : {std::string("/"), std::string("/api/summary?period=week"), std::string("/api/failures")}) {
    auto answer = client.Get(target);
    ASSERT_TRUE(answer);
    for (const std::string& token : {zmon_token_, zr_token_, token2}) {
      EXPECT_EQ(answer->body.find(token), std::string::npos) << target;
    }
  }

  // A real browser loads it with nothing else: every other host is unreachable to it.
  const std::string dom = dir_ / "dom.html";
  std::filesystem::create_directory(dir_ / "home");
  ChildProcess chromium({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
                         "--user-data-dir=" + std::string(dir_ / "chromium"),
                         "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1", "--dump-dom", service_.url + "/"},
                        {{"HOME", dir_ / "home"}}, dom, dir_ / "chromium.err");
  ASSERT_EQ(chromium.Wait(), 0) << ReadFile(dir_ / "chromium.err");
  const std::string shown = ReadFile(dom);
  EXPECT_NE(shown.find("<h1>zelmor-service</h1>"), std::string::npos) << shown;
  EXPECT_NE(shown.find("<td class=\"num\">9.700</td>"), std::string::npos);
  EXPECT_NE(shown.find("src=\"" + picture + "\""), std::string::npos);
  // The service's request log shows the browser fetched the picture and got 200.
  EXPECT_NE(service_.Output().find(" /" + picture + " 200"), std::string::npos) << service_.Output();
}

TEST(ZelmorServiceLivePageTest, TheFiguresAreTheSameOnPostgresql) {
  TempDir dir;
  PgTestDatabase pg;
  ServiceProgram service(dir, pg.Uri());
  service.Run({"init-db"});
  std::map<std::string, std::string> tokens;
  // The tokens are added with uppercase names, and pop_back removes the newline after each token.
  for (const std::string agent : {"MONITOR01", "MONITOR02"}) {
    std::string token = service.Run({"token", "add", agent});
    token.pop_back();
    tokens[agent] = token;
  }
  service.Start();
  ExpectLivePageFigures(service.port, SendLivePageReports(service, pg.Uri(), tokens));
  auto page = httplib::Client("127.0.0.1", service.port).Get("/");
  ASSERT_TRUE(page);
  // MONITOR02's login median and p95, 1.100 and 2.000, are expected as on SQLite.
  EXPECT_NE(page->body.find("<td class=\"num\">1.100</td><td class=\"num\">2.000</td>"), std::string::npos);
  EXPECT_EQ(service.Stop(), 0);
}

}  // namespace
}  // namespace glimra::testing
