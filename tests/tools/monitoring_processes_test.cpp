// Transactions started and stopped by separate glimra processes, as agents'
// scripts do it: a hundred at once against one agent configuration file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/database.h"
#include "platform/journal.h"
#include "platform/platform.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tools/receiver/receiver.h"

namespace glimra::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Each test gets its own temporary home and a receiver on a local port. Every glimra child process
// gets only the environment in env_, not the test process's own environment.
class MonitoringProcessesTest : public ::testing::Test {
 protected:
  MonitoringProcessesTest() {
    std::filesystem::create_directory(home.path() / "profile");
    // The whole environment of each child. The machine name shows up upper-cased in config
    // sections such as TX0-MONITOR01 and in the history output as MONITOR01.
    env_ = {{"USERPROFILE", home / "profile"},
            {"GLIMRA_CLASS_REGISTRY", home / "classes.ini"},
            {"COMPUTERNAME", "monitor01"},
            {"USERNAME", "agent"}};
    // Started in the constructor so that BaseUrl() is valid when SetUp points the agent at it.
    receiver.Start();
  }

  void SetUp() override {
    // Registration and then InitialiseAgent, setting the service URL to this receiver, must both
    // succeed before any transaction can be reported.
    ASSERT_EQ(Glimra({"register", ClassLibrary()}, "register"), 0);
    ASSERT_EQ(Glimra({"call", "InitialiseAgent", "sZelmorServiceURL", receiver.BaseUrl()}, "init"), 0);
  }

  // Runs glimra with `args` to the end; its exit status.
  int Glimra(const std::vector<std::string>& args, const std::string& tag) {
    // The built glimra binary runs as a separate process. Its stdout and stderr go to files named
    // after the tag, and a reused tag overwrites the earlier files.
    std::vector<std::string> argv{BinDir() + "/glimra"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv, env_, home / (tag + ".out"), home / (tag + ".err"));
    return child.Wait();
  }

  std::string Out(const std::string& tag) { return ReadFile(home / (tag + ".out")); }
  std::string JournalFile() { return home / "profile/zelmor/journal.db"; }
  // Values of `key` in what the receiver got on `path`.
  std::multiset<std::string> Got(const std::string& path, const std::string& key) {
    std::multiset<std::string> out;
    for (const auto& r : receiver.Requests()) {
      for (const auto& [k, v] : r.pairs) {
        if (r.path == path && k == key) out.insert(v);
      }
    }
    return out;
  }

  std::string Config(const std::string& section, const std::string& key) {
    // Reads the configuration file the child processes wrote, directly through the POSIX
    // platform's INI reader, without going through glimra.
    return platform::Platform::Posix().ini->Read(home / "profile/zelmor/config.ini", section, key);
  }

  TempDir home;
  std::map<std::string, std::string> env_;
  receiver::Receiver receiver{receiver::ReceiverOptions{}};
};

