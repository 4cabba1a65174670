// The journal's store: claims that no two runs share, entries of dead
// writers taken over, answers cut, history by nearest rank, private file.
#include "platform/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "automation/error.h"
#include "platform/database.h"
#include "tests/support/temp_dir.h"

namespace glimra::testing {
namespace {

using platform::Journal;
using platform::JournalRequest;
using platform::JournalState;
using platform::JournalTime;

JournalTime At(std::int64_t seconds) { return JournalTime(std::chrono::seconds(seconds)); }

JournalRequest Upload(const std::string& name, const std::string& agent, double response) {
  JournalRequest r;
  r.kind = "transaction";
  r.path = "/wexa/urlsave/save.php?";
  r.pairs = {{"PID", "17"}, {"RESPONSE", std::to_string(response)}, {"TOKEN", std::nullopt}};
  r.token_source = "sZMONToken";
  r.transaction = name;
  r.agent = agent;
  r.serial = "17";
  r.response = response;
  return r;
}

class JournalStoreTest : public ::testing::Test {
 protected:
  std::string File() { return dir / "journal.db"; }
  // `n` refused uploads.
  void Refused(Journal& j, int n) {
    for (int i = 0; i < n; ++i) {
      const auto id = j.Record(Upload("t", "a", 1), JournalState::Pending, At(100 + i));
      j.Settle(id, JournalState::Refused, "FALSE", At(100 + i));
    }
  }
  TempDir dir;
};

TEST_F(JournalStoreTest, AnEntryKeepsItsPairsInOrderWithTheTokensPlaceButNoValue) {
  auto j = Journal::Open(File());
  const auto id = j->Record(Upload("login", "AG", 1.5), JournalState::Pending, At(100));
  j->Settle(id, JournalState::Failed, "ERR#001", At(101));
  auto entries = j->Next("", 0, 10, false);
  ASSERT_EQ(entries.size(), 1u);
  const auto& r = entries[0].request;
  ASSERT_EQ(r.pairs.size(), 3u);
  EXPECT_EQ(r.pairs[0].key, "PID");
  EXPECT_EQ(r.pairs[1].key, "RESPONSE");
  EXPECT_EQ(r.pairs[2].key, "TOKEN");
  EXPECT_FALSE(r.pairs[2].value.has_value());
  EXPECT_EQ(r.token_source, "sZMONToken");
  EXPECT_EQ(entries[0].state, JournalState::Failed);
  EXPECT_EQ(entries[0].attempts, 1);
  EXPECT_EQ(entries[0].created, At(100));

  struct stat st {};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(JournalStoreTest, ARefusalsAnswerIsKeptCutTo200BytesOnACharacterBoundary) {
  auto j = Journal::Open(File());
  const auto id = j->Record(Upload("t", "a", 1), JournalState::Pending, At(1));
  j->Settle(id, JournalState::Refused, std::string(199, 'x') + "\xC3\xA9" + std::string(50, 'y'), At(2));
  auto entries = j->Next("", 0, 1, false);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].answer, std::string(199, 'x'));
}

TEST_F(JournalStoreTest, TwoRunsNeverClaimTheSameEntry) {
  auto first = Journal::Open(File());
  auto second = Journal::Open(File());
  Refused(*first, 100);
  std::set<std::int64_t> seen;
  for (;;) {
    auto a = first->Next("", 0, 7, true);
    auto b = second->Next("", 0, 5, true);
    if (a.empty() && b.empty()) break;
    for (const auto& e : a) EXPECT_TRUE(seen.insert(e.id).second) << e.id;
    for (const auto& e : b) EXPECT_TRUE(seen.insert(e.id).second) << e.id;
  }
  EXPECT_EQ(seen.size(), 100u);
  // Claimed by this live process: still waiting, and nobody else's to take.
  EXPECT_EQ(first->Waiting(""), 100);
  first->Release({*seen.begin()});
  EXPECT_EQ(second->Next("", 0, 10, true).size(), 1u);
}

TEST_F(JournalStoreTest, EntriesOfAWriterThatDiedAreTakenOverThoseOfALiveOneAreNot) {
  auto j = Journal::Open(File());
  j->Record(Upload("mine", "a", 1), JournalState::Pending, At(1));
  const pid_t child = fork();
  if (child == 0) {
    auto own = Journal::Open(File());
    own->Record(Upload("dead", "a", 1), JournalState::Pending, At(2));
    own->Next("", 0, 10, true);  // a run that claims and then dies
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  auto taken = j->Next("", 0, 10, true);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].request.transaction, "dead");
}

