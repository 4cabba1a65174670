/*
 * Converts local wall-clock time to UTC using the clock's present offset, gives Unix seconds as
 * text, and writes instants in day-first form. The present is read only through the
 * platform::Clock passed in, and DateToUTC takes one offset, via GetUTCOffsetSeconds, for both its
 * default local time and the subtraction.
 */
#include "monitoring/date_utc.h"

#include <cmath>
#include <cstdio>

#include "automation/date.h"

namespace glimra::zelmor {
namespace {

using std::chrono::seconds;

}  // namespace

long GetUTCOffsetSeconds(const platform::Clock& clock) {
  return clock.UtcOffsetSeconds(clock.Now());
}

// The offset in effect now also applies to a given local time from another season. With an offset
// of 3600, a local 12:00:00 becomes 11:00:00 UTC.
UtcSeconds DateToUTC(const platform::Clock& clock, std::optional<LocalSeconds> local) {
  const long offset = GetUTCOffsetSeconds(clock);
  if (!local) {
    auto now = std::chrono::floor<seconds>(clock.Now());
    local = LocalSeconds(now.time_since_epoch() + seconds(offset));
  }
  return UtcSeconds(local->time_since_epoch() - seconds(offset));
}

std::string GetUnixTimeStamp(const platform::Clock& clock, double from_days) {
  // Only an exact zero means now; any other value, however small, goes through DateToTime.
  if (from_days == 0.0) {
    return std::to_string(
        std::chrono::floor<seconds>(clock.Now()).time_since_epoch().count());
  }
  // NaN and infinities return empty text before any conversion is tried.
  if (!std::isfinite(from_days)) return {};
  const auto at = std::chrono::floor<seconds>(automation::DateToTime(from_days));
  return std::to_string(at.time_since_epoch().count());
}

std::string FormatDayFirstDateTime(UtcSeconds when) {
  // Flooring to whole days gives that day's midnight, so `when - day` is the time of day, from 0
  // to 86399 seconds.
  const auto day = std::chrono::floor<std::chrono::days>(when);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(when - day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d %02ld:%02ld:%02ld",
                static_cast<unsigned>(date.day()), static_cast<unsigned>(date.month()),
                static_cast<int>(date.year()), static_cast<long>(time.hours().count()),
                static_cast<long>(time.minutes().count()), static_cast<long>(time.seconds().count()));
  return buf;
}

std::string FormatDayFirstDate(LocalSeconds when) {
  const std::chrono::year_month_day date(std::chrono::floor<std::chrono::days>(when));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
  return buf;
}

double ToAutomationDate(std::chrono::seconds since_1970) {
  return automation::TimeToDate(std::chrono::sys_seconds(since_1970));
}

}  // namespace glimra::zelmor
