// The throw-away PostgreSQL server of a test run (support/pg_test_cluster.sh).
// Under ctest the fixture tests pg_cluster_start and pg_cluster_stop run it and
// GLIMRA_PG_CLUSTER names its state folder; a test program started by hand
// starts a server of its own on first use and stops it when it exits.
#pragma once

#include <string>
#include <vector>

namespace glimra::testing {

struct PgServer {
  std::string host;  // the folder of its Unix socket
  std::string port;
  std::string admin;  // superuser, no password over the socket
};

// The server of this run; throws std::runtime_error when none can be started.
const PgServer& TestPgServer();

using Rows = std::vector<std::vector<std::string>>;

// A database of its own on the test server, dropped when the object goes.
class PgTestDatabase {
 public:
  // With `create` false the database only has its name until Create().
  explicit PgTestDatabase(bool create = true);
  ~PgTestDatabase();
  PgTestDatabase(const PgTestDatabase&) = delete;
  PgTestDatabase& operator=(const PgTestDatabase&) = delete;

  void Create();
  const std::string& name() const { return name_; }
  // A URI as a user writes it into "sResultsDatabase"; the superuser's by default.
  std::string Uri(const std::string& user = "", const std::string& password = "") const;
  // Runs SQL as the superuser on this database (set-up and inspection of tests);
  // rows as text, NULL as "<null>". Throws on any error.
  Rows Admin(const std::string& sql) const;

 private:
  std::string name_;
  bool created_ = false;
};

}  // namespace glimra::testing
