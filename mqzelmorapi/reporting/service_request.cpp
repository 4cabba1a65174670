#include "mqzelmorapi/reporting/service_request.h"

#include "mqzelmorapi/core/text.h"

namespace glimra::zelmor {

std::string PercentEncode(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                            (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved || keep.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

ServiceRequest::ServiceRequest(std::string_view base_address, std::string_view path)
    : url_(std::string(base_address) + std::string(path)), traced_(url_) {}

ServiceRequest& ServiceRequest::Add(std::string_view key, std::string_view value) {
  std::string pair = "&" + std::string(key) + "=" + PercentEncode(value);
  url_ += pair;
  traced_ += pair;
  return *this;
}

ServiceRequest& ServiceRequest::AddToken(std::string_view key, std::string_view token) {
  url_ += "&" + std::string(key) + "=" + PercentEncode(token);
  traced_ += "&" + std::string(key) + "=***";
  return *this;
}

std::string VerdictCode(std::string_view result) {
  const std::string word = Upper(Trim(result));
  if (word == "1" || word == "FAIL") return "1";
  if (word == "0" || word == "N/A") return "0";
  return "2";
}

bool IsAccepted(std::string_view answer) {
  return answer.size() >= 4 && Upper(answer.substr(0, 4)) == "TRUE";
}

}  // namespace glimra::zelmor
