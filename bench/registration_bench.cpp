// Registration on SQLite: ErrorManager reporting a failure for a known test
// case on a warm connection, with the statements of each call counted and
// timed by kind; and a plain six-statement registration for comparison.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "object/glimra_object.h"
#include "platform/database.h"
#include "schema/schema.h"

namespace {

namespace fs = std::filesystem;
using glimra::automation::Variant;
using glimra::platform::DatabaseConnection;
using glimra::platform::DbField;
using glimra::platform::DbResult;
using glimra::platform::DbValue;
using Clock = std::chrono::steady_clock;

// Statements and time spent in them, by kind.
struct Tally {
  // kKinds is not a statement kind but the count of those before it; it sizes the arrays below and
  // bounds the report loop.
  enum Kind { kQuery, kInsert, kUpdate, kBegin, kCommit, kKinds };
  // Labels in Kind order, from which the report builds counter names: "select" gives "select/call"
  // and "select_us/call".
  static constexpr const char* kNames[kKinds] = {"select", "insert", "update", "begin", "commit"};
  // Per-kind counts and summed wall seconds, indexed by Kind and zeroed on construction; the
  // benchmark clears them by assigning a fresh Tally.
  std::int64_t count[kKinds] = {};
  double seconds[kKinds] = {};
};

// Forwards to the real connection and tallies each call.
class CountingConnection final : public DatabaseConnection {
 public:
  // Takes ownership of the real connection; the Tally is held by reference and must outlive this
  // object.
  CountingConnection(std::unique_ptr<DatabaseConnection> inner, Tally& tally)
      : inner_(std::move(inner)), tally_(tally) {}

  // Runs f and charges one call and its elapsed time to kind. The charge sits in a local's
  // destructor, so it lands after f returns or throws, and return f() also works when f returns
  // void, as Begin and Commit do.
  template <class F>
  auto Timed(Tally::Kind kind, F&& f) {
    auto start = Clock::now();
    struct Done {
      Tally& t;
      Tally::Kind k;
      Clock::time_point s;
      ~Done() {
        t.count[k]++;
        t.seconds[k] += std::chrono::duration<double>(Clock::now() - s).count();
      }
    } done{tally_, kind, start};
    return f();
  }
  std::string_view engine() const override { return inner_->engine(); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  DbResult Query(std::string_view sql, const std::vector<DbValue>& p) override {
    return Timed(Tally::kQuery, [&] { return inner_->Query(sql, p); });
  }
  // Every Execute is charged as an update, whatever its SQL.
  std::int64_t Execute(std::string_view sql, const std::vector<DbValue>& p) override {
    return Timed(Tally::kUpdate, [&] { return inner_->Execute(sql, p); });
  }
  std::int64_t Insert(std::string_view table, const std::vector<DbField>& f) override {
    return Timed(Tally::kInsert, [&] { return inner_->Insert(table, f); });
  }
  // ExecuteScript and Rollback pass straight through and are not tallied.
  void ExecuteScript(std::string_view sql) override { inner_->ExecuteScript(sql); }
  void Begin() override { Timed(Tally::kBegin, [&] { inner_->Begin(); }); }
  void Commit() override { Timed(Tally::kCommit, [&] { inner_->Commit(); }); }
  void Rollback() override { inner_->Rollback(); }
  bool InTransaction() const override { return inner_->InTransaction(); }

 private:
  std::unique_ptr<DatabaseConnection> inner_;
  Tally& tally_;
};

class CountingConnector final : public glimra::platform::DatabaseConnector {
 public:
  explicit CountingConnector(Tally& tally) : tally_(tally) {}
  std::unique_ptr<DatabaseConnection> Open(std::string_view cs,
                                           glimra::platform::OpenMode mode) override {
    // Each Open wraps a new real connection in a counter, so every connection opened through one
    // connector adds to the same Tally.
    return std::make_unique<CountingConnection>(
        glimra::platform::NewDatabaseConnector()->Open(cs, mode), tally_);
  }

