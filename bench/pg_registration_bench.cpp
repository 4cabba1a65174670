// ErrorManager into PostgreSQL on this machine: a failure with a test case,
// no screenshot, over the Unix socket on a warm connection. Reports calls per
// second in one process and in eight at once, and what each call costs in
// statements (server side, pg_stat_statements) and in round trips.
//
//   glimra_pg_bench [CALLS_PER_PROCESS] [PROCESSES]
//
// Starts a throw-away server with the default durability settings
// (tests/support/pg_test_cluster.sh) and removes it afterwards.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "automation/variant.h"
#include "object/glimra_object.h"
#include "platform/database.h"
#include "platform/postgresql/pg_database.h"
#include "schema/schema.h"

namespace {

namespace fs = std::filesystem;
using glimra::automation::Variant;
using Clock = std::chrono::steady_clock;

// Makes a new, uniquely named folder from the temporary directory, `name` and the "-XXXXXX"
// pattern that mkdtemp fills in, and returns its path.
std::string TempFolder(const char* name) {
  std::string pattern = (fs::temp_directory_path() / name).string() + "-XXXXXX";
  return mkdtemp(pattern.data());
}

// Starts a throw-away PostgreSQL cluster through the cluster script with pg_stat_statements
// preloaded, then loads the KEY=VALUE lines of its cluster.env into `vars`. The destructor stops
// the cluster and deletes its folder. The constructor throws when the script exits non-zero.
struct Server {
  Server() : state(TempFolder("glimra-pg-bench")) {
    std::string start = Script() + " start '" + state + "' -c shared_preload_libraries=pg_stat_statements >/dev/null";
    if (std::system(start.c_str()) != 0) throw std::runtime_error("could not start the server");
    std::ifstream in(state + "/cluster.env");
    for (std::string line; std::getline(in, line);) {
      auto eq = line.find('=');
      // Splits at the first '=', so "A=b=c" gives key "A" and value "b=c". Lines with no '=' are
      // skipped.
      if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  ~Server() {
    (void)std::system((Script() + " stop '" + state + "'").c_str());
    fs::remove_all(state);
  }
  // The authority has a user and no host. The host comes from the `host` query parameter, which
  // libpq reads as a socket directory when it is a path, so the connection goes over the Unix
  // socket.
  std::string Uri(const std::string& db) {
    return "postgresql://" + vars["PGUSER"] + "@/" + db + "?host=" + vars["PGHOST"] + "&port=" + vars["PGPORT"];
  }
  static std::string Script() { return std::string("'") + GLIMRA_PG_CLUSTER_SCRIPT + "'"; }

  std::string state;
  std::map<std::string, std::string> vars;
};

// Returns the first column of the first row as an integer, so the query must return at least one
// row.
std::int64_t Value(glimra::platform::DatabaseConnection& db, const std::string& sql) {
  return glimra::platform::AsInt(db.Query(sql)[0][0]);
}

// One agent: an object on the benchmark's profile, warmed up by one call
// (connection, build, run, plan and test case made), then `calls` more.
struct Agent {
  // The warm-up call in the constructor creates the connection and the records the header lists
  // before any timing starts. Call aborts on any result other than 1, so a failed registration
  // ends the run instead of being counted.
  Agent() : object(glimra::platform::Platform::Posix()) { Call(); }
  void Call() {
    Variant number = 1004, text = "Object not found", capture = 0, force = "", test_case = 12;
    if (object.registration().ErrorManager(number, text, capture, force, test_case) != 1)
      std::abort();
  }
  glimra::zelmor::GlimraTest object;
};

// Objects created from now on use `profile` and write to `database`.
void UseProfile(const std::string& profile, const std::string& database) {
  // Constructing the object writes the default configuration into the new profile, and
  // InitialiseAgent then stores the database location in it. Agents created after this read that
  // configuration.
  setenv("USERPROFILE", profile.c_str(), 1);
  glimra::zelmor::GlimraTest first(glimra::platform::Platform::Posix());
  std::string key = "sResultsDatabase", value = database;
  if (first.config().InitialiseAgent(key, value) != "OK") std::abort();  // no database named
}

// CPU time so far of the server's processes that are alive (the postmaster
// and its children), from /proc, in seconds.
double ServerCpuSeconds(const std::string& cluster_dir) {
  // Returns 0 when postmaster.pid cannot be read. Only the postmaster and its direct children are
  // counted; processes that have already exited are not included.
  std::ifstream pid_file(cluster_dir + "/data/postmaster.pid");
  long postmaster = 0;
  if (!(pid_file >> postmaster)) return 0;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // The last ')' closes the command name, which may itself contain spaces or ')'. Skipping ") "
    // puts the stream at field 3 (state), then field 4 (ppid). Nine more fields are skipped, which
    // leaves utime and stime as fields 14 and 15.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    fields >> state >> ppid;
    // Non-numeric /proc entries parse as 0.
    const long pid = std::atol(entry.path().filename().c_str());
    if (pid != postmaster && ppid != postmaster) continue;
    std::string skip;
    for (int i = 0; i < 9; ++i) fields >> skip;  // pgrp to cmajflt
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    total += (utime + stime) / tick;
  }
  return total;
}

// User plus system CPU of this process only; forked children are not included.
double ClientCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// For example, 3000 calls in 1.5 s gives 2000 calls/s.
double Rate(int calls, Clock::duration took) {
  return calls / std::chrono::duration<double>(took).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults are 3000 calls per process and 8 processes. std::atoi returns 0 for non-numeric
  // arguments.
  const int calls = argc > 1 ? std::atoi(argv[1]) : 3000;
  const int processes = argc > 2 ? std::atoi(argv[2]) : 8;
  Server server;
  auto admin = glimra::platform::NewDatabaseConnector()->Open(server.Uri("postgres"));
  admin->ExecuteScript("CREATE DATABASE bench");
  auto db = glimra::platform::NewDatabaseConnector()->Open(server.Uri("bench"));
  glimra::schema::Apply(*db, false);
  db->ExecuteScript("CREATE EXTENSION pg_stat_statements");

  // These are set before any agent exists, so every agent, including the forked children, sees the
  // same values.
  setenv("COMPUTERNAME", "bench", 1);
  setenv("USERNAME", "bench", 1);

  // The anchor: the same calls into the embedded SQLite file, in this run.
  const std::string sqlite_profile = TempFolder("glimra-pg-bench-sqlite");
  {
    // The schema goes into the SQLite file before the Agent is built, because the Agent's warm-up
    // call writes to that file immediately.
    UseProfile(sqlite_profile, "sqlite:" + sqlite_profile + "/results.db");
    auto file = glimra::platform::NewDatabaseConnector()->Open("sqlite:" + sqlite_profile + "/results.db",
                                                                glimra::platform::OpenMode::CreateIfMissing);
    glimra::schema::Apply(*file, false);
    Agent agent;
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) agent.Call();
    std::printf("SQLite anchor:   %6d calls  %8.0f calls/s\n", calls, Rate(calls, Clock::now() - start));
  }
  fs::remove_all(sqlite_profile);

