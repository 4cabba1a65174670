/*
 * Builds the production Platform from the POSIX, libcurl, X11 and SQLite services, and picks the
 * results database backend from the connection string's prefix. Posix creates the sleeper first
 * and hands that same sleeper to the database connector, so PostgreSQL connections wait through
 * the bundle's own sleeper. The Connector checks for the SQLite scheme first, then for a
 * PostgreSQL string, and raises an invalid-procedure-call error for anything else.
 */
#include "platform/platform.h"

#include "automation/error.h"
#include "platform/posix/curl_downloader.h"
#include "platform/posix/curl_http_client.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_environment.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/posix_ini_store.h"
#include "platform/posix/posix_registry_store.h"
#include "platform/posix/posix_sleeper.h"
#include "platform/posix/proc_process_table.h"
#include "platform/posix/sqlite_database.h"
#include "platform/posix/x11_screen_capturer.h"
#include "platform/postgresql/connection_text.h"
#include "platform/postgresql/pg_database.h"

namespace glimra::platform {

namespace {

class Connector final : public DatabaseConnector {
 public:
  // A null sleeper is replaced by a new POSIX one rather than being passed on to OpenPostgres.
  explicit Connector(std::shared_ptr<Sleeper> sleeper)
      : sleeper_(sleeper ? std::move(sleeper) : std::shared_ptr<Sleeper>(NewPosixSleeper())) {}
  std::unique_ptr<DatabaseConnection> Open(std::string_view cs, OpenMode mode) override {
    // The scheme prefix is cut off, so "sqlite:/data/r.db" opens "/data/r.db". The open mode
    // reaches only the SQLite opener.
    if (cs.starts_with(kSqliteScheme)) return OpenSqlite(cs.substr(kSqliteScheme.size()), mode);
    // A PostgreSQL database is created by its server's administrator; init-db adds the tables.
    if (postgresql::IsPostgresConnectionString(cs)) return postgresql::OpenPostgres(cs, sleeper_);
    // By this point the string is in neither form, so ShownConnectionString returns it unchanged.
    throw automation::AutomationError(
        automation::err::kInvalidProcedureCall,
        "Unknown results database connection string: \"" + ShownConnectionString(cs) +
            "\" (expected sqlite:<path> or postgresql://...)");
  }

 private:
  std::shared_ptr<Sleeper> sleeper_;
};

}  // namespace

std::unique_ptr<DatabaseConnector> NewDatabaseConnector(std::shared_ptr<Sleeper> sleeper) {
  return std::make_unique<Connector>(std::move(sleeper));
}

// A PostgreSQL string is parsed and the parser's shown text is returned. Any other string comes
// back as given.
std::string ShownConnectionString(std::string_view cs) {
  if (postgresql::IsPostgresConnectionString(cs)) return postgresql::ParseConnectionText(cs).shown;
  return std::string(cs);
}

Platform Platform::Posix() {
  Platform p;
  p.environment = NewPosixEnvironment();
  p.clock = NewPosixClock();
  p.sleeper = NewPosixSleeper();
  p.file_system = NewPosixFileSystem();
  p.ini = NewPosixIniStore();
  p.downloader = NewCurlDownloader();
  p.registry = NewPosixRegistryStore();
  p.http = NewCurlHttpClient();
  p.screen = NewX11ScreenCapturer();
  p.processes = NewProcProcessTable();
  p.launcher = NewPosixLauncher();
  // This must follow the sleeper's creation above; otherwise the connector would receive null and
  // make a separate sleeper.
  p.database = NewDatabaseConnector(p.sleeper);
  p.journals = SharedJournalOpener();
  return p;
}

}  // namespace glimra::platform
