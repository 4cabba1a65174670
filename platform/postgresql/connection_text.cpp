/*
 * Recognises the PostgreSQL connection strings of the results database and splits each into what
 * libpq is given and what may be shown. ParseConnectionText picks the URI reading or the keyword
 * reading; either one returns password spans with their decoded values. It masks those spans in
 * `shown` and keeps both forms in `secrets`. Scrub then replaces those strings in any later text,
 * so it needs a ConnectionText made by ParseConnectionText.
 */
#include "platform/postgresql/connection_text.h"

#include "text/text.h"

#include <cctype>

namespace glimra::platform::postgresql {
namespace {

constexpr std::string_view kUriSchemes[] = {"postgresql://", "postgres://"};
constexpr std::string_view kKeywordPrefix = "postgresql:";
constexpr std::string_view kMask = "***";

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

using text::HexValue;

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    int hi = 0, lo = 0;
    // Only a '%' followed by two hex digits is decoded: "p%40ss" gives "p@ss" (4*16+0 = 64), while
    // "%4G" or a trailing "%4" stays as written.
    if (s[i] == '%' && i + 2 < s.size() && (hi = HexValue(s[i + 1])) >= 0 && (lo = HexValue(s[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A password found in the text: where it is written, and its value.
struct Secret {
  // A half-open range of the full text. It includes the quotes of a quoted keyword value, and it
  // lies between ':' and '@' (or '=' and '&') in a URI.
  std::size_t begin, end;
  std::string value;
};

// Follows libpq's URI reading: user information ends at the first '@' met
// before any '/', and the password runs from its first ':' to that '@'; a
// "password" parameter may follow the '?'.
std::vector<Secret> UriSecrets(std::string_view uri, std::size_t authority) {
  std::vector<Secret> found;
  std::size_t stop = uri.find_first_of("@/", authority);
  if (stop != std::string_view::npos && uri[stop] == '@') {
    std::size_t colon = uri.find(':', authority);
    if (colon < stop) found.push_back({colon + 1, stop, PercentDecoded(uri.substr(colon + 1, stop - colon - 1))});
  }
  std::size_t query = uri.find('?', stop == std::string_view::npos ? authority : stop);
  while (query != std::string_view::npos) {
    std::size_t key = query + 1;
    std::size_t amp = uri.find('&', key);
    std::size_t end = amp == std::string_view::npos ? uri.size() : amp;
    std::size_t eq = uri.find('=', key);
    // The key is decoded before it is compared, so "pass%77ord" counts too. A parameter with no
    // '=' before its end gives nothing.
    if (eq < end && PercentDecoded(uri.substr(key, eq - key)) == "password") {
      found.push_back({eq + 1, end, PercentDecoded(uri.substr(eq + 1, end - eq - 1))});
    }
    query = amp;
  }
  return found;
}

// Follows libpq's key=value reading: values are bare words or single-quoted,
// a backslash escapes the next character in both.
std::vector<Secret> KeywordSecrets(std::string_view text, std::size_t pos) {
  std::vector<Secret> found;
  auto space = [&](std::size_t i) { return i < text.size() && std::isspace(static_cast<unsigned char>(text[i])); };
  while (true) {
    while (space(pos)) ++pos;
    if (pos >= text.size()) break;
    std::size_t key = pos;
    while (pos < text.size() && text[pos] != '=' && !space(pos)) ++pos;
    std::string_view keyword = text.substr(key, pos - key);
    while (space(pos)) ++pos;
    if (pos >= text.size() || text[pos] != '=') break;  // libpq refuses it; nothing more to find
    ++pos;
    while (space(pos)) ++pos;
    std::size_t begin = pos;
    std::string value;
    bool quoted = pos < text.size() && text[pos] == '\'';
    if (quoted) ++pos;
    while (pos < text.size()) {
      char c = text[pos];
      // A bare value ends at whitespace, a quoted one at its closing quote. After a backslash the
      // next character is taken as is, so 'a\'b' reads as a'b and the span covers all six
      // characters.
      if (quoted ? c == '\'' : std::isspace(static_cast<unsigned char>(c))) break;
      if (c == '\\' && pos + 1 < text.size()) c = text[++pos];
      value += c;
      ++pos;
    }
    if (quoted && pos < text.size()) ++pos;
    if (keyword == "password") found.push_back({begin, pos, value});
  }
  return found;
}

}  // namespace

bool IsPostgresConnectionString(std::string_view text) {
  for (auto scheme : kUriSchemes) {
    if (StartsWith(text, scheme)) return true;
  }
  return StartsWith(text, kKeywordPrefix);
}

ConnectionText ParseConnectionText(std::string_view text) {
  std::vector<Secret> secrets;
  ConnectionText out;
  bool uri = false;
  for (auto scheme : kUriSchemes) {
    if (StartsWith(text, scheme)) {
      uri = true;
      out.conninfo = std::string(text);
      secrets = UriSecrets(text, scheme.size());
    }
  }
  if (!uri) {
    // libpq gets the keyword text without "postgresql:", but the secret positions stay in the full
    // text for `shown`. Text shorter than the prefix makes substr throw std::out_of_range.
    out.conninfo = std::string(text.substr(kKeywordPrefix.size()));
    secrets = KeywordSecrets(text, kKeywordPrefix.size());
  }
  // Replace from the back so that earlier positions stay valid.
  out.shown = std::string(text);
  for (auto it = secrets.rbegin(); it != secrets.rend(); ++it) {
    out.shown.replace(it->begin, it->end - it->begin, kMask);
    // The written and the decoded password are both kept, since a message may quote either.
    for (std::string s : {std::string(text.substr(it->begin, it->end - it->begin)), it->value}) {
      if (!s.empty()) out.secrets.push_back(std::move(s));
    }
  }
  return out;
}

std::string ConnectionText::Scrub(std::string text) const {
  auto replace_all = [&text](const std::string& what, std::string_view with) {
    if (what.empty()) return;
    // The search resumes past the inserted mask, so secret "x" in "axbx" gives "a***b***", and a
    // mask is never matched again.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
      text.replace(at, what.size(), with);
    }
  };
  for (const auto& s : secrets) replace_all(s, kMask);
  return text;
}

}  // namespace glimra::platform::postgresql
