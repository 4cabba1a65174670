#include "results/page_text.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "results/junit.h"

namespace glimra::zelmor {
namespace {

// The code point of a bidirectional control at `s` (UTF-8), or 0: LRE, RLE,
// PDF, LRO, RLO, the isolates, LRM, RLM and the Arabic letter mark.
std::uint32_t BidiControlAt(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() >= 2 && b(0) == 0xD8 && b(1) == 0x9C) return 0x061C;
  if (s.size() < 3 || b(0) != 0xE2) return 0;
  const std::uint32_t cp = 0x2000 | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
  const bool control = (b(1) == 0x80 || b(1) == 0x81) &&
                       (cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
                        (cp >= 0x2066 && cp <= 0x2069));
  return control ? cp : 0;
}

}  // namespace

std::string H(std::string_view text) {
  const std::string escaped = XmlEscaped(text);
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size();) {
    if (const std::uint32_t cp = BidiControlAt(std::string_view(escaped).substr(i))) {
      char marker[24];
      std::snprintf(marker, sizeof marker, "&lt;U+%04X&gt;", static_cast<unsigned>(cp));
      out += marker;
      i += cp == 0x061C ? 2 : 3;
    } else {
      out += escaped[i++];
    }
  }
  return out;
}

std::string Num(double v, int decimals) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char text[64];
  std::snprintf(text, sizeof text, std::fabs(v) < 1e15 ? "%.*f" : "%.*e", decimals, v);
  return text;
}

std::string LocalHour(platform::JournalTime when, const char* format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

}  // namespace glimra::zelmor