TEST_F(MonitoringProcessesTest, AHundredTransactionsAtOnceEachMeasuredBetweenItsOwnStartAndStop) {
  constexpr int kCount = 100;
  struct Run {
    Clock::time_point start_begin, start_end, stop_begin, stop_end;
    int start_status = -1, stop_status = -1;
  };
  std::vector<Run> runs(kCount);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCount; ++i) {
    // Each thread writes only its own element of runs, so the shared vector needs no lock.
    threads.emplace_back([&, i] {
      const std::string name = "TX" + std::to_string(i);
      Run& r = runs[i];
      r.start_begin = Clock::now();
      r.start_status = Glimra({"call", "Start_Synthetic", name}, name + "-start");
      r.start_end = Clock::now();
      // Different waits, so that a response given to the wrong transaction shows.
      std::this_thread::sleep_for(std::chrono::milliseconds(20 * (i % 10)));
      r.stop_begin = Clock::now();
      r.stop_status = Glimra({"call", "Stop_Synthetic", name}, name + "-stop");
      r.stop_end = Clock::now();
    });
  }
  for (auto& t : threads) t.join();

  std::map<std::string, std::string> reported;  // name -> response sent
  for (const auto& request : receiver.Requests()) {
    if (request.path != "/wexa/urlsave/save.php") continue;
    std::string name, response;
    for (const auto& [k, v] : request.pairs) {
      if (k == "COUNTERNAME") name = v;
      if (k == "RESPONSE") response = v;
    }
    // emplace fails for a name already present, so any transaction reported twice fails here.
    EXPECT_TRUE(reported.emplace(name, response).second) << name << " reported twice";
  }
  EXPECT_EQ(reported.size(), static_cast<std::size_t>(kCount));

  auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  for (int i = 0; i < kCount; ++i) {
    const std::string name = "TX" + std::to_string(i);
    SCOPED_TRACE(name);
    const Run& r = runs[i];
    EXPECT_EQ(r.start_status, 0);
    EXPECT_EQ(r.stop_status, 0);
    // The stop stores its response in seconds, as text, in the section named after the transaction
    // and machine; it must equal what was sent to the receiver.
    const std::string stored = Config(name + "-MONITOR01", "RESPONSE");
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(reported[name], stored);
    const double response_ms = std::stod(stored) * 1000.0;
    // Read after its start's tick and before its stop's: within those bounds, to the tick's millisecond.
    EXPECT_GE(response_ms + 1.0, ms(r.stop_begin - r.start_end));
    EXPECT_LE(response_ms, ms(r.stop_end - r.start_begin) + 1.0);
  }
}

TEST_F(MonitoringProcessesTest, TheNameMatchesWithoutRegardToCaseButNotToSpaces) {
  // The stop with " login" prints Type mismatch yet exits 0 and sends nothing; the stop with
  // "Login" closes the transaction, stored under LOGIN-MONITOR01. Only that one report reaches the
  // receiver.
  ASSERT_EQ(Glimra({"call", "Start_Synthetic", " login "}, "start"), 0);
  ASSERT_EQ(Glimra({"call", "Stop_Synthetic", " login"}, "stop1"), 0);
  EXPECT_EQ(ReadFile(home / "stop1.out"), "Type mismatch\n");
  ASSERT_EQ(Glimra({"call", "Stop_Synthetic", "Login"}, "stop2"), 0);
  EXPECT_EQ(ReadFile(home / "stop2.out"), "OK\n");
  EXPECT_FALSE(Config("LOGIN-MONITOR01", "RESPONSE").empty());
  ASSERT_EQ(receiver.Requests().size(), 1u);
}

