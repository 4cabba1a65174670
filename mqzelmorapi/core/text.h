// Small text rules shared by the subsystems.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/ascii.h"
#include "automation/error.h"
#include "automation/variant.h"
#include "text/text.h"

namespace glimra::zelmor {

// Removes surrounding spaces (only U+0020, as scripts' Trim does).
inline std::string Trim(std::string_view s) { return std::string(text::TrimSpaces(s)); }

// ASCII upper case; other bytes pass through unchanged.
inline std::string Upper(std::string_view s) { return text::AsciiUpper(s); }

// A Variant argument as text; one that was not supplied counts as empty.
inline std::string ArgText(const automation::Variant& v) {
  return v.IsMissing() ? std::string() : v.ToString();
}

// True for text the classic conversions read as a number (IsNumeric of scripts).
inline bool IsNumeric(std::string_view s) {
  try {
    automation::ParseNumber(s);
    return true;
  } catch (const automation::AutomationError&) {
    return false;
  }
}

// A whole number above zero, or `fallback` for anything else (the optional
// numeric settings: a missing or malformed one keeps its default).
inline std::int64_t PositiveOr(std::string_view text, std::int64_t fallback) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value > 0 ? value : fallback;
}

// The same, but at most `most`: a setting that is multiplied into a span of
// time must not overflow it. Digits beyond any int64 count as `most`.
inline std::int64_t PositiveUpTo(std::string_view text, std::int64_t fallback, std::int64_t most) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return fallback;
  if (ec == std::errc::result_out_of_range) return text.front() == '-' ? fallback : most;
  return ec == std::errc() && value > 0 ? std::min(value, most) : fallback;
}

inline bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace glimra::zelmor
