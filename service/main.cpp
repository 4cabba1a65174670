// zelmor-service: the reporting service agents report to.
//
//   zelmor-service [--config FILE] [--db CONNECTION] [--listen ADDRESS:PORT] [--open]
//                  [--metrics-buckets SECONDS,...] [--metrics-max-series N]
//   zelmor-service [--db CONNECTION] init-db [--upgrade]
//   zelmor-service [--db CONNECTION] token add AGENT | token list | token revoke AGENT
//
// Serving prints "listening on http://ADDRESS:PORT" first (port 0 picks a free
// one), then one line per request; SIGINT or SIGTERM ends it after the
// requests in flight. See docs/service.md.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "automation/error.h"
#include "platform/database.h"
#include "service/server.h"
#include "service/store.h"

namespace {

using glimra::platform::OpenMode;

// The SQLite file in the user's data folder: $XDG_DATA_HOME/glimra/, else ~/.local/share/glimra/.
std::string DefaultDatabase() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::filesystem::path folder;
  if (data != nullptr && *data == '/') {
    folder = data;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::filesystem::path(home != nullptr ? home : ".") / ".local/share";
  }
  return (folder / "glimra" / "zelmor-service.db").string();
}

// A connection string; a plain path names a SQLite file.
std::string ConnectionString(const std::string& db) {
  if (db.rfind("sqlite:", 0) == 0 || db.rfind("postgresql:", 0) == 0 || db.rfind("postgres://", 0) == 0) {
    return db;
  }
  return "sqlite:" + db;
}

std::unique_ptr<glimra::platform::DatabaseConnection> Open(const std::string& db, OpenMode mode) {
  if (mode == OpenMode::CreateIfMissing && db.rfind("sqlite:", 0) == 0) {
    const std::filesystem::path file = db.substr(7);
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  }
  return glimra::platform::NewDatabaseConnector()->Open(db, mode);
}

// What went wrong with the database, in this program's words: the layer's
// text for a missing SQLite file names the results database's command.
std::string Problem(const glimra::automation::AutomationError& e, const std::string& shown) {
  if (e.number() == glimra::automation::err::kFileNotFound) {
    return shown + ": no such database (create it with: zelmor-service --db ... init-db)";
  }
  return shown + ": " + e.description();
}

// "ADDRESS:PORT", the address in brackets when it is IPv6.
bool SplitListen(const std::string& text, std::string& address, unsigned short& port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size()) return false;
  address = text.substr(0, colon);
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  try {
    std::size_t used = 0;
    const int value = std::stoi(text.substr(colon + 1), &used);
    if (used != text.size() - colon - 1 || value < 0 || value > 65535) return false;
    port = static_cast<unsigned short>(value);
  } catch (const std::exception&) {
    return false;
  }
  return !address.empty();
}

