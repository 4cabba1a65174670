/*
 * Turns an agent's request, its path and decoded query pairs, into a Report. The path picks the
 * Kind, and the Kind picks a fixed table of query keys and table columns. Each value is checked
 * before it is kept, in the table's order. DecodeQuery and Find read the pairs, and ParseReport
 * answers 404 for an unknown path or 400 with a reason for a malformed report. DecodeBase64,
 * LastOfRun and WholePicture let a caller join numbered picture pieces, starting at 0, into PNG
 * bytes once every piece up to the last has arrived.
 */
#include "service/protocol.h"

#include <array>
#include <cstdint>

#include "mqzelmorapi/reporting/service_paths.h"
#include "text/ascii.h"
#include "text/text.h"

namespace glimra::service_protocol {
namespace {

namespace path = zelmor::service_path;

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kPngEnd = std::string_view("\0\0\0\0IEND\xae\x42\x60\x82", 12);

// Each table's order is the order of Report::values for that kind; Report::Get and ParseReport
// find a value by its index in the table.
constexpr Field kTransactionFields[] = {
    {"PID", "identifier"},   {"RESPONSE", "response"},     {"AGENT", "agent"},
    {"MQ_STOP", "stop_time"}, {"LOGDESC", "logdesc"},       {"COUNTERNAME", "name"},
    {"TYPE", "tx_type"},      {"RESULT", "result"},         {"THRESHOLD", "threshold"},
    {"USERPROFILE", "userprofile"}, {"VIDEO", "video"},     {"CPU", "cpu"},
    {"MEM", "mem"},           {"PROCESS", "process"}};
constexpr Field kCommentFields[] = {{"PID", "identifier"}, {"AGENT", "agent"}, {"COMMENT", "comment"},
                                    {"COUNTERNAME", "name"}, {"RESULT", "result"}};
constexpr Field kPictureFields[] = {
    {"PID", "identifier"}, {"AGENT", "agent"}, {"SEQNUM", "piece"}, {"MEDIA", "media"}};
constexpr Field kHistoryPictureFields[] = {{"PID", "identifier"}, {"AGENT", "agent"},
                                           {"IMGNUM", "image"},   {"SEQNUM", "piece"},
                                           {"TIME", "taken_at"},  {"MEDIA", "media"}};
constexpr Field kTestLogFields[] = {
    {"PACKAGE", "package"}, {"CASE", "test_case"},     {"RELEASE", "release_name"},
    {"ENVIRONMENT", "environment"}, {"RESULT", "result"}, {"COMMENT", "comment"},
    {"AGENT", "agent"},     {"APPEND", "append_flag"}, {"REQUIREMENT", "requirement"},
    {"BUILD", "build"}};

// Form decoding: '+' becomes a space, and "%" with two hex digits becomes the byte they give, so
// "%20" becomes a space; a "%" without two hex digits after it is kept as it is, so "a%2" stays
// "a%2".
std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && i + 2 < text.size() && text::HexValue(text[i + 1]) >= 0 &&
               text::HexValue(text[i + 2]) >= 0) {
      c = static_cast<char>(text::HexValue(text[i + 1]) * 16 + text::HexValue(text[i + 2]));
      i += 2;
    }
    out += c;
  }
  return out;
}

// Value of `c` in the standard base64 alphabet, or -1 for any other character, '=' included.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// UTF-8 as the standard has it (no overlong forms, surrogates or values past
// U+10FFFF), and no NUL: what both database engines keep as text.
bool IsCleanUtf8(std::string_view text) {
  // Reads one sequence at a time: the lead byte gives its length and top bits, and each
  // continuation byte must be 10xxxxxx and adds six bits. A stray continuation byte or a lead of
  // 0xF8 or more falls to the else branch and fails.
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == 0) return false;
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if ((b & 0xE0) == 0xC0) {
      length = 2;
      cp = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3;
      cp = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4;
      cp = b & 0x07u;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // The least code point each length may encode; anything smaller is an overlong form, such as
    // C0 80 for 0, which also keeps NUL out.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// An optional minus, then 1 to 20 digits.
bool IsIdentifier(std::string_view text) {
  // A lone "-" leaves empty text and fails; the bound of 20 counts digits only.
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty() || text.size() > 20) return false;
  for (char c : text) {
    if (!text::IsDigit(c)) return false;
  }
  return true;
}

