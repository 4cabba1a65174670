/*
 * Keeps reports in the service database and manages agents' tokens. A token is random hex; only a
 * salted SHA-256 of it is stored. Transactions, comments and test log entries go in once each, and
 * the tables' unique keys pass over duplicates. Picture pieces wait until a run from 0 makes a
 * whole PNG, which libpng must decode; it is then stored as one picture and its pieces are
 * deleted. Schema helpers probe for and create the service tables, and Save resets made_picture_,
 * so it tells only of the latest Save.
 */
#include "service/store.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>

#include "automation/error.h"
#include "platform/posix/crypto_library.h"
#include "platform/posix/png_library.h"
#include "schema/service_schema.h"
#include "text/ascii.h"
#include "text/text.h"

namespace glimra::service {
namespace {

using platform::DbValue;
using service_protocol::Kind;
using service_protocol::Report;

// Largest picture decoded to check it: a screen of 8K by 4K pixels and more.
constexpr std::uint64_t kMostPixels = 40'000'000;

// Two lowercase digits per byte, high half first, so 32 bytes give 64 characters.
std::string Hex(const unsigned char* data, std::size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += text::HexDigitLower(data[i] >> 4u);
    out += text::HexDigitLower(data[i]);
  }
  return out;
}

// The digest of several values that cannot be confused with another list's:
// each value is preceded by its length.
std::string DigestOf(std::initializer_list<std::string_view> values) {
  // {"ab","c"} joins to "2:ab1:c" and {"a","bc"} to "1:a2:bc", so lists that concatenate alike
  // still digest apart.
  std::string joined;
  for (std::string_view v : values) {
    joined += std::to_string(v.size());
    joined += ':';
    joined += v;
  }
  return Sha256Hex(joined);
}

// Width and height of a PNG file; raises BadReport when it does not decode.
std::pair<std::int64_t, std::int64_t> CheckPng(const std::string& bytes) {
  // Uses libpng's simplified API: begin reads only the header, so the pixel limit is checked
  // before any pixel memory is allocated, and the product is taken in 64 bits. 8000×5000 is
  // exactly 40,000,000 and passes; 8001×5000 is refused. The full RGB decode then proves the data
  // reads through; the pixels are thrown away.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    throw BadReport(std::string("the picture is no PNG: ") + image.message);
  }
  if (std::uint64_t{image.width} * image.height > kMostPixels) {
    png_image_free(&image);
    throw BadReport("the picture has more than " + std::to_string(kMostPixels) + " pixels");
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    throw BadReport("the picture does not decode: " + message);
  }
  return {image.width, image.height};
}

// The kind text stored with pieces and pictures.
std::string_view PictureKind(Kind kind) { return kind == Kind::HistoryPicture ? "history" : "picture"; }

// False when `last`, the last piece of a picture's media text, beginning at
// `offset` of it, cannot end a PNG file: its base64 from the first whole
// group on does not end with the end chunk. True when too short to tell.
bool MayEndAPng(std::string_view last, std::int64_t offset) {
  constexpr std::string_view kPngEnd = std::string_view("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  const auto prefix = static_cast<std::int64_t>(service_protocol::kMediaPrefix.size());
  std::int64_t skip = 0;
  // Skip brings decoding to the start of a whole 4-character group of the base64 after the
  // 22-character prefix. With offset 31 the piece starts 9 characters into the base64; 9 % 4 = 1,
  // so 3 are skipped. With offset 10, 12 prefix characters are skipped.
  if (offset < prefix) {
    skip = prefix - offset;
  } else {
    skip = (4 - (offset - prefix) % 4) % 4;
  }
  // 16 base64 characters decode to 12 bytes, the length of the end sequence; fewer after the skip
  // cannot tell.
  if (skip + 16 > static_cast<std::int64_t>(last.size())) return true;
  const auto tail = service_protocol::DecodeBase64(last.substr(static_cast<std::size_t>(skip)));
  return tail && tail->size() >= kPngEnd.size() && tail->ends_with(kPngEnd);
}

}  // namespace