TEST_F(JournalStoreTest, DropGivesUpOldWaitingEntriesPruneForgetsOldDeliveredOnes) {
  auto j = Journal::Open(File());
  Refused(*j, 3);  // created at 100, 101, 102
  const auto ok = j->Record(Upload("t", "a", 1), JournalState::Pending, At(50));
  j->Settle(ok, JournalState::Accepted, "TRUE", At(50));
  j->Record(Upload("t", "a", 1), JournalState::Local, At(60));

  EXPECT_EQ(j->Drop("comment", At(1000)), 0);
  EXPECT_EQ(j->Drop("", At(102)), 2);
  EXPECT_EQ(j->Waiting(""), 1);
  EXPECT_EQ(j->Prune(At(102)), 4) << "the accepted, the local and the two dropped";
  EXPECT_EQ(j->Waiting(""), 1);
}

TEST_F(JournalStoreTest, DropGivesUpWhatAKilledWriterOrRunLeftUnsettledButNotWhatALiveOneHolds) {
  auto j = Journal::Open(File());
  j->Record(Upload("mine", "a", 1), JournalState::Pending, At(1));
  const pid_t child = fork();
  if (child == 0) {
    auto own = Journal::Open(File());
    own->Record(Upload("killed writer", "a", 1), JournalState::Pending, At(2));
    own->Record(Upload("killed run", "a", 1), JournalState::Failed, At(3));
    own->Next("", 2, 10, true);  // claims the failed one, then dies
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);

  EXPECT_EQ(j->Drop("", JournalTime::max()), 2);
  EXPECT_TRUE(j->Next("", 0, 10, false).empty());
  EXPECT_EQ(j->Waiting(""), 1) << "this live writer's entry stays";
}

TEST_F(JournalStoreTest, TimesAheadOfTheClockCountAsNow) {
  auto j = Journal::Open(File());
  const auto now = std::chrono::system_clock::now();
  const auto ahead = now + std::chrono::hours(24 * 365);  // written before the clock was set back
  const auto refused = j->Record(Upload("refused", "a", 1), JournalState::Pending, ahead);
  j->Settle(refused, JournalState::Refused, "FALSE", ahead);
  j->Record(Upload("local", "a", 1), JournalState::Local, ahead);
  // Seen from a day later, both are at most a day old, not a year younger.
  EXPECT_EQ(j->Prune(now + std::chrono::hours(24)), 1);
  EXPECT_EQ(j->Drop("", now + std::chrono::hours(24)), 1);

  // An owner time ahead (a live owner, so its hour decides) is brought back
  // to now by a run that looks at it, so the hour runs from here.
  const auto pending = j->Record(Upload("pending", "a", 1), JournalState::Pending, now);
  auto db = platform::NewDatabaseConnector()->Open("sqlite:" + File());
  const auto ahead_ms = std::chrono::duration_cast<std::chrono::milliseconds>(ahead.time_since_epoch()).count();
  db->Execute("UPDATE journal_entry SET owner_since_ms = ? WHERE id = ?", {ahead_ms, pending});
  EXPECT_TRUE(j->Next("", 0, 10, true).empty()) << "its owner lives";
  const std::int64_t since = platform::AsInt(
      db->Query("SELECT owner_since_ms FROM journal_entry WHERE id = ?", {pending})[0][0]);
  EXPECT_LE(since, std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST_F(JournalStoreTest, HistoryGivesNearestRankPercentilesPerTransactionAndAgent) {
  auto j = Journal::Open(File());
  for (int v = 20; v >= 1; --v) j->Record(Upload("login", "A", v), JournalState::Local, At(100 + v));
  j->Record(Upload("login", "B", 7), JournalState::Local, At(5));
  j->Record(Upload("search", "A", 2), JournalState::Local, At(300));
  const auto refused = j->Record(Upload("search", "A", 4), JournalState::Pending, At(301));
  j->Settle(refused, JournalState::Refused, "no", At(301));

  std::vector<platform::JournalSummary> all;
  j->Summaries(At(0), [&](const platform::JournalSummary& g) { all.push_back(g); });
  ASSERT_EQ(all.size(), 3u);
  struct Expected {
    const char* name;
    const char* agent;
    std::int64_t count, refused;
    double min, median, p95, max;
  };
  const Expected expected[] = {{"login", "A", 20, 0, 1, 10, 19, 20},
                               {"login", "B", 1, 0, 7, 7, 7, 7},
                               {"search", "A", 2, 1, 2, 2, 4, 4}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].transaction, expected[i].name);
    EXPECT_EQ(all[i].agent, expected[i].agent);
    EXPECT_EQ(all[i].count, expected[i].count);
    EXPECT_EQ(all[i].refused, expected[i].refused);
    EXPECT_EQ(all[i].min, expected[i].min);
    EXPECT_EQ(all[i].median, expected[i].median);
    EXPECT_EQ(all[i].p95, expected[i].p95);
    EXPECT_EQ(all[i].max, expected[i].max);
  }
  EXPECT_EQ(all[0].last, At(120));

  std::vector<platform::JournalSummary> recent;
  j->Summaries(At(111), [&](const platform::JournalSummary& g) { recent.push_back(g); });
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].count, 10) << "responses 11..20";
  EXPECT_EQ(recent[0].median, 15);

  std::vector<double> runs;
  j->Runs("login", At(0), [&](const platform::JournalRun& r) { runs.push_back(r.response); });
  ASSERT_EQ(runs.size(), 21u);
  EXPECT_EQ(runs.front(), 7) << "time order: agent B's run came first";
  EXPECT_EQ(runs.back(), 20);
}