// At most five digits, so n stays small before it is compared with kMaxPieceNumber; leading zeros
// pass.
bool IsPieceNumber(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  long n = 0;
  for (char c : text) {
    if (!text::IsDigit(c)) return false;
    n = n * 10 + (c - '0');
  }
  return n <= kMaxPieceNumber;
}

// `folder` is set only for a test log: the path without its first character and without its last
// kTestLog.size() + 1 characters.
std::optional<Kind> KindOfPath(std::string_view p, std::string& folder) {
  if (p == path::kSave) return Kind::Transaction;
  if (p == path::kComment) return Kind::Comment;
  if (p == path::kMedia) return Kind::Picture;
  if (p == path::kMediaHistory) return Kind::HistoryPicture;
  if (path::IsServicePath(p)) {
    folder = p.substr(1, p.size() - path::kTestLog.size() - 2);
    return Kind::TestLog;
  }
  return std::nullopt;
}

// Key columns get the kMaxKeyValue bound instead of kMaxValue; name is a key only for the kinds
// that key on it.
bool IsKeyColumn(Kind kind, std::string_view column) {
  if (column == "agent" || column == "identifier" || column == "image") return true;
  return column == "name" && (kind == Kind::Transaction || kind == Kind::Comment);
}

// A 400 that carries `why` and no report.
Parsed Malformed(std::string why) {
  Parsed p;
  p.status = 400;
  p.why = std::move(why);
  return p;
}

}  // namespace

// Splits on '&', then on the first '=', decoding both sides; an item with no '=' gets an empty
// value, and empty items, as in "a&&b", are skipped. Order and duplicates are kept, so "a=1&a=2"
// yields two pairs.
Pairs DecodeQuery(std::string_view query) {
  Pairs pairs;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(PercentDecode(item), "");
    } else {
      pairs.emplace_back(PercentDecode(item.substr(0, eq)), PercentDecode(item.substr(eq + 1)));
    }
  }
  return pairs;
}

// Keys are compared without regard to case; with duplicates, the first one wins.
std::optional<std::string> Find(const Pairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (text::EqualsNoCase(k, key)) return v;
  }
  return std::nullopt;
}

// An absent key and an empty value both give empty text.
std::string Value(const Pairs& pairs, std::string_view key) { return Find(pairs, key).value_or(""); }

bool IsTokenKey(std::string_view key) { return text::EqualsNoCase(key, "TOKEN"); }

std::optional<std::string> DecodeBase64(std::string_view text) {
  // The length must be a multiple of four; empty input decodes to empty output. Each group of four
  // six-bit values gives three bytes, or fewer when the last group ends in padding.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      // '=' is allowed only in the third and fourth places of the last group: "TQ==" gives one
      // byte and "TWE=" gives two.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // '=' only at the very end
      v[k] = Base64Value(c);
      if (v[k] < 0) return std::nullopt;
    }
    const auto bits = static_cast<std::uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out += static_cast<char>((bits >> 16) & 0xFFu);
    if (pad < 2) out += static_cast<char>((bits >> 8) & 0xFFu);
    if (pad < 1) out += static_cast<char>(bits & 0xFFu);
  }
  return out;
}

// The highest n for which pieces 0 to n are all present, or -1 when piece 0 is missing: {0, 1, 2,
// 4} gives 2. The map's key order makes one pass enough.
long LastOfRun(const std::map<long, std::string>& pieces) {
  long last = -1;
  for (const auto& [number, piece] : pieces) {
    if (number != last + 1) break;
    last = number;
  }
  return last;
}