int Serve(glimra::service::ServerOptions options) {
  try {
    auto db = Open(options.db, OpenMode::Existing);
    const auto missing = glimra::service::MissingTables(*db);
    if (!missing.empty()) {
      std::cerr << "zelmor-service: the database lacks the service's tables (" << missing.front()
                << ", ...): run `zelmor-service init-db` first\n";
      return 1;
    }
  } catch (const glimra::automation::AutomationError& e) {
    // It may come back: requests are answered 503 until it does.
    std::cerr << "zelmor-service: warning: database unavailable for now: "
              << Problem(e, glimra::platform::ShownConnectionString(options.db)) << '\n';
  }
  glimra::service::Server server(options);
  try {
    server.Listen();
  } catch (const std::exception& e) {
    std::cerr << "zelmor-service: " << e.what() << '\n';
    return 1;
  }
  std::cout << "listening on " << server.BaseUrl() << std::endl;
  if (options.open) {
    const char* warning =
        "WARNING: --open: every report is accepted whatever its token, or without one. "
        "Use it only on a trusted network.";
    std::cout << warning << std::endl;
    std::cerr << warning << std::endl;
  }
  server.Run();
  std::cout << "stopped" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The reporting service agents report to"};
  app.require_subcommand(0, 1);
  app.fallthrough();
  std::string db = DefaultDatabase();
  std::string listen = "127.0.0.1:8080";
  bool open = false;
  app.add_option("--db", db, "database: sqlite:PATH, a SQLite file's path, or postgresql://...")
      ->capture_default_str();
  app.add_option("--listen", listen, "address and port to listen on; port 0 picks a free one")
      ->capture_default_str();
  app.add_flag("--open", open, "accept every report whatever its token (trusted networks only)");
  std::string buckets = "0.05,0.1,0.25,0.5,1,2.5,5,10,20,30,60";
  std::size_t max_series = glimra::service::MetricsOptions{}.max_series;
  app.add_option("--metrics-buckets", buckets, "response-time histogram bounds of /metrics, seconds")
      ->capture_default_str();
  app.add_option("--metrics-max-series", max_series, "series /metrics makes from agent and transaction names, at most")
      ->capture_default_str();
  // The packaged unit's settings live in /etc: `key = value` lines for the
  // options above; the command line wins, and a misspelt key is an error.
  app.set_config("--config", "", "read db, listen and open from FILE (key = value lines)");
  app.allow_config_extras(false);

  bool upgrade = false;
  CLI::App* init = app.add_subcommand("init-db", "create the service's tables");
  init->add_flag("--upgrade", upgrade, "add what is missing to a database that has some of them");

  CLI::App* token = app.add_subcommand("token", "agents' tokens");
  token->require_subcommand(1);
  std::string agent;
  CLI::App* add = token->add_subcommand("add", "print a new token for AGENT (shown once)");
  add->add_option("AGENT", agent, "the agent's name (sAgentName)")->required();
  CLI::App* list = token->add_subcommand("list", "agents and when each token was added");
  CLI::App* revoke = token->add_subcommand("revoke", "remove AGENT and its tokens");
  revoke->add_option("AGENT", agent, "the agent's name")->required();
  CLI11_PARSE(app, argc, argv);

  const std::string connection = ConnectionString(db);
  const std::string shown = glimra::platform::ShownConnectionString(connection);
  try {
    if (init->parsed()) {
      auto database = Open(connection, OpenMode::CreateIfMissing);
      const bool created = glimra::service::ApplySchema(*database, upgrade);
      std::cout << (created ? "created" : "upgraded") << " the service's tables in " << shown << '\n';
      return 0;
    }
    if (token->parsed()) {
      auto database = Open(connection, OpenMode::Existing);
      glimra::service::Store store(*database);
      if (add->parsed()) {
        std::cout << store.AddToken(agent) << std::endl;
        std::cerr << "a new token for " << glimra::service::AgentKey(agent)
                  << ", shown this once: set it as the agent's sZMONToken and sZRToken\n";
      } else if (list->parsed()) {
        for (const auto& entry : store.ListTokens()) std::cout << entry.agent << "  " << entry.added_at << '\n';
      } else if (revoke->parsed()) {
        const auto gone = store.Revoke(agent);
        std::cout << "revoked " << gone << " token" << (gone == 1 ? "" : "s") << " of "
                  << glimra::service::AgentKey(agent) << '\n';
        return gone > 0 ? 0 : 1;
      }
      return 0;
    }
  } catch (const glimra::automation::AutomationError& e) {
    std::cerr << "zelmor-service: " << Problem(e, shown) << '\n';
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "zelmor-service: " << e.what() << '\n';
    return 1;
  }

  glimra::service::ServerOptions options;
  options.db = connection;
  options.open = open;
  options.log = &std::cout;
  options.metrics.max_series = max_series;
  try {
    options.metrics.buckets = glimra::service::ParseBuckets(buckets);
  } catch (const std::invalid_argument& e) {
    std::cerr << "zelmor-service: --metrics-buckets " << buckets << ": " << e.what() << '\n';
    return 2;
  }
  if (!SplitListen(listen, options.address, options.port)) {
    std::cerr << "zelmor-service: --listen " << listen << ": not ADDRESS:PORT\n";
    return 2;
  }
  return Serve(options);
}