// Uses libcrypto's fetch API; md and ctx are freed on every path before any throw, and the result
// is 64 lowercase hex characters.
std::string Sha256Hex(std::string_view data) {
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) throw std::runtime_error("libcrypto has no SHA-256");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char out[32];
  unsigned int length = 0;
  const bool ok = ctx != nullptr && EVP_DigestInit_ex2(ctx, md, nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, data.data(), data.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, out, &length) == 1 && length == sizeof out;
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  if (!ok) throw std::runtime_error("SHA-256 failed");
  return Hex(out, sizeof out);
}

// size bytes from getrandom give 2 × size hex characters, so 24 gives 48; the loop covers short
// reads and retries on EINTR.
std::string RandomHex(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t got = 0; got < size;) {
    const ssize_t n = ::getrandom(bytes.data() + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return Hex(reinterpret_cast<const unsigned char*>(bytes.data()), size);
}

// ISO 8601 in UTC to the second, such as 20 characters with the trailing Z; the buffer leaves
// room.
std::string UtcNow() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

// Trimmed and upper-cased, so " ab " and "AB" name the same agent.
std::string AgentKey(std::string_view agent) { return text::AsciiUpper(text::TrimSpaces(agent)); }

std::vector<std::string_view> MissingTables(platform::DatabaseConnection& db) {
  std::vector<std::string_view> missing;
  for (std::string_view table : service_schema::kTables) {
    // A probe every engine understands: it fails only when the table is absent.
    try {
      // WHERE 1 = 0 returns no rows, so any AutomationError is counted as a missing table.
      db.Query("SELECT COUNT(*) FROM " + std::string(table) + " WHERE 1 = 0");
    } catch (const automation::AutomationError&) {
      missing.push_back(table);
    }
  }
  return missing;
}

bool ApplySchema(platform::DatabaseConnection& db, bool upgrade) {
  const std::string_view sql = service_schema::ForEngine(db.engine());
  if (sql.empty()) {
    throw automation::AutomationError(automation::err::kInvalidProcedureCall,
                                      "No service schema for database engine " + std::string(db.engine()));
  }
  // Fresh only when every table is missing; a partial set counts as existing and needs upgrade.
  // True is returned for a fresh database.
  const bool fresh = MissingTables(db).size() == std::size(service_schema::kTables);
  if (!fresh && !upgrade) {
    throw automation::AutomationError(
        automation::err::kFileAlreadyExists,
        "The database already has the service's tables; nothing was changed. Use --upgrade to "
        "add what is missing.");
  }
  platform::InWriteTransaction(db, [&] { db.ExecuteScript(sql); });
  return fresh;
}

// The agent row is added if new and its id read back in the same transaction, so a second token
// for an agent adds a row beside the first. The token, 48 hex characters, is returned once; only
// SHA-256 of the 32-character salt followed by the token is stored.
std::string Store::AddToken(std::string_view agent) {
  const std::string name = AgentKey(agent);
  if (name.empty()) throw std::invalid_argument("the agent's name is empty");
  const std::string token = RandomHex(24);
  const std::string salt = RandomHex(16);
  const std::string now = UtcNow();
  platform::InWriteTransaction(db_, [&] {
    db_.Execute("INSERT INTO service_agents (name, added_at) VALUES (?, ?) ON CONFLICT (name) DO NOTHING",
                {name, now});
    const auto id = platform::AsInt(db_.Query("SELECT id FROM service_agents WHERE name = ?", {name})[0][0]);
    db_.Execute("INSERT INTO service_tokens (agent_id, salt, hash, added_at) VALUES (?, ?, ?, ?)",
                {id, salt, Sha256Hex(salt + token), now});
  });
  return token;
}

std::vector<TokenEntry> Store::ListTokens() {
  const platform::DbResult rows = db_.Query(
      "SELECT a.name, t.added_at FROM service_tokens t JOIN service_agents a ON a.id = t.agent_id "
      "ORDER BY a.name, t.id");
  std::vector<TokenEntry> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out.push_back({platform::AsText(rows[i][0]), platform::AsText(rows[i][1])});
  }
  return out;
}

