#include "tools/glimra/init_db.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string_view>

#include "automation/class_registry.h"
#include "automation/dispatch.h"
#include "mqzelmorapi/core/setting_keys.h"
#include "platform/database.h"
#include "platform/errors.h"
#include "platform/posix/posix_environment.h"
#include "schema/schema.h"
#include "tools/glimra/cli.h"

namespace glimra::cli {

using automation::AutomationError;
using automation::CallKind;
using automation::Variant;

namespace {

// The folders a SQLite file is to lie in, made when missing, parents first,
// for the owner alone (0700): the file itself is 0600, as the profile's INI
// files are, and a folder made only for it keeps it as private. Folders that
// exist already are left as they are.
void MakeFoldersOf(std::string_view connection) {
  if (!connection.starts_with(platform::kSqliteScheme)) return;
  const std::filesystem::path file(connection.substr(platform::kSqliteScheme.size()));
  const std::filesystem::path folder = file.parent_path();
  if (folder.empty()) return;
  std::filesystem::path built;
  for (const auto& part : folder) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) == 0) {
      // Exactly 0700 whatever the umask.
      if (::chmod(built.c_str(), 0700) != 0) {
        platform::RaiseErrno(errno, platform::Operand::Folder, built.string());
      }
    } else if (errno != EEXIST) {
      platform::RaiseErrno(errno, platform::Operand::Folder, built.string());
    }
  }
}

}  // namespace

int InitDb(std::string connection, bool upgrade, std::ostream& out, std::ostream& err) {
  try {
    auto object = automation::CreateObject(kProgId);
    if (connection.empty()) {
      std::vector<Variant> none;
      std::vector<Variant> read{Variant("setting"), Variant(zelmor::keys::kResultsDatabase.name),
                                automation::Invoke(*object, "slocalUserConfigfile",
                                                   CallKind::MethodOrGet, none)};
      connection = platform::ResultsConnectionString(
          automation::Invoke(*object, "ReadIni", CallKind::MethodOrGet, read).ToString(),
          platform::NewPosixEnvironment()->UserProfile());
    }
    MakeFoldersOf(connection);
    auto db = platform::NewDatabaseConnector()->Open(connection,
                                                     platform::OpenMode::CreateIfMissing);
    schema::Outcome outcome = schema::Apply(*db, upgrade);
    out << (outcome == schema::Outcome::Created ? "created" : "upgraded")
        << " results database " << platform::ShownConnectionString(connection) << "\n";
    return 0;
  } catch (const AutomationError& e) {
    err << "glimra init-db: error " << e.number() << ": " << e.description() << "\n";
    return 1;
  }
}

}  // namespace glimra::cli
