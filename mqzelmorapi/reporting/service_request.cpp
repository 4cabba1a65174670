/*
 * Builds a request's address and keeps the token out of what is logged or stored. Each
 * ServiceRequest keeps three views: the URL that is sent, a traced copy with tokens masked, and
 * the journal's pairs, where the token's value is left out and only its source is kept.
 * BaseAddressProblem and its helpers check an address's scheme, characters, user information, port
 * and host. VerdictCode and IsAccepted read result words and service answers.
 */
#include "reporting/service_request.h"

#include "core/text.h"
#include "text/text.h"

namespace glimra::zelmor {

std::string PercentEncode(std::string_view text, std::string_view keep) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                            (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' || b == '~';
    // Every byte outside the unreserved set and `keep` becomes '%' plus two upper-case hex digits:
    // "a b/c" with keep "/" gives "a%20b/c".
    if (unreserved || keep.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += text::HexDigitUpper(b >> 4u);
      out += text::HexDigitUpper(b);
    }
  }
  return out;
}

std::string MaskToken(std::string_view text, std::string_view token) {
  std::string out(text);
  // An empty token is left alone, since searching for an empty form would match at every position.
  if (token.empty()) return out;
  const std::string encoded = PercentEncode(token);
  // Both forms are masked, because the URL carries the encoded token and an answer may echo
  // either.
  for (const std::string_view form : {token, std::string_view(encoded)}) {
    for (std::size_t at = out.find(form); at != std::string::npos;
         at = out.find(form, at + kTokenMask.size())) {
      out.replace(at, form.size(), kTokenMask);
    }
  }
  return out;
}

ServiceRequest::ServiceRequest(std::string_view base_address, std::string_view path)
    : url_(std::string(base_address) + std::string(path)), traced_(url_) {
  // The journal keeps only the path, without the base address.
  journal_.path = path;
}

ServiceRequest& ServiceRequest::Add(std::string_view key, std::string_view value) {
  // The key goes in as given, and only the value is encoded.
  std::string pair = "&" + std::string(key) + "=" + PercentEncode(value);
  url_ += pair;
  traced_ += pair;
  journal_.pairs.push_back({std::string(key), std::string(value)});
  return *this;
}

ServiceRequest& ServiceRequest::AddToken(std::string_view key, std::string_view token,
                                         std::string_view source) {
  url_ += "&" + std::string(key) + "=" + PercentEncode(token);
  traced_ += "&" + std::string(key) + "=" + std::string(kTokenMask);
  tokens_.emplace_back(token);
  // A pair with no value marks where the token goes when the request is sent again.
  journal_.pairs.push_back({std::string(key), std::nullopt});
  journal_.token_source = source;
  return *this;
}

std::string ServiceRequest::Masked(std::string_view text) const {
  std::string out(text);
  // Each token added to the request is masked in turn.
  for (const std::string& token : tokens_) out = MaskToken(out, token);
  return out;
}

namespace {

bool IsLetterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool IsHostName(std::string_view host) {
  // 253 is the longest host name allowed.
  if (host.empty() || host.size() > 253) return false;
  for (;;) {
    const std::size_t dot = host.find('.');
    // An empty label fails, so "a..b" and "a." are refused.
    if (!IsHostLabel(host.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

bool IsIpv6Literal(std::string_view host) {
  // "[::]" is the shortest literal accepted. Inside the brackets only hex digits, ':' and '.' are
  // allowed.
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
  for (char c : host.substr(1, host.size() - 2)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':' && c != '.') return false;
  }
  return true;
}

bool IsPort(std::string_view port) {
  // At most five digits, so the value cannot overflow; 0 and 65536 are refused.
  if (port.empty() || port.size() > 5) return false;
  long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

bool IsHostLabel(std::string_view text) {
  if (text.empty() || text.size() > 63) return false;
  for (char c : text) {
    if (!IsLetterOrDigit(c) && c != '-') return false;
  }
  return true;
}

std::string BaseAddressProblem(std::string_view address) {
  std::string_view rest;
  const std::string scheme = Upper(address.substr(0, 8));
  if (scheme.rfind("HTTPS://", 0) == 0) {
    rest = address.substr(8);
  } else if (scheme.rfind("HTTP://", 0) == 0) {
    rest = address.substr(7);
  } else {
    return "it is no http:// or https:// address";
  }
  for (char c : rest) {
    const auto b = static_cast<unsigned char>(c);
    // The whole remainder is checked, path included.
    if (b <= 0x20 || b == 0x7F || c == '\\') return "it holds a blank, a control character or a backslash";
    if (c == '?' || c == '#') return "it holds a query or a fragment";
  }
  // The authority ends at the first '/'.
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.find('@') != std::string_view::npos) return "it holds user information";
  std::string_view host = authority;
  const std::size_t colon = authority.rfind(':');
  // The last colon separates a port unless a ']' follows it: "[::1]:8443" gives port "8443" and
  // host "[::1]", while for "[::1]" the colon lies inside the brackets and no port is read.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    if (!IsPort(authority.substr(colon + 1))) return "its port is no number from 1 to 65535";
    host = authority.substr(0, colon);
  }
  if (!IsHostName(host) && !IsIpv6Literal(host)) return "its host is no host name or address";
  return {};
}

std::string VerdictCode(std::string_view result) {
  const std::string word = Upper(Trim(result));
  // The check ignores case and blanks: "fail" gives "1", "n/a" gives "0", and anything else,
  // "PASS" or empty included, gives "2".
  if (word == "1" || word == "FAIL") return "1";
  if (word == "0" || word == "N/A") return "0";
  return "2";
}

bool IsAccepted(std::string_view answer) {
  // Accepted when the answer starts with "true" in any case, such as "True;42".
  return answer.size() >= 4 && Upper(answer.substr(0, 4)) == "TRUE";
}

}  // namespace glimra::zelmor
