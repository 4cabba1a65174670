// Time as the library reads it: a 32-bit millisecond tick and the wall clock.
// Behind an interface so that tests can steer it.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace glimra::platform {

class Clock {
 public:
  virtual ~Clock() = default;

  // Milliseconds since boot, reduced to 32 bits; compare only differences
  // taken modulo 2^32.
  virtual std::uint32_t TickCount() const = 0;
  virtual std::chrono::system_clock::time_point Now() const = 0;
  // Offset of local time from UTC at `when`, in seconds (east positive).
  virtual long UtcOffsetSeconds(std::chrono::system_clock::time_point when) const = 0;
};

// The local calendar date and time of `when` as the clock sees it.
std::tm LocalTime(const Clock& clock, std::chrono::system_clock::time_point when);

// Local date-time text "YYYY-MM-DD HH:MM:SS", the general form written into files.
std::string FormatLocalDateTime(const Clock& clock, std::chrono::system_clock::time_point when);

}  // namespace glimra::platform
