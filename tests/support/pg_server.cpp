/*
 * Finds this run's PostgreSQL server once per process, from the fixture folder named by
 * GLIMRA_PG_CLUSTER or by starting one with the cluster script, and reads host, port and superuser
 * from its cluster.env. Queries go over libpq as the superuser; each PgTestDatabase gets a name
 * unique to its process and is created and dropped through the postgres database.
 */
#include "tests/support/pg_server.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace glimra::testing {
namespace {

// Each line splits at its first '=', so a value may contain '='; lines without one are skipped,
// and a missing file gives an empty map.
std::map<std::string, std::string> ReadState(const std::filesystem::path& dir) {
  std::map<std::string, std::string> vars;
  std::ifstream in(dir / "cluster.env");
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return vars;
}

// A server this process started because no fixture did; stopped at exit.
class OwnCluster {
 public:
  OwnCluster() {
    if (std::system(Command("start").c_str()) != 0) {
      throw std::runtime_error("could not start the test PostgreSQL server");
    }
  }
  // The stop command runs in the destructor body, before state_ removes the state folder.
  ~OwnCluster() { (void)std::system(Command("stop").c_str()); }
  std::filesystem::path dir() const { return state_.path(); }

 private:
  std::string Command(const char* verb) const {
    return std::string("'") + GLIMRA_PG_CLUSTER_SCRIPT + "' " + verb + " '" + state_.path().string() +
           "' >/dev/null";
  }
  TempDir state_;
};

PgServer Load() {
  std::filesystem::path dir;
  if (const char* fixture = std::getenv("GLIMRA_PG_CLUSTER")) dir = fixture;
  if (dir.empty() || !std::filesystem::exists(dir / "cluster.env")) {
    // Started only the first time no fixture is found, and kept until the process exits.
    static OwnCluster own;
    dir = own.dir();
  }
  auto vars = ReadState(dir);
  // operator[] inserts empty strings for missing keys, so a missing PGHOST reads as empty here.
  if (vars["PGHOST"].empty()) throw std::runtime_error("no test PostgreSQL server in " + dir.string());
  return PgServer{vars["PGHOST"], vars["PGPORT"], vars["PGUSER"]};
}

using Conn = std::unique_ptr<PGconn, decltype(&PQfinish)>;

Conn Connect(const std::string& db) {
  const PgServer& s = TestPgServer();
  const char* keys[] = {"host", "port", "user", "dbname", nullptr};
  const char* values[] = {s.host.c_str(), s.port.c_str(), s.admin.c_str(), db.c_str(), nullptr};
  Conn c(PQconnectdbParams(keys, values, 0), &PQfinish);
  if (PQstatus(c.get()) != CONNECTION_OK) {
    throw std::runtime_error("test server: " + std::string(PQerrorMessage(c.get())));
  }
  return c;
}

Rows Run(PGconn* c, const std::string& sql) {
  std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c, sql.c_str()), &PQclear);
  auto status = PQresultStatus(r.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    throw std::runtime_error(sql + ": " + PQresultErrorMessage(r.get()));
  }
  Rows rows;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    auto& row = rows.emplace_back();
    for (int j = 0; j < PQnfields(r.get()); ++j) {
      row.push_back(PQgetisnull(r.get(), i, j) ? "<null>" : PQgetvalue(r.get(), i, j));
    }
  }
  return rows;
}

}  // namespace

const PgServer& TestPgServer() {
  // If Load throws, the static stays uninitialized and the next call tries again.
  static const PgServer server = Load();
  return server;
}

PgTestDatabase::PgTestDatabase(bool create) {
  static std::atomic<int> counter{0};
  // The process id keeps parallel test programs apart and the atomic counter keeps this process's
  // databases apart; the second one in process 4242 is glimra_t4242_2. It holds only lowercase
  // letters, digits and '_', so it goes into SQL unquoted.
  name_ = "glimra_t" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  if (create) Create();
}

void PgTestDatabase::Create() {
  if (created_) return;
  Run(Connect("postgres").get(), "CREATE DATABASE " + name_);
  // Set only after CREATE succeeds, so a database that failed to be created is never dropped.
  created_ = true;
}

PgTestDatabase::~PgTestDatabase() {
  if (!created_) return;
  try {
    // Run from the postgres database because a session cannot drop the database it is connected
    // to; FORCE ends connections the test left open.
    Run(Connect("postgres").get(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (const std::exception&) {
    // The server is removed with the run anyway.
  }
}

std::string PgTestDatabase::Uri(const std::string& user, const std::string& password) const {
  const PgServer& s = TestPgServer();
  std::string who = user.empty() ? s.admin : user;
  if (!password.empty()) who += ":" + password;
  // The host is a socket folder, so it goes in as a query parameter and the authority's host stays
  // empty.
  return "postgresql://" + who + "@/" + name_ + "?host=" + s.host + "&port=" + s.port;
}

Rows PgTestDatabase::Admin(const std::string& sql) const { return Run(Connect(name_).get(), sql); }

}  // namespace glimra::testing
