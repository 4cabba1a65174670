// Local time to UTC, and Unix time stamps, as the transaction timer takes them.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace glimra::zelmor {

// Local wall-clock time, counted like UTC seconds (a "floating" local instant).
using LocalSeconds = std::chrono::local_seconds;
using UtcSeconds = std::chrono::sys_seconds;

// Seconds by which local time is ahead of UTC now (daylight saving included
// when in effect).
long GetUTCOffsetSeconds(const platform::Clock& clock);

// `local` (default: the present local time) minus the offset in effect now.
UtcSeconds DateToUTC(const platform::Clock& clock, std::optional<LocalSeconds> local = {});

// Whole seconds since 1970-01-01 00:00:00 as decimal text. The zero date (0
// days) stands for the present UTC time; any other automation date is taken
// as it is, without a zone, its fraction of a second dropped; one out of
// range raises 6.
std::string GetUnixTimeStamp(const platform::Clock& clock, double from_days);

// "dd/mm/yyyy hh:mm:ss" and "dd/mm/yyyy", the day-first forms the timer writes.
std::string FormatDayFirstDateTime(UtcSeconds when);
std::string FormatDayFirstDate(LocalSeconds when);

// An automation date (days since 1899-12-30) for an instant.
double ToAutomationDate(std::chrono::seconds since_1970);

}  // namespace glimra::zelmor