// Returns how many tokens went, 0 for an unknown agent; tokens are deleted before the agent row
// they point to.
std::int64_t Store::Revoke(std::string_view agent) {
  const std::string name = AgentKey(agent);
  return platform::InWriteTransaction(db_, [&] {
    const std::int64_t gone = db_.Execute(
        "DELETE FROM service_tokens WHERE agent_id IN (SELECT id FROM service_agents WHERE name = ?)",
        {name});
    db_.Execute("DELETE FROM service_agents WHERE name = ?", {name});
    return gone;
  });
}

bool Store::TokenValid(std::string_view agent, std::string_view token) {
  // An empty token is refused before any query; otherwise each of the agent's stored tokens is
  // tried in turn.
  if (token.empty()) return false;
  const platform::DbResult rows = db_.Query(
      "SELECT t.salt, t.hash FROM service_tokens t JOIN service_agents a ON a.id = t.agent_id "
      "WHERE a.name = ?",
      {AgentKey(agent)});
  bool valid = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string expected = platform::AsText(rows[i][1]);
    const std::string got = Sha256Hex(platform::AsText(rows[i][0]) + std::string(token));
    // Every stored hash is compared whole, so the time taken tells nothing of the token.
    unsigned char differ = expected.size() != got.size() ? 1 : 0;
    for (std::size_t k = 0; k < expected.size() && k < got.size(); ++k) {
      differ |= static_cast<unsigned char>(expected[k] ^ got[k]);
    }
    valid = valid || differ == 0;
  }
  return valid;
}

// True only when a row went in (Execute's count above 0), so a report sent again returns false and
// Keep counts it a duplicate; for pictures, a new piece is true too.
bool Store::Save(const Report& r) {
  const std::string now = UtcNow();
  made_picture_ = false;
  switch (r.kind) {
    case Kind::Transaction:
      return db_.Execute(
                 "INSERT INTO service_transactions (agent, identifier, name, response, stop_time, "
                 "logdesc, tx_type, result, threshold, userprofile, video, cpu, mem, process, received_at) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                 "ON CONFLICT (agent, identifier, name) DO NOTHING",
                 {r.Get("agent"), r.Get("identifier"), r.Get("name"), r.Get("response"),
                  r.Get("stop_time"), r.Get("logdesc"), r.Get("tx_type"), r.Get("result"),
                  r.Get("threshold"), r.Get("userprofile"), r.Get("video"), r.Get("cpu"), r.Get("mem"),
                  r.Get("process"), now}) > 0;
    case Kind::Comment:
      return db_.Execute(
                 "INSERT INTO service_comments (agent, identifier, name, comment, result, digest, received_at) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (agent, identifier, name, digest) DO NOTHING",
                 {r.Get("agent"), r.Get("identifier"), r.Get("name"), r.Get("comment"), r.Get("result"),
                  DigestOf({r.Get("comment"), r.Get("result")}), now}) > 0;
    case Kind::TestLog: {
      std::vector<DbValue> params{r.folder};
      for (std::string_view column : {"agent", "package", "test_case", "release_name", "environment",
                                      "result", "comment", "append_flag", "requirement", "build"}) {
        params.emplace_back(r.Get(column));
      }
      // The digest covers the folder and every field but the agent, which is its own part of the
      // unique key.
      params.emplace_back(DigestOf({r.folder, r.Get("package"), r.Get("test_case"), r.Get("release_name"),
                                    r.Get("environment"), r.Get("result"), r.Get("comment"),
                                    r.Get("append_flag"), r.Get("requirement"), r.Get("build")}));
      params.emplace_back(now);
      return db_.Execute(
                 "INSERT INTO service_test_log (folder, agent, package, test_case, release_name, "
                 "environment, result, comment, append_flag, requirement, build, digest, received_at) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (agent, digest) DO NOTHING",
                 params) > 0;
    }
    case Kind::Picture:
    case Kind::HistoryPicture:
      // The piece insert, the completeness check and the assembly with its deletes run in one
      // write transaction.
      return platform::InWriteTransaction(db_, [&] { return SavePiece(r, now); });
  }
  return false;
}