 private:
  Tally& tally_;
};

class NoPauses final : public glimra::platform::Sleeper {
 public:
  // Returns at once, so waits the object asks for cost no time in the measurement.
  void SleepMs(std::uint32_t) override {}
};

// A fresh profile with its results database, removed at the end.
struct ResultsProfile {
  ResultsProfile() {
    // mkdtemp rewrites the XXXXXX in place, which is why the pattern is a writable string rather
    // than a literal.
    std::string pattern = (fs::temp_directory_path() / "glimra-regbench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    // Points USERPROFILE at the new folder so the profile built next lives under it.
    setenv("USERPROFILE", root.c_str(), 1);
    glimra::zelmor::GlimraTest first(glimra::platform::Platform::Posix());  // lays out the folder
    auto db = glimra::platform::NewDatabaseConnector()->Open(
        "sqlite:" + (root / "zelmor/results.db").string(),
        glimra::platform::OpenMode::CreateIfMissing);
    // Gives the new results database its schema before any benchmark statement runs against it.
    glimra::schema::Apply(*db, false);
  }
  ~ResultsProfile() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

void BM_ErrorManagerFailure(benchmark::State& state) {
  ResultsProfile profile;
  Tally tally;
  glimra::platform::Platform p = glimra::platform::Platform::Posix();
  // Every connection the object opens goes through the counting connector into this tally.
  p.database = std::make_shared<CountingConnector>(tally);
  p.sleeper = std::make_shared<NoPauses>();
  glimra::zelmor::GlimraTest object(p);
  Variant init[] = {"build 4.2", "nightly", "login.vbs", "staging", "1"};
  // InitialiseTest reports success as the string OK; anything else marks the benchmark as skipped
  // with an error.
  if (object.config().InitialiseTest(init[0], init[1], init[2], init[3], init[4]) != "OK") {
    state.SkipWithError("no test context");
  }
  // A test's context is written when it starts, not moments before each report.
  fs::path context = profile.root / "zelmor/glimra.ini";
  fs::last_write_time(context, fs::last_write_time(context) - std::chrono::hours(1));
  auto report = [&] {
    // The same failure report on every call: error 1004 for test case 12.
    Variant number = 1004, text = "Object not found", capture = 0, force = "", test_case = 12;
    return object.registration().ErrorManager(number, text, capture, force, test_case);
  };
  report();  // connects and creates the build, run, plan and test case
  // Discards the warm-up call's statements so the counters below cover only the timed iterations.
  tally = Tally{};
  for (auto _ : state) benchmark::DoNotOptimize(report());

  const double calls = static_cast<double>(state.iterations());
  std::int64_t statements = 0;
  // Per-call averages: with 1000 iterations, 3000 selects taking 0.05 s in all give select/call 3
  // and select_us/call 50.
  for (int k = 0; k < Tally::kKinds; ++k) {
    statements += tally.count[k];
    state.counters[std::string(Tally::kNames[k]) + "/call"] =
        static_cast<double>(tally.count[k]) / calls;
    state.counters[std::string(Tally::kNames[k]) + "_us/call"] = tally.seconds[k] * 1e6 / calls;
  }
  state.counters["statements/call"] = static_cast<double>(statements) / calls;
  // kIsRate divides the call count by the elapsed time, giving calls per second.
  state.counters["calls/s"] = benchmark::Counter(calls, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ErrorManagerFailure)->Unit(benchmark::kMicrosecond);

// The anchor: six statements (three look-ups, an update, two inserts) in one
// transaction, straight on the connection.
void BM_SixStatementRegistration(benchmark::State& state) {
  ResultsProfile profile;
  auto db = glimra::platform::NewDatabaseConnector()->Open(
      "sqlite:" + (profile.root / "zelmor/results.db").string());
  // One suite row whose id every iteration looks up, updates and links to.
  std::int64_t run = db->Insert("MQC_SUITE", {{"TESTRUNNAME", "nightly"}, {"RESNUM", 1}});
  for (auto _ : state) {
    glimra::platform::InWriteTransaction(*db, [&] {
      db->Query("SELECT ID FROM MQC_BUILD WHERE MQ_BUILD = ?", {"B"});
      db->Query("SELECT TESTRUNID, RESNUM FROM MQC_SUITE WHERE TESTRUNID = ?", {run});
      db->Execute("UPDATE MQC_SUITE SET RESNUM = ? WHERE TESTRUNID = ?", {0, run});
      db->Query("SELECT id FROM MQC_TESTPLANS WHERE TESTPLAN_NAME = ?", {"nightly"});
      // The new log row's id links the executed test case inserted next.
      std::int64_t reg = db->Insert("SYS_REGLOG", {{"LOG", "x"}, {"RUNREGID", run}});
      db->Insert("MQC_EXECUTED_TEST_CASES", {{"REGID", reg}, {"TESTRUNID", run}});
    });
  }
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SixStatementRegistration)->Unit(benchmark::kMicrosecond);

}  // namespace