TEST_F(JournalStoreTest, HistoryTellsRefusedFromNeverAnsweredDroppedOnesIncluded) {
  auto j = Journal::Open(File());
  auto settled = [&](JournalState state, const char* answer, std::int64_t created) {
    const auto id = j->Record(Upload("t", "a", 1), JournalState::Pending, At(created));
    j->Settle(id, state, answer, At(created + 1));
  };
  settled(JournalState::Accepted, "TRUE", 10);
  settled(JournalState::Refused, "FALSE", 10);
  settled(JournalState::Failed, "", 10);
  settled(JournalState::Refused, "FALSE busy", 5);  // dropped below: still a refusal
  settled(JournalState::Failed, "", 5);             // dropped below: still unanswered
  j->Record(Upload("t", "a", 1), JournalState::Pending, At(20));  // in flight, not yet answered
  j->Record(Upload("t", "a", 1), JournalState::Failed, At(20));   // held back, never sent
  ASSERT_EQ(j->Drop("", At(6)), 2);

  std::vector<platform::JournalSummary> all;
  j->Summaries(At(0), [&](const platform::JournalSummary& g) { all.push_back(g); });
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].count, 7);
  EXPECT_EQ(all[0].accepted, 1);
  EXPECT_EQ(all[0].refused, 2);
  EXPECT_EQ(all[0].unreachable, 4);
}

TEST_F(JournalStoreTest, ARunTellsWhenItWasDeliveredAndInHowManyAttempts) {
  auto j = Journal::Open(File());
  const auto on_time = j->Record(Upload("t", "a", 1), JournalState::Pending, At(100));
  j->Settle(on_time, JournalState::Accepted, "TRUE", At(101));
  const auto resent = j->Record(Upload("t", "a", 2), JournalState::Pending, At(200));
  j->Settle(resent, JournalState::Failed, "", At(201));
  j->Settle(resent, JournalState::Accepted, "TRUE", At(5000));
  const auto refused = j->Record(Upload("t", "a", 3), JournalState::Pending, At(300));
  j->Settle(refused, JournalState::Refused, "FALSE", At(301));

  std::vector<platform::JournalRun> runs;
  j->Runs("t", At(0), [&](const platform::JournalRun& r) { runs.push_back(r); });
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].delivered, At(101));
  EXPECT_EQ(runs[0].attempts, 1);
  EXPECT_EQ(runs[1].delivered, At(5000));
  EXPECT_EQ(runs[1].attempts, 2);
  EXPECT_EQ(runs[2].delivered, std::nullopt) << "refused: not delivered";
}

TEST_F(JournalStoreTest, ANonFiniteResponseKeepsTheRequestButStaysOutOfTheHistory) {
  auto j = Journal::Open(File());
  const double huge = 1e308;
  for (double response : {huge, std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), std::nan("")}) {
    j->Record(Upload("t", "a", response), JournalState::Failed, At(1));
  }
  EXPECT_EQ(j->Waiting(""), 4) << "every request stays to be sent";
  std::vector<platform::JournalSummary> all;
  j->Summaries(At(0), [&](const platform::JournalSummary& g) { all.push_back(g); });
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].count, 1);
  EXPECT_EQ(all[0].max, huge);
}