bool Store::SavePiece(const Report& r, const std::string& now) {
  const std::string kind(PictureKind(r.kind));
  const std::vector<DbValue> key{kind, r.Get("agent"), r.Get("identifier"), r.Get("image")};
  // A piece of a picture that is whole already is one sent again.
  if (!db_.Query("SELECT id FROM service_pictures WHERE kind = ? AND agent = ? AND identifier = ? "
                 "AND image = ?",
                 key)
           .empty()) {
    // Pieces are deleted once their picture is kept, so a later resend meets the picture row here.
    return false;
  }
  std::vector<DbValue> piece = key;
  piece.emplace_back(std::int64_t{std::stol(r.Get("piece"))});
  piece.emplace_back(r.Get("taken_at"));
  piece.emplace_back(r.Get("media"));
  piece.emplace_back(now);
  if (db_.Execute("INSERT INTO service_picture_pieces (kind, agent, identifier, image, piece, taken_at, "
                  "media, received_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
                  "ON CONFLICT (kind, agent, identifier, image, piece) DO NOTHING",
                  piece) == 0) {
    // The same piece number sent again inserts nothing.
    return false;
  }
  // A cheap look first, as most pieces are not the last: the pieces from 0
  // up to the highest are all there, and the highest ends a PNG file.
  const std::string where = " WHERE kind = ? AND agent = ? AND identifier = ? AND image = ?";
  const platform::DbResult counted =
      db_.Query("SELECT COUNT(*), MAX(piece), SUM(LENGTH(media)) FROM service_picture_pieces" + where, key);
  const std::int64_t highest = platform::AsInt(counted[0][1]);
  // Pieces 0, 1 and 3 give count 3 and max 3, so 3 ≠ 4 and it waits; pieces 0, 1 and 2 give 3 = 2
  // + 1 and go on.
  if (platform::AsInt(counted[0][0]) != highest + 1) return true;
  std::vector<DbValue> last_key = key;
  last_key.emplace_back(highest);
  const std::string last_piece = platform::AsText(
      db_.Query("SELECT media FROM service_picture_pieces" + where + " AND piece = ?", last_key)[0][0]);
  // All pieces 0 to highest are present, so the last one's offset in the media text is the total
  // length minus its own.
  if (!MayEndAPng(last_piece, platform::AsInt(counted[0][2]) - static_cast<std::int64_t>(last_piece.size()))) {
    return true;
  }
  const platform::DbResult rows = db_.Query(
      "SELECT piece, media, taken_at FROM service_picture_pieces WHERE kind = ? AND agent = ? AND "
      "identifier = ? AND image = ? ORDER BY piece",
      key);
  std::map<long, std::string> pieces;
  std::string taken_at;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    pieces.emplace(static_cast<long>(platform::AsInt(rows[i][0])), platform::AsText(rows[i][1]));
    // Rows come in piece order, so taken_at ends as the highest piece's.
    taken_at = platform::AsText(rows[i][2]);
  }
  // The full text is checked again here, since the cheap look proved only a count and an ending.
  const long last = service_protocol::LastOfRun(pieces);
  const auto png = service_protocol::WholePicture(pieces, last);
  if (!png) return true;
  // Throws BadReport for a file that does not decode or is too large.
  const auto [width, height] = CheckPng(*png);
  // The file as base64: the pieces' text after the media prefix.
  std::string media;
  for (const auto& [number, text] : pieces) {
    if (number > last) break;
    media += text;
  }
  std::vector<DbValue> picture = key;
  picture.emplace_back(taken_at);
  // Stored as base64 only, without the media prefix.
  picture.emplace_back(media.substr(service_protocol::kMediaPrefix.size()));
  picture.emplace_back(static_cast<std::int64_t>(png->size()));
  picture.emplace_back(width);
  picture.emplace_back(height);
  picture.emplace_back(now);
  db_.Execute("INSERT INTO service_pictures (kind, agent, identifier, image, taken_at, png_base64, bytes, "
              "width, height, received_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
              "ON CONFLICT (kind, agent, identifier, image) DO NOTHING",
              picture);
  db_.Execute("DELETE FROM service_picture_pieces WHERE kind = ? AND agent = ? AND identifier = ? AND image = ?",
              key);
  made_picture_ = true;
  return true;
}

}  // namespace glimra::service
