#include "tools/glimra/init_db.h"

#include <ostream>

#include "automation/class_registry.h"
#include "automation/dispatch.h"
#include "platform/database.h"
#include "platform/posix/posix_environment.h"
#include "schema/schema.h"
#include "tools/glimra/cli.h"

namespace glimra::cli {

using automation::AutomationError;
using automation::CallKind;
using automation::Variant;

int InitDb(std::string connection, bool upgrade, std::ostream& out, std::ostream& err) {
  try {
    auto object = automation::CreateObject(kProgId);
    if (connection.empty()) {
      std::vector<Variant> none;
      std::vector<Variant> read{Variant("setting"), Variant("sResultsDatabase"),
                                automation::Invoke(*object, "slocalUserConfigfile",
                                                   CallKind::MethodOrGet, none)};
      connection = platform::ResultsConnectionString(
          automation::Invoke(*object, "ReadIni", CallKind::MethodOrGet, read).ToString(),
          platform::NewPosixEnvironment()->UserProfile());
    }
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
