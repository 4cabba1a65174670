// What zelmor-service keeps, through the project's database layer (SQLite or
// PostgreSQL, tables of schema/service_*.sql): reports, each once however
// often it is sent; picture pieces until their picture is whole; agents'
// tokens as salted hashes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/database.h"
#include "service/protocol.h"

namespace glimra::service {

// SHA-256 of `data`, lower-case hex, through libcrypto (loaded on first use).
std::string Sha256Hex(std::string_view data);
// `size` random bytes as lower-case hex, from getrandom.
std::string RandomHex(std::size_t size);
// The time now, UTC, as "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcNow();

// Creates the service's tables. Raises (58) when some exist already, unless
// `upgrade`; true when it created them, false when it upgraded.
bool ApplySchema(platform::DatabaseConnection& db, bool upgrade);
// Tables of service_schema::kTables the database lacks.
std::vector<std::string_view> MissingTables(platform::DatabaseConnection& db);

struct TokenEntry {
  std::string agent;
  std::string added_at;
};

// A report the service will not take whatever the database's state, with why.
struct BadReport : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Store {
 public:
  explicit Store(platform::DatabaseConnection& db) : db_(db) {}

  // A new random token for `agent` (kept as a salted hash); the token itself
  // is returned once and kept nowhere. An agent may hold several tokens.
  std::string AddToken(std::string_view agent);
  // Every token, by agent and when added (never the token).
  std::vector<TokenEntry> ListTokens();
  // Removes the agent and its tokens; how many tokens went.
  std::int64_t Revoke(std::string_view agent);
  // True when `token` is one of `agent`'s.
  bool TokenValid(std::string_view agent, std::string_view token);

  // Keeps `report` unless the same was kept before; true when kept now. A
  // picture piece is kept until its picture is whole; then the picture is
  // kept (once) and its pieces go. Raises BadReport for a picture whose
  // pieces are whole and make no decodable PNG (nothing of this request is kept).
  bool Save(const service_protocol::Report& report);
  // True when the last Save was of a piece that made its picture whole.
  bool made_picture() const { return made_picture_; }

 private:
  bool SavePiece(const service_protocol::Report& report, const std::string& now);

  platform::DatabaseConnection& db_;
  bool made_picture_ = false;
};

// Agent names as tokens are kept under: upper case, surrounding blanks dropped.
std::string AgentKey(std::string_view agent);

}  // namespace glimra::service
