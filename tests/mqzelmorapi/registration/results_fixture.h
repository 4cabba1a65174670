// Objects on their own profile folder with a real results database, and
// reading back what they wrote through a connection of the test's own.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/database.h"
#include "schema/schema.h"
#include "tests/mqzelmorapi/core/object_fixture.h"

namespace glimra::testing {

class ResultsTest : public ObjectTest {
 protected:
  // The database every object of the test uses (the per-user default).
  std::string ConnectionString() const { return "sqlite:" + Zelmor("results.db"); }

  // An object whose database exists with empty tables.
  std::unique_ptr<zelmor::GlimraTest> NewObjectWithDatabase() {
    auto object = NewObject();
    if (!db_) {
      db_ = platform::NewDatabaseConnector()->Open(ConnectionString(),
                                                    platform::OpenMode::CreateIfMissing);
      schema::Apply(*db_, false);
    }
    return object;
  }

  platform::DatabaseConnection& Db() { return *db_; }

  platform::DbResult Rows(const std::string& sql, const std::vector<platform::DbValue>& params = {}) {
    return db_->Query(sql, params);
  }
  std::int64_t Count(const std::string& table) {
    return platform::AsInt(Rows("SELECT COUNT(*) FROM " + table)[0][0]);
  }

  // One row as column -> text, for compact comparisons.
  static std::map<std::string, std::string> AsMap(const platform::DbResult& rows, std::size_t i) {
    std::map<std::string, std::string> out;
    for (std::size_t c = 0; c < rows.columns().size(); ++c) {
      out[rows.columns()[c]] = platform::AsText(rows[i][c]);
    }
    return out;
  }

 private:
  std::unique_ptr<platform::DatabaseConnection> db_;
};

}  // namespace glimra::testing