// Joins pieces 0 to `last` in order, then requires kMediaPrefix at the start, valid base64 after
// it, and bytes that begin with kPngSignature and end with kPngEnd; a missing piece or any failed
// check gives none.
std::optional<std::string> WholePicture(const std::map<long, std::string>& pieces, long last) {
  std::string media;
  for (long n = 0; n <= last; ++n) {
    auto piece = pieces.find(n);
    if (piece == pieces.end()) return std::nullopt;
    media += piece->second;
  }
  if (media.compare(0, kMediaPrefix.size(), kMediaPrefix) != 0) return std::nullopt;
  auto bytes = DecodeBase64(std::string_view(media).substr(kMediaPrefix.size()));
  if (!bytes || bytes->size() < kPngSignature.size() + kPngEnd.size() ||
      bytes->compare(0, kPngSignature.size(), kPngSignature) != 0 ||
      bytes->compare(bytes->size() - kPngEnd.size(), kPngEnd.size(), kPngEnd) != 0) {
    return std::nullopt;
  }
  return bytes;
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::Transaction: return "transaction";
    case Kind::Comment: return "comment";
    case Kind::Picture: return "picture";
    case Kind::HistoryPicture: return "history picture";
    case Kind::TestLog: return "test log";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

std::span<const Field> FieldsOf(Kind kind) {
  switch (kind) {
    case Kind::Transaction: return kTransactionFields;
    case Kind::Comment: return kCommentFields;
    case Kind::Picture: return kPictureFields;
    case Kind::HistoryPicture: return kHistoryPictureFields;
    case Kind::TestLog: return kTestLogFields;
  }
  return {};
}

// For a column the kind lacks, it returns a reference to a static empty string, so the result
// stays valid after the call; the values.size() bound keeps a short values vector from being read
// past its end.
const std::string& Report::Get(std::string_view column) const {
  static const std::string kNone;
  const auto fields = FieldsOf(kind);
  for (std::size_t i = 0; i < fields.size() && i < values.size(); ++i) {
    if (fields[i].column == column) return values[i];
  }
  return kNone;
}

// Unknown keys are ignored, and a repeated field key or TOKEN is rejected. Each value is bounded
// in size and must be clean UTF-8. The second pass checks required columns and forms, so its
// reason names the first failing field in table order, not in request order.
Parsed ParseReport(std::string_view request_path, const Pairs& pairs) {
  std::string folder;
  const std::optional<Kind> kind = KindOfPath(request_path, folder);
  if (!kind) {
    Parsed p;
    p.status = 404;
    p.why = "unknown path";
    return p;
  }
  Report report;
  report.kind = *kind;
  report.folder = std::move(folder);
  const auto fields = FieldsOf(*kind);
  report.values.assign(fields.size(), "");
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, value] : pairs) {
    // TOKEN is kept apart from values; even an empty TOKEN counts as given, so a second one is
    // rejected.
    if (IsTokenKey(key)) {
      if (report.token) return Malformed("TOKEN given more than once");
      report.token = value;
      continue;
    }
    std::size_t i = 0;
    while (i < fields.size() && !text::EqualsNoCase(fields[i].key, key)) ++i;
    if (i == fields.size()) continue;  // a field this service does not keep
    if (seen[i]) return Malformed(std::string(fields[i].key) + " given more than once");
    seen[i] = true;
    // The size is checked before the UTF-8 test, so an oversized value is refused without being
    // scanned.
    const std::size_t most = IsKeyColumn(*kind, fields[i].column) ? kMaxKeyValue : kMaxValue;
    if (value.size() > most) {
      return Malformed(std::string(fields[i].key) + " longer than " + std::to_string(most) + " bytes");
    }
    if (!IsCleanUtf8(value)) return Malformed(std::string(fields[i].key) + " is no UTF-8 text");
    report.values[i] = value;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view column = fields[i].column;
    const std::string& value = report.values[i];
    // Required columns are agent and identifier, plus piece, media and image where the kind has
    // them, and name only for transactions and comments.
    const bool required = column == "agent" || column == "identifier" || column == "piece" ||
                          column == "media" || column == "image" ||
                          (column == "name" && (*kind == Kind::Transaction || *kind == Kind::Comment));
    if (required && value.empty()) return Malformed(std::string(fields[i].key) + " missing");
    // identifier is checked for its form whenever the kind has it, and the reason names its query
    // key.
    if (column == "identifier" && !IsIdentifier(value)) {
      return Malformed(std::string(fields[i].key) + " is no number");
    }
    if (column == "piece" && !IsPieceNumber(value)) {
      return Malformed(std::string(fields[i].key) + " is no piece number from 0 to " +
                       std::to_string(kMaxPieceNumber));
    }
  }
  Parsed p;
  p.report = std::move(report);
  return p;
}

}  // namespace glimra::service_protocol
