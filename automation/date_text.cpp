// The text of dates: what CDate reads and CStr writes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "automation/date.h"
#include "text/text.h"

namespace glimra::automation {
namespace {

using text::IsBlank;
using text::IsDigit;
using text::TrimBlanks;

// Reads between min_digits and max_digits decimal digits at `pos`.
bool ReadNumber(std::string_view text, std::size_t& pos, std::size_t min_digits,
                std::size_t max_digits, std::int64_t& out) {
  std::size_t count = 0;
  out = 0;
  // Stops after max_digits even when more digits follow, so "20245-01-01" reads the year 2024 and
  // the '5' left behind then fails the expected '-'.
  while (pos < text.size() && IsDigit(text[pos]) && count < max_digits) {
    out = out * 10 + (text[pos] - '0');
    ++pos;
    ++count;
  }
  // With no digits at all, count is 0 and any min_digits of 1 or more fails.
  return count >= min_digits;
}

bool ReadChar(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// "YYYY-MM-DD" at pos, a day of the calendar (of any year: the range is the conversion's).
bool ReadDatePart(std::string_view text, std::size_t& pos, CivilDateTime& civil) {
  std::int64_t y = 0, m = 0, d = 0;
  // The year must be exactly four digits, while month and day take one or two, so "2024-1-5" is
  // accepted.
  if (!ReadNumber(text, pos, 4, 4, y) || !ReadChar(text, pos, '-') ||
      !ReadNumber(text, pos, 1, 2, m) || !ReadChar(text, pos, '-') ||
      !ReadNumber(text, pos, 1, 2, d)) {
    return false;
  }
  const std::chrono::year_month_day ymd(std::chrono::year(static_cast<int>(y)),
                                        std::chrono::month(static_cast<unsigned>(m)),
                                        std::chrono::day(static_cast<unsigned>(d)));
  // ok() rejects days that are not on the calendar, such as 2023-02-29 or month 13. A year like
  // 0099 passes here and is raised as 6 later, by CivilToDate.
  if (!ymd.ok()) return false;
  civil.year = static_cast<int>(y);
  civil.month = static_cast<int>(m);
  civil.day = static_cast<int>(d);
  return true;
}

// "HH:MM[:SS]" at pos.
bool ReadTimePart(std::string_view text, std::size_t& pos, CivilDateTime& civil) {
  std::int64_t h = 0, mi = 0, s = 0;
  if (!ReadNumber(text, pos, 1, 2, h) || !ReadChar(text, pos, ':') ||
      !ReadNumber(text, pos, 2, 2, mi)) {
    return false;
  }
  // Seconds are optional, but once a second ':' is read, exactly two digits must follow, so
  // "12:30:" fails.
  if (ReadChar(text, pos, ':') && !ReadNumber(text, pos, 2, 2, s)) return false;
  if (h > 23 || mi > 59 || s > 59) return false;
  civil.hour = static_cast<int>(h);
  civil.minute = static_cast<int>(mi);
  civil.second = static_cast<int>(s);
  return true;
}

}  // namespace

bool ParseDateText(std::string_view raw, double& out) {
  const std::string_view text = TrimBlanks(raw);
  std::size_t pos = 0;
  CivilDateTime civil;  // the zero date, midnight
  if (ReadDatePart(text, pos, civil)) {
    if (pos < text.size()) {
      // Only blanks may separate date and time, so "2024-01-05T10:00" is rejected.
      if (!IsBlank(text[pos])) return false;
      while (pos < text.size() && IsBlank(text[pos])) ++pos;
      if (!ReadTimePart(text, pos, civil)) return false;
    }
  } else {
    // A failed date read may have advanced pos: "12:30" consumes "12" before failing for want of
    // four digits.
    pos = 0;
    if (!ReadTimePart(text, pos, civil)) return false;
  }
  if (pos != text.size()) return false;
  out = CivilToDate(civil);
  return true;
}

std::string FormatDate(double days) {
  // Rounds to whole seconds, so a time just before midnight prints as the next day.
  const CivilDateTime t = DateToCivil(days, DateUnit::Second);
  char buffer[128];  // room for any int fields, so no truncation warning
  // The zero date prints only its time, so 0.0 gives "00:00:00", not a date.
  if (t.year == 1899 && t.month == 12 && t.day == 30) {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  } else if (t.hour == 0 && t.minute == 0 && t.second == 0) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", t.year, t.month, t.day);
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
  }
  return buffer;
}

}  // namespace glimra::automation
