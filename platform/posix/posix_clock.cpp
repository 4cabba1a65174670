/*
 * Implements Clock over POSIX time: tick counts from the boot-time clock, the wall clock, and
 * local offsets from localtime_r. LocalTime and FormatLocalDateTime shift UTC by the given clock's
 * offset, so whichever Clock is passed decides the local fields.
 */
#include "platform/posix/posix_clock.h"

#include <time.h>

#include <cstdio>

namespace glimra::platform {
namespace {

class PosixClock final : public Clock {
 public:
  std::uint32_t TickCount() const override {
    // Boot time counts suspended periods too, as the classic tick does.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
              static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // The cast wraps at 2^32 ms, about 49.7 days after boot.
    return static_cast<std::uint32_t>(ms);
  }

  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }

  long UtcOffsetSeconds(std::chrono::system_clock::time_point when) const override {
    time_t t = std::chrono::system_clock::to_time_t(when);
    tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
  }
};

}  // namespace

std::unique_ptr<Clock> NewPosixClock() { return std::make_unique<PosixClock>(); }

std::tm LocalTime(const Clock& clock, std::chrono::system_clock::time_point when) {
  auto secs = std::chrono::floor<std::chrono::seconds>(when);
  // Shifts UTC seconds by the offset, then breaks them down with gmtime_r: at an offset of 3600,
  // 12:00:00 UTC becomes 13:00:00.
  time_t t = std::chrono::system_clock::to_time_t(secs) + clock.UtcOffsetSeconds(when);
  tm local{};
  gmtime_r(&t, &local);
  return local;
}

std::string FormatLocalDateTime(const Clock& clock, std::chrono::system_clock::time_point when) {
  const tm local = LocalTime(clock, when);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

}  // namespace glimra::platform