TEST_F(JournalStoreTest, OpenedForReadingNothingIsCreatedOrChanged) {
  // A missing file stays missing.
  EXPECT_THROW(Journal::OpenForReading(dir / "missing.db"), automation::AutomationError);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));

  // Another SQLite file is no journal: an error, and the file as it was, not
  // switched to WAL.
  const std::string other = dir / "results.db";
  {
    auto db = platform::NewDatabaseConnector()->Open("sqlite:" + other, platform::OpenMode::CreateIfMissing);
    db->Query("PRAGMA journal_mode=DELETE");
    db->Execute("CREATE TABLE t (x INTEGER)");
  }
  const std::string before = ReadFile(other);
  try {
    Journal::OpenForReading(other);
    ADD_FAILURE() << "opened as a journal";
  } catch (const automation::AutomationError& e) {
    EXPECT_NE(e.description().find("not a journal"), std::string::npos) << e.description();
  }
  EXPECT_EQ(ReadFile(other), before);
  EXPECT_FALSE(std::filesystem::exists(other + "-wal"));

  // A journal reads as it is.
  Refused(*Journal::Open(File()), 2);
  auto reader = Journal::OpenForReading(File());
  EXPECT_EQ(reader->Waiting(""), 2);
  EXPECT_EQ(reader->Next("", 0, 10, false).size(), 2u);
  EXPECT_THROW(reader->Record(Upload("t", "a", 1), JournalState::Local, At(1)),
               automation::AutomationError);
}

TEST_F(JournalStoreTest, AFileThatIsNoDatabaseOrAFolderIsAClearError) {
  std::filesystem::create_directory(dir / "folder.db");
  EXPECT_THROW(Journal::Open(dir / "folder.db"), automation::AutomationError);
  {
    std::FILE* f = std::fopen((dir / "text.db").c_str(), "w");
    std::fputs("not a database at all, just some text that is long enough\n", f);
    std::fclose(f);
  }
  EXPECT_THROW(Journal::Open(dir / "text.db"), automation::AutomationError);
}

// A comment on the serial of an upload; RESULT "1" is the failing verdict.
JournalRequest Comment(const std::string& name, const std::string& serial, const char* result) {
  JournalRequest r;
  r.kind = "comment";
  r.path = "/wexa/urlsave/saveComment.php?";
  r.pairs = {{"PID", serial}, {"COMMENT", "TimeoutException: Message: "}, {"RESULT", result}};
  r.transaction = name;
  r.agent = "A";
  r.serial = serial;
  r.failing = std::string(result) == "1";
  return r;
}

JournalRequest UploadOf(const std::string& name, const std::string& serial, double response) {
  JournalRequest r = Upload(name, "A", response);
  r.serial = serial;
  return r;
}

// Runs 1, 2, 3 and 4 s and a time-out of 11 s that was reported failed; a
// passing comment on the first run changes nothing.
void FailedRunFixture(Journal& j) {
  for (int i = 1; i <= 4; ++i) {
    j.Record(UploadOf("pay", std::to_string(i), i), JournalState::Local, At(100 + i));
  }
  j.Record(UploadOf("pay", "5", 11), JournalState::Local, At(105));
  j.Record(Comment("pay", "1", "2"), JournalState::Local, At(106));
  j.Record(Comment("pay", "5", "1"), JournalState::Local, At(106));
}

// What history makes of the fixture: the failed run counted apart and out of
// the figures, which --with-failed takes in again.
void ExpectTheFailedRunApart(Journal& j) {
  std::vector<platform::JournalSummary> all;
  j.Summaries(At(0), [&](const platform::JournalSummary& g) { all.push_back(g); });
  ASSERT_EQ(all.size(), 1u);
  const platform::JournalSummary& g = all[0];
  EXPECT_EQ(g.count, 5);
  EXPECT_EQ(g.failed, 1);
  EXPECT_EQ(g.min, 1);
  EXPECT_EQ(g.median, 2);
  EXPECT_EQ(g.p95, 4);
  EXPECT_EQ(g.max, 4);
  EXPECT_EQ(g.with_failed.min, 1);
  EXPECT_EQ(g.with_failed.median, 3);
  EXPECT_EQ(g.with_failed.p95, 11);
  EXPECT_EQ(g.with_failed.max, 11);
  std::vector<bool> failed;
  j.Runs("pay", At(0), [&](const platform::JournalRun& r) { failed.push_back(r.failed); });
  EXPECT_EQ(failed, (std::vector<bool>{false, false, false, false, true}));
}

TEST_F(JournalStoreTest, AFailingCommentKeepsItsRunOutOfTheFigures) {
  auto j = Journal::Open(File());
  FailedRunFixture(*j);
  ExpectTheFailedRunApart(*j);

  // Every run failed: counted, and no figures of passed runs.
  j->Record(UploadOf("login", "9", 10.8), JournalState::Local, At(200));
  j->Record(Comment("login", "9", "fail"), JournalState::Local, At(200));  // not the code: no mark
  j->Record(Comment("login", "9", "1"), JournalState::Local, At(201));
  std::vector<platform::JournalSummary> all;
  j->Summaries(At(0), [&](const platform::JournalSummary& g) { all.push_back(g); });
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].transaction, "login");
  EXPECT_EQ(all[0].failed, all[0].count);
  EXPECT_EQ(all[0].max, 0);
  EXPECT_EQ(all[0].with_failed.max, 10.8);
}