TEST_F(MonitoringProcessesTest, ResendListsSendsAndSummarisesAndHistoryShowsTheRuns) {
  // The receiver answers FALSE, so each of the three reports is refused and left in the journal
  // for resend.
  receiver.SetAnswer("FALSE");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Glimra({"call", "Start_Synthetic", "login"}, "start"), 0);
    ASSERT_EQ(Glimra({"call", "Stop_Synthetic", "login"}, "stop"), 0);
  }
  receiver.ClearRequests();

  // In these calls resend exits with 3 while entries remain and 0 once none do. A dry run lists
  // each entry with the token shown as *** and sends nothing.
  ASSERT_EQ(Glimra({"resend", "--dry-run"}, "dry"), 3);
  const std::string listed = Out("dry");
  EXPECT_NE(listed.find("transaction /wexa/urlsave/save.php?&PID="), std::string::npos) << listed;
  EXPECT_NE(listed.find("&TOKEN=***"), std::string::npos) << listed;
  EXPECT_TRUE(receiver.Requests().empty()) << "a dry run sends nothing";

  EXPECT_EQ(Glimra({"resend"}, "refused"), 3);
  EXPECT_EQ(Out("refused"), "0 sent, 3 refused, 3 left\n");
  receiver.SetAnswer("TRUE");
  receiver.ClearRequests();
  EXPECT_EQ(Glimra({"resend", "--json"}, "sent"), 0);
  EXPECT_EQ(Out("sent"), "{\"left\":0,\"refused\":0,\"sent\":3}\n");
  EXPECT_EQ(receiver.Requests().size(), 3u);
  EXPECT_EQ(Glimra({"resend"}, "again"), 0);
  EXPECT_EQ(Out("again"), "0 sent, 0 refused, 0 left\n");

  ASSERT_EQ(Glimra({"history", "--csv"}, "history"), 0);
  const std::string table = Out("history");
  // rfind with position 0 is a starts-with check. The three runs, all accepted after the resend,
  // make the first row; the timing columns after it are not compared.
  EXPECT_EQ(table.rfind("transaction,agent,count,accepted,refused,unreachable,failed,min,median,p95,max,last\nlogin,MONITOR01,3,3,0,0,0,", 0), 0u)
      << table;
  ASSERT_EQ(Glimra({"history", "login", "--json"}, "runs"), 0);
  const std::string runs = Out("runs");
  // The JSON history gives one line per run, so three runs give three newlines.
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 3) << runs;
  // An unreadable --since value or an unknown --kind is a usage error with status 2.
  EXPECT_EQ(Glimra({"history", "--since", "yesterday"}, "bad"), 2);
  EXPECT_EQ(Glimra({"resend", "--kind", "nonsense"}, "bad-kind"), 2);
}

TEST_F(MonitoringProcessesTest, DropWithoutAnAgeGivesUpAllThatWaitsThoseStampedAheadOfTheClockToo) {
  {
    auto journal = platform::Journal::Open(JournalFile());
    platform::JournalRequest r;
    r.kind = "comment";
    r.path = "/wexa/urlsave/saveComment.php?";
    // TOKEN is left without a value, and token_source names the setting it is taken from; the
    // listing shows it as *** all the same.
    r.pairs = {{"PID", "1"}, {"COMMENT", "a b&c"}, {"TOKEN", std::nullopt}};
    r.token_source = "sZMONToken";
    const auto now = std::chrono::system_clock::now();
    // One entry stamped now and one a year ahead: a drop without an age must give up both, the
    // future one included.
    for (const auto when : {now, now + std::chrono::hours(24 * 365)}) {
      (void)journal->Record(r, platform::JournalState::Failed, when);
    }
  }
  ASSERT_EQ(Glimra({"resend", "--dry-run", "--json"}, "dry"), 3);
  // The COMMENT value a b&c is listed as it is, unescaped, with the entries in id order.
  EXPECT_EQ(Out("dry"),
            R"({"entries":[{"attempts":0,"id":1,"kind":"comment","request":"comment /wexa/urlsave/saveComment.php?&PID=1&COMMENT=a b&c&TOKEN=***","state":"failed"},)"
            R"({"attempts":0,"id":2,"kind":"comment","request":"comment /wexa/urlsave/saveComment.php?&PID=1&COMMENT=a b&c&TOKEN=***","state":"failed"}]})"
            "\n");
  // Dropping sends nothing to the receiver and leaves no entry behind.
  EXPECT_EQ(Glimra({"resend", "--drop"}, "drop"), 0);
  EXPECT_EQ(Out("drop"), "2 dropped, 0 left\n");
  EXPECT_TRUE(receiver.Requests().empty());
}

