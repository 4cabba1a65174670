/*
 * Sets up the results database: probes each table of kTables, refuses to touch a database that has
 * any of them unless an upgrade is asked for, then runs the engine's script inside a write
 * transaction.
 */
#include "schema/schema.h"

#include <string>

#include "automation/error.h"

namespace glimra::schema {

std::vector<std::string_view> ExistingTables(platform::DatabaseConnection& db) {
  std::vector<std::string_view> found;
  for (std::string_view table : kTables) {
    // A probe every engine understands: it fails only when the table is absent.
    try {
      // WHERE 1 = 0 matches no row, so the probe costs nothing on a large table.
      db.Query("SELECT COUNT(*) FROM " + std::string(table) + " WHERE 1 = 0");
      found.push_back(table);
    } catch (const automation::AutomationError&) {
    }
  }
  return found;
}

Outcome Apply(platform::DatabaseConnection& db, bool upgrade) {
  std::string_view sql = ForEngine(db.engine());
  // Checked before any probe, so an unknown engine gets no queries at all.
  if (sql.empty()) {
    throw automation::AutomationError(automation::err::kInvalidProcedureCall,
                                      "No schema for database engine " + std::string(db.engine()));
  }
  std::vector<std::string_view> existing = ExistingTables(db);
  if (!existing.empty() && !upgrade) {
    throw automation::AutomationError(
        automation::err::kFileAlreadyExists,
        "The results database already has its tables (" + std::string(existing.front()) +
            ", ...); nothing was changed. Use --upgrade to add what is missing.");
  }
  platform::InWriteTransaction(db, [&] { db.ExecuteScript(sql); });
  // Decided by the probe made before the script: one table found is enough for Upgraded.
  return existing.empty() ? Outcome::Created : Outcome::Upgraded;
}

}  // namespace glimra::schema
