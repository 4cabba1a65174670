// The reporting service's protocol as a server reads it: the query string,
// each path's fields and what makes a request well formed, and the putting
// together of picture pieces. One implementation for zelmor-receiver (the
// stand-in) and zelmor-service (the real one), so that both read the agent
// the same way.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glimra::service_protocol {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Pairs of a query string "&KEY=value&…": split at '&', then at the first
// '=', each part percent-decoded with '+' read as a space. Empty items are
// passed over; a malformed escape stays as it is.
Pairs DecodeQuery(std::string_view query);

// The value of `key` (any case); nullopt when absent.
std::optional<std::string> Find(const Pairs& pairs, std::string_view key);
// The same, empty when absent.
std::string Value(const Pairs& pairs, std::string_view key);
// True for the key that carries the token (any case).
bool IsTokenKey(std::string_view key);

// Standard base64 without line breaks; nullopt when it is not.
std::optional<std::string> DecodeBase64(std::string_view text);

// What each picture piece's MEDIA is a part of: this, then base64 of a PNG file.
inline constexpr std::string_view kMediaPrefix = "data:image/png;base64,";
// Highest piece number: the agent counts pieces in 16 bits.
inline constexpr long kMaxPieceNumber = 32767;

// The PNG file that pieces 0..`last` make together, when they are all there
// and make a whole one (prefix, base64, PNG signature first and end chunk
// last); nullopt otherwise.
std::optional<std::string> WholePicture(const std::map<long, std::string>& pieces, long last);

// The last piece number of the unbroken run 0, 1, … in `pieces`; -1 when 0 is missing.
long LastOfRun(const std::map<long, std::string>& pieces);

// The kinds of report, one per path.
enum class Kind { Transaction, Comment, Picture, HistoryPicture, TestLog };
std::string_view KindName(Kind kind);  // "transaction", "comment", "picture", ...

// One field of a report: the key the agent sends and the column it is kept in.
struct Field {
  std::string_view key;
  std::string_view column;
};

// The fields of `kind`, in the order the agent sends them (the token aside).
std::span<const Field> FieldsOf(Kind kind);

// Longest value of an identifying field (agent, identifier, name, picture
// number) and of any other field.
inline constexpr std::size_t kMaxKeyValue = 255;
inline constexpr std::size_t kMaxValue = 64 * 1024;

// A well-formed report: its kind, the values of FieldsOf(kind) in that order
// (empty for a field not sent), the test log's folder, and the token sent.
struct Report {
  Kind kind = Kind::Transaction;
  std::vector<std::string> values;
  std::string folder;  // the test log's "<folder>" of "/<folder>/add_testlog.php"
  std::optional<std::string> token;

  const std::string& Get(std::string_view column) const;
  const std::string& agent() const { return Get("agent"); }
};

// What a request comes to: a report, or why it is none.
struct Parsed {
  std::optional<Report> report;
  int status = 200;  // 404 for a path the service does not serve, 400 for a malformed request
  std::string why;   // names no value, so that it may be logged and answered
};

// Reads a request on `path` with the query's `pairs`. Well formed means: a
// service path; each key at most once; every value valid UTF-8 without NUL
// and within its length; the identifying fields present and not empty
// (agent, identifier and name of a transaction or comment; agent,
// identifier, piece number, media and, for a history picture, its number;
// the test log's agent); identifiers and piece numbers in digits.
Parsed ParseReport(std::string_view path, const Pairs& pairs);

// The service's answers, as the agent reads them: "TRUE" (any case, first
// four characters) is an accepted record; anything else is not.
inline constexpr std::string_view kAccepted = "TRUE";
inline constexpr std::string_view kRefused = "FALSE";

}  // namespace glimra::service_protocol