// The journal is filled directly with 1,000 failed entries, each with its own PID, before any
// glimra process runs.
TEST_F(MonitoringProcessesTest, TwoResendRunsAtOnceDeliverEachOfAThousandEntriesOnce) {
  {
    auto journal = platform::Journal::Open(JournalFile());
    for (int i = 0; i < 1000; ++i) {
      platform::JournalRequest r;
      r.kind = "comment";
      r.path = "/wexa/urlsave/saveComment.php?";
      r.pairs = {{"PID", std::to_string(i)}, {"COMMENT", "c"}, {"TOKEN", std::nullopt}};
      r.token_source = "sZMONToken";
      (void)journal->Record(r, platform::JournalState::Failed, std::chrono::system_clock::now());
    }
  }
  int first = -1, second = -1;
  // The threads only let the two resend processes run at the same time; each thread writes its own
  // status variable.
  std::thread a([&] { first = Glimra({"resend"}, "a"); });
  std::thread b([&] { second = Glimra({"resend"}, "b"); });
  a.join();
  b.join();
  EXPECT_EQ(first, 0) << Out("a");
  EXPECT_EQ(second, 0) << Out("b");
  const auto pids = Got("/wexa/urlsave/saveComment.php", "PID");
  EXPECT_EQ(pids.size(), 1000u);
  // 1,000 values in all and 1,000 distinct ones means no entry went out twice and none was missed.
  EXPECT_EQ(std::set<std::string>(pids.begin(), pids.end()).size(), 1000u);
}

TEST_F(MonitoringProcessesTest, StopsKilledAtRandomLeaveASoundJournalWhoseRefusalsResendOnce) {
  receiver.SetAnswer("FALSE");
  // A whole stop, timed on this machine as it is now, sets the range the kills fall in.
  ASSERT_EQ(Glimra({"call", "Start_Synthetic", "TIMING"}, "start"), 0);
  const auto begin = Clock::now();
  ASSERT_EQ(Glimra({"call", "Stop_Synthetic", "TIMING"}, "stop"), 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin);
  // The fixed seed of 7 repeats the same sequence of draws on every run; the delays still scale
  // with the measured duration.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    // A name per round: serials are whole seconds, so only name and serial
    // together tell two transactions apart.
    const std::string name = "TX" + std::to_string(round);
    ASSERT_EQ(Glimra({"call", "Start_Synthetic", name}, "start"), 0);
    std::vector<std::string> argv{BinDir() + "/glimra", "call", "Stop_Synthetic", name};
    ChildProcess stop(argv, env_, home / "stop.out", home / "stop.err");
    // The + 1 keeps the modulus at least 1 when the measured duration rounds to 0 µs, and makes
    // the whole duration itself a possible delay.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (whole.count() + 1)));
    stop.Signal(SIGKILL);
    stop.Wait();
  }
  auto db = platform::NewDatabaseConnector()->Open("sqlite:" + JournalFile(), platform::OpenMode::Existing);
  // SQLite's integrity_check returns the single row ok when it finds no damage.
  EXPECT_EQ(platform::AsText(db->Query("PRAGMA integrity_check")[0][0]), "ok");
  const auto refused = db->Query(
      "SELECT transaction_name, serial FROM journal_entry WHERE state = 'refused'");
  std::set<std::string> owed;
  for (std::size_t i = 0; i < refused.size(); ++i) {
    // Keys pair the journal's transaction name and serial. They are matched below against the
    // COUNTERNAME and PID of each resent request, so the test takes those two fields to carry the
    // same values.
    owed.insert(platform::AsText(refused[i][0]) + "/" + platform::AsText(refused[i][1]));
  }
  // The connection is closed before the resend process opens the same journal file.
  db.reset();

  receiver.SetAnswer("TRUE");
  receiver.ClearRequests();
  ASSERT_EQ(Glimra({"resend"}, "resend"), 0) << Out("resend");
  std::multiset<std::string> sent;
  for (const auto& r : receiver.Requests()) {
    std::string name, pid;
    for (const auto& [k, v] : r.pairs) {
      if (k == "COUNTERNAME") name = v;
      if (k == "PID") pid = v;
    }
    sent.insert(name + "/" + pid);
  }
  // Without at least one refused entry, the loop below would check nothing.
  EXPECT_FALSE(owed.empty());
  for (const std::string& key : owed) EXPECT_EQ(sent.count(key), 1u) << key;
}

}  // namespace
}  // namespace glimra::testing