  const std::string profile = TempFolder("glimra-pg-bench-profile");
  // Every agent from here on, forked children included, writes to the PostgreSQL bench database.
  UseProfile(profile, server.Uri("bench"));

  // One process.
  {
    Agent agent;
    auto statements = [&] { return Value(*db, "SELECT SUM(calls) FROM pg_stat_statements WHERE dbid = "
                                              "(SELECT oid FROM pg_database WHERE datname = 'bench')"); };
    db->ExecuteScript("SELECT pg_stat_statements_reset()");
    const std::uint64_t trips = glimra::platform::postgresql::RoundTrips();
    const double server_cpu = ServerCpuSeconds(server.vars["CLUSTER_DIR"]);
    const double client_cpu = ClientCpuSeconds();
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) agent.Call();
    auto took = Clock::now() - start;
    // The CPU difference is spread over the calls; for example, 0.6 s over 3000 calls gives 200
    // us.
    const double server_us = (ServerCpuSeconds(server.vars["CLUSTER_DIR"]) - server_cpu) * 1e6 / calls;
    const double client_us = (ClientCpuSeconds() - client_cpu) * 1e6 / calls;
    const double per_call_trips =
        static_cast<double>(glimra::platform::postgresql::RoundTrips() - trips) / calls;
    const double per_call_statements = static_cast<double>(statements() - 1) / calls;  // less the SUM itself
    std::printf("one process:     %6d calls  %8.0f calls/s  %.1f statements/call  %.1f round trips/call\n", calls,
                Rate(calls, took), per_call_statements, per_call_trips);
    // Sorts each statement text into one of four kinds by pattern and leaves out the queries on
    // pg_stat_statements itself. total_exec_time is in milliseconds, so the result is multiplied
    // by 1000 and divided by calls to give microseconds per call.
    auto kinds = db->Query(
        "SELECT CASE WHEN query ~* '^(BEGIN|COMMIT|ROLLBACK)' THEN 'transaction control' "
        "WHEN query ~* '^SAVEPOINT' THEN 'savepoints' "
        "WHEN query ~* '^(SELECT|WITH)' AND query !~* '(INSERT|UPDATE) ' THEN 'look-ups' "
        "ELSE 'writes' END AS kind, SUM(calls), SUM(total_exec_time) FROM pg_stat_statements WHERE dbid = "
        "(SELECT oid FROM pg_database WHERE datname = 'bench') AND query !~* 'pg_stat_statements' "
        "GROUP BY 1 ORDER BY 1");
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      // Execution time inside the server (no parsing, planning or waiting on the client).
      const double server_ms = std::get<double>(kinds[i][2]);
      std::printf("                 %-20s %.1f per call  %6.1f us executing per call\n",
                  glimra::platform::AsText(kinds[i][0]).c_str(),
                  static_cast<double>(glimra::platform::AsInt(kinds[i][1])) / calls, server_ms * 1000 / calls);
    }
    std::printf("                 CPU per call: server %.0f us, this process %.0f us, wall %.0f us\n", server_us,
                client_us, std::chrono::duration<double, std::micro>(took).count() / calls);
  }

  // Several processes at once: each warms up, waits for the start signal, calls.
  int ready[2], go[2];
  // Each child writes one byte to `ready` once it has warmed up. The parent reads one byte per
  // child, then writes one byte per child to `go`, so all children start calling together and
  // warm-up stays out of the timing.
  if (pipe(ready) != 0 || pipe(go) != 0) return 1;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    pid_t pid = fork();
    // The child leaves with _exit, so no destructors run there. Returning instead would run
    // ~Server in the child and stop the shared cluster.
    if (pid == 0) {
      Agent agent;
      char c = 0;
      if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(1);
      for (int i = 0; i < calls; ++i) agent.Call();
      _exit(0);
    }
    children.push_back(pid);
  }
  for (int p = 0; p < processes; ++p) {
    char c;
    if (read(ready[0], &c, 1) != 1) return 1;
  }
  auto start = Clock::now();
  std::string signal(static_cast<std::size_t>(processes), 'g');
  if (write(go[1], signal.data(), signal.size()) != static_cast<ssize_t>(signal.size())) return 1;
  int failed = 0;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Abort, a pipe failure or any non-zero exit counts as a failure, and this makes the program
    // exit 1.
    failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto took = Clock::now() - start;
  // This is the combined rate: all calls over the time from the start signal to the last child's
  // exit.
  std::printf("%d processes:     %6d calls  %8.0f calls/s together%s\n", processes, calls * processes,
              Rate(calls * processes, took), failed ? "  (SOME FAILED)" : "");
  // These totals cover every run in this program, the warm-ups included, and show what reached the
  // tables.
  std::printf("rows: %lld in SYS_REGLOG, %lld suite run(s)\n",
              static_cast<long long>(Value(*db, "SELECT COUNT(*) FROM SYS_REGLOG")),
              static_cast<long long>(Value(*db, "SELECT COUNT(*) FROM MQC_SUITE")));
  // Both connections are closed before the profile folder is deleted, and ~Server then stops the
  // cluster at return.
  db.reset();
  admin.reset();
  fs::remove_all(profile);
  return failed ? 1 : 0;
}
