/*
 * Escapes and formats the texts of the report page. XmlEscaped makes any byte string fit as XML
 * character data, and H runs its result through a second pass that swaps each bidirectional
 * control for a visible marker. That pass depends on the first: escaping copies well-formed UTF-8
 * unchanged, so a control's bytes reach it whole. Num and LocalHour format numbers and local times
 * for the page.
 */
#include "results/page_text.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>


namespace glimra::zelmor {
namespace {

// The code point of a bidirectional control at `s` (UTF-8), or 0: LRE, RLE,
// PDF, LRO, RLO, the isolates, LRM, RLM and the Arabic letter mark.
std::uint32_t BidiControlAt(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // U+061C is the two bytes D8 9C in UTF-8, the only control here outside the E2 block.
  if (s.size() >= 2 && b(0) == 0xD8 && b(1) == 0x9C) return 0x061C;
  if (s.size() < 3 || b(0) != 0xE2) return 0;
  // With lead byte E2 the code point is 0x2000 plus the low bits of the next two bytes, e.g. E2 80
  // AE gives 0x202E.
  const std::uint32_t cp = 0x2000 | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
  const bool control = (b(1) == 0x80 || b(1) == 0x81) &&
                       (cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
                        (cp >= 0x2066 && cp <= 0x2069));
  return control ? cp : 0;
}

}  // namespace

const char* const kPageStyle = R"(
body{font-family:sans-serif;margin:1.5em;color:#222}
h1{font-size:1.5em;margin-bottom:.2em}h2{font-size:1.2em;margin-top:1.6em;border-bottom:1px solid #ccc}
h3{font-size:1.05em}h4{font-size:.95em;margin:.8em 0 .2em}
table{border-collapse:collapse;font-size:.9em;margin:.5em 0}
th,td{border:1px solid #ddd;padding:.25em .5em;text-align:left;vertical-align:top}
th{background:#f3f3f3}.PASS{color:#1a7f37;font-weight:bold}.FAIL{color:#cf222e;font-weight:bold}
.NA{color:#9a6700;font-weight:bold}
.seq span{display:inline-block;width:1.4em;text-align:center;font-family:monospace}
.seq .P{background:#dafbe1}.seq .F{background:#ffebe9}.seq .N{background:#eee}
.log{white-space:pre-wrap;max-width:60em}.muted{color:#777}.num{text-align:right}
.warn{background:#fff8c5;border:1px solid #d4a72c;padding:.4em .6em}
.figures b{font-size:1.15em}.new{color:#cf222e;font-weight:bold}
pre{white-space:pre-wrap;font-size:.85em;background:#f6f8fa;padding:.4em;max-width:80em;margin:.3em 0}
summary{cursor:pointer}section{margin-bottom:1em}
svg text{font-family:sans-serif;font-size:11px}
/* A screenshot in a list of tests stays small, so the failures above the fold stay there too. */
table.tests img{max-height:80px;width:auto}
)";

std::string XmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        // Line breaks and tabs become character references so that they stay as they are inside
        // attribute values too.
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        case '\t': out += "&#9;"; break;
        default:
          // XML 1.0 cannot carry the other C0 controls, even as references.
          if (c < 0x20) {
            out += "\xEF\xBF\xBD";
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A well-formed sequence is copied; anything else becomes U+FFFD.
    std::size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // Lead bytes from F5 up would encode beyond U+10FFFF.
    if (c >= 0xF5) len = 0;
    bool ok = len > 0 && i + len <= n;
    std::uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Rejects overlong forms, surrogates and the noncharacters FFFE and FFFF, e.g. ED A0 80
    // decodes to 0xD800 and fails.
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
                             cp == 0xFFFF)) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
      ok = false;
    }
    if (ok) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only the lead byte is dropped, so each following byte is judged again on its own.
      ++i;
    }
  }
  return out;
}

std::string H(std::string_view text) {
  const std::string escaped = XmlEscaped(text);
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size();) {
    if (const std::uint32_t cp = BidiControlAt(std::string_view(escaped).substr(i))) {
      char marker[24];
      // The marker is written already escaped, because it is added after XmlEscaped ran.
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
  // Fixed notation only below 1e15, e.g. Num(2.5) is "2.500" while Num(1e308) is "1.000e+308".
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