constexpr std::size_t kFirst = 0;

// The journal as version 1 wrote it: no column `failed`.
constexpr const char* kVersion1 = R"(
CREATE TABLE journal_entry (id INTEGER PRIMARY KEY, created_ms INTEGER NOT NULL, kind TEXT NOT NULL,
  path TEXT NOT NULL, pairs TEXT NOT NULL, token_source TEXT NOT NULL DEFAULT '', transaction_name TEXT,
  agent TEXT, serial TEXT, response REAL, trace_file TEXT, trace_section TEXT, state TEXT NOT NULL,
  answer TEXT, attempts INTEGER NOT NULL DEFAULT 0, owner INTEGER, owner_since_ms INTEGER, settled_ms INTEGER);
CREATE INDEX journal_waiting ON journal_entry(id) WHERE state IN ('pending', 'refused', 'failed', 'sending');
CREATE INDEX journal_history ON journal_entry(transaction_name, agent, response, created_ms, state)
  WHERE response IS NOT NULL;
CREATE INDEX journal_last_upload ON journal_entry(transaction_name, agent, id) WHERE kind = 'transaction';
CREATE INDEX journal_created ON journal_entry(created_ms);
PRAGMA user_version = 1;
)";

TEST_F(JournalStoreTest, AJournalOfVersionOneIsReadAsItIsAndBroughtUpToDateOnItsNextWrite) {
  // A version 1 file with the fixture's entries, as its writer left them.
  {
    auto db = platform::NewDatabaseConnector()->Open("sqlite:" + File(), platform::OpenMode::CreateIfMissing);
    std::string sql = kVersion1;
    for (std::size_t start = 0, end; (end = sql.find(';', start)) != std::string::npos; start = end + 1) {
      const std::string statement = sql.substr(start, end - start);
      if (statement.find_first_not_of(" \n") != std::string::npos) db->Execute(statement);
    }
    const char* rows[][4] = {{"transaction", "1", "1", "[]"}, {"transaction", "2", "2", "[]"},
                             {"transaction", "3", "3", "[]"}, {"transaction", "4", "4", "[]"},
                             {"transaction", "5", "11", "[]"},
                             {"comment", "1", nullptr, R"([["PID","1"],["RESULT","2"]])"},
                             {"comment", "5", nullptr, R"([["PID","5"],["COMMENT","x"],["RESULT","1"]])"}};
    for (const auto& row : rows) {
      db->Execute("INSERT INTO journal_entry (created_ms, kind, path, pairs, transaction_name, agent, serial, "
                  "response, state) VALUES (100000, ?, '/p?', ?, 'pay', 'A', ?, ?, 'local')",
                  {std::string(row[0]), std::string(row[3]), std::string(row[1]),
                   row[2] ? platform::DbValue(std::stod(row[2])) : platform::DbValue()});
    }
  }
  const std::string before = ReadFile(File());
  ExpectTheFailedRunApart(*Journal::OpenForReading(File()));  // from the comments
  EXPECT_EQ(ReadFile(File()), before) << "a reader changes nothing";

  auto j = Journal::Open(File());
  auto db = platform::NewDatabaseConnector()->Open("sqlite:" + File(), platform::OpenMode::Existing);
  EXPECT_EQ(platform::AsInt(db->Query("PRAGMA user_version")[0][kFirst]), 2);
  EXPECT_EQ(platform::AsInt(db->Query("SELECT COUNT(*) FROM journal_entry WHERE failed = 1")[0][kFirst]), 1);
  const auto columns = db->Query("SELECT name FROM pragma_index_info('journal_history')");
  EXPECT_EQ(platform::AsText(columns[columns.size() - 1][kFirst]), "failed") << "the history index covers the mark";
  ExpectTheFailedRunApart(*j);
  j->Record(UploadOf("pay", "6", 1), JournalState::Local, At(300));
  j->Record(Comment("pay", "6", "1"), JournalState::Local, At(300));
  EXPECT_EQ(platform::AsInt(db->Query("SELECT COUNT(*) FROM journal_entry WHERE failed = 1")[0][kFirst]), 2);
}

}  // namespace
}  // namespace glimra::testing
