// Small text rules shared by every layer. Text is bytes; only ASCII is looked at.
// Where callers differ on purpose (which blanks a trim removes, how a text is
// made one line), each rule has a name of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace glimra::text {

// --- Trims ---------------------------------------------------------------

// Without surrounding spaces (only U+0020, as scripts' Trim).
constexpr std::string_view TrimSpaces(std::string_view s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Without trailing spaces (only U+0020, as scripts' RTrim).
constexpr std::string_view TrimRightSpaces(std::string_view s) {
  const auto e = s.find_last_not_of(' ');
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Without surrounding spaces and tabs.
constexpr std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// --- Line breaks and NUL -------------------------------------------------

// True when `s` holds a CR or an LF.
constexpr bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// True when `s` holds a CR, an LF or a NUL: what one line of a stored text
// file (INI, registry) can never carry.
constexpr bool HasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// --- One-line texts ------------------------------------------------------

// A message as one line: its trailing CRs and LFs dropped, every LF inside
// made a space (a CR inside stays).
inline std::string LinesJoined(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return out;
}

// Every CR, LF and NUL replaced by a space, one for one (lengths unchanged).
inline std::string BreaksAsSpaces(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

// Every run of spaces, tabs, CRs and LFs made one space, none at either end.
inline std::string BlanksCollapsed(std::string_view s) {
  std::string out;
  for (char c : s) {
    const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    if (!blank) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// --- Hex digits ----------------------------------------------------------

// The value of a hex digit of either case; -1 for any other byte.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digit for 0..15, upper or lower case.
constexpr char HexDigitUpper(unsigned v) { return "0123456789ABCDEF"[v & 0x0F]; }
constexpr char HexDigitLower(unsigned v) { return "0123456789abcdef"[v & 0x0F]; }

}  // namespace glimra::text
