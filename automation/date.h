// The automation date and its one conversion. A date is a double: whole days
// since 1899-12-30 00:00 (local wall time), the time of day as the fraction.
// Before that day the classic rule holds: the whole part counts days
// backwards while the fraction still counts forward from midnight, so -1.5 is
// 29 Dec 1899 12:00 and -1.25 is 29 Dec 1899 06:00 (and -0.5 is 0.5). Every
// face that turns dates into something else goes through here.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace glimra::automation {

// A date-time on the proleptic Gregorian calendar, in the wall time the date
// is in.
struct CivilDateTime {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

// What a date's time of day is rounded to, half away from zero. A time that
// rounds up to midnight is the next day, except on 31 Dec 9999, which keeps
// its last unit.
enum class DateUnit : std::uint8_t { Millisecond, Second };

// The dates a Date can hold: 1 Jan 100 00:00 up to the end of 31 Dec 9999,
// both bounds exclusive as written (anything past them, and NaN, is no date).
inline constexpr double kMinDate = -657435.0;
inline constexpr double kMaxDate = 2958466.0;
bool DateInRange(double days);

// A date's time since 1970-01-01 00:00 in the same wall time, without a zone.
// Raises 6 (Overflow) for a date out of range.
std::chrono::sys_time<std::chrono::milliseconds> DateToTime(
    double days, DateUnit unit = DateUnit::Millisecond);

// The date of a time since 1970-01-01 00:00 (in the date's wall time).
// Raises 6 (Overflow) when the day is outside 1 Jan 100 .. 31 Dec 9999.
double TimeToDate(std::chrono::sys_time<std::chrono::microseconds> when);

// A date's calendar fields. Raises 6 (Overflow) for a date out of range.
CivilDateTime DateToCivil(double days, DateUnit unit = DateUnit::Millisecond);

// The date of calendar fields. Raises 6 (Overflow) for a year outside
// 100..9999 and 5 (Invalid procedure call) for a field outside its range
// (month 1..12, the month's days, hour 0..23, minute and second 0..59,
// millisecond 0..999).
double CivilToDate(const CivilDateTime& civil);

// Date text without a zone: "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS"
// (on the zero date), blanks around. False when it is none of these; a year
// outside 100..9999 raises 6.
bool ParseDateText(std::string_view text, double& out);

// Text of a date as the system's general date-time form here: "YYYY-MM-DD HH:MM:SS",
// or only the date when there is no time part, or only the time when the date is the zero date.
std::string FormatDate(double days);

}  // namespace glimra::automation
