#include "automation/date.h"

#include <cmath>
#include <cstdint>

#include "automation/error.h"

namespace glimra::automation {

namespace {

using std::chrono::days;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::sys_days;
using std::chrono::sys_time;

// 1899-12-30, the zero date, in days since 1970-01-01.
constexpr std::int64_t kZeroDate =
    sys_days(std::chrono::year(1899) / std::chrono::December / 30).time_since_epoch().count();
static_assert(kZeroDate == -25569);

// The first and last day a date can hold, as dates.
constexpr std::int64_t kFirstDay =
    sys_days(std::chrono::year(100) / std::chrono::January / 1).time_since_epoch().count() - kZeroDate;
constexpr std::int64_t kLastDay =
    sys_days(std::chrono::year(9999) / std::chrono::December / 31).time_since_epoch().count() - kZeroDate;
static_assert(kFirstDay == static_cast<std::int64_t>(kMinDate) + 1);
static_assert(kLastDay == static_cast<std::int64_t>(kMaxDate) - 1);

constexpr std::int64_t kMillisecondsPerDay = 86'400'000;

[[noreturn]] void Raise(int number) { throw AutomationError(number); }

}  // namespace

bool DateInRange(double days) { return days > kMinDate && days < kMaxDate; }

sys_time<milliseconds> DateToTime(double days, DateUnit unit) {
  if (!DateInRange(days)) Raise(err::kOverflow);
  // trunc, not floor: before the zero date the whole part counts backwards
  // and the fraction, whatever the sign, is the time since that day's midnight.
  const double whole = std::trunc(days);
  const double fraction = std::fabs(days - whole);  // exact
  const std::int64_t unit_ms = unit == DateUnit::Second ? 1000 : 1;
  const std::int64_t units_per_day = kMillisecondsPerDay / unit_ms;
  auto day = static_cast<std::int64_t>(whole);
  std::int64_t units = std::llround(fraction * static_cast<double>(units_per_day));
  if (units >= units_per_day) {
    // Rounded up to midnight: the next day, as the calendar goes, unless there is none.
    if (day == kLastDay) {
      units = units_per_day - 1;
    } else {
      units -= units_per_day;
      ++day;
    }
  }
  return sys_time<milliseconds>(milliseconds((day + kZeroDate) * kMillisecondsPerDay + units * unit_ms));
}

double TimeToDate(sys_time<microseconds> when) {
  const auto midnight = std::chrono::floor<days>(when);
  const std::int64_t day = midnight.time_since_epoch().count() - kZeroDate;
  if (day < kFirstDay || day > kLastDay) Raise(err::kOverflow);
  const double fraction = static_cast<double>((when - midnight).count()) / 86'400'000'000.0;
  const auto whole = static_cast<double>(day);
  if (day >= 0) {
    const double date = whole + fraction;
    // The last microseconds of 31 Dec 9999 would round to the day after.
    return date < kMaxDate ? date : std::nextafter(kMaxDate, 0.0);
  }
  const double date = whole - fraction;
  // A time so close to midnight that the fraction rounds to a whole day:
  // subtracting it would go back a day, the next midnight is the nearest date.
  return date > whole - 1.0 ? date : whole + 1.0;
}

CivilDateTime DateToCivil(double days, DateUnit unit) {
  const sys_time<milliseconds> at = DateToTime(days, unit);
  const auto midnight = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day ymd(midnight);
  const std::chrono::hh_mm_ss time(at - midnight);
  return CivilDateTime{
      .year = static_cast<int>(ymd.year()),
      .month = static_cast<int>(static_cast<unsigned>(ymd.month())),
      .day = static_cast<int>(static_cast<unsigned>(ymd.day())),
      .hour = static_cast<int>(time.hours().count()),
      .minute = static_cast<int>(time.minutes().count()),
      .second = static_cast<int>(time.seconds().count()),
      .millisecond = static_cast<int>(time.subseconds().count()),
  };
}

double CivilToDate(const CivilDateTime& civil) {
  if (civil.year < 100 || civil.year > 9999) Raise(err::kOverflow);
  const std::chrono::year_month_day ymd(std::chrono::year(civil.year),
                                        std::chrono::month(static_cast<unsigned>(civil.month)),
                                        std::chrono::day(static_cast<unsigned>(civil.day)));
  if (civil.month < 1 || civil.month > 12 || civil.day < 1 || !ymd.ok() || civil.hour < 0 ||
      civil.hour > 23 || civil.minute < 0 || civil.minute > 59 || civil.second < 0 ||
      civil.second > 59 || civil.millisecond < 0 || civil.millisecond > 999) {
    Raise(err::kInvalidProcedureCall);
  }
  return TimeToDate(sys_days(ymd) + std::chrono::hours(civil.hour) +
                    std::chrono::minutes(civil.minute) + std::chrono::seconds(civil.second) +
                    milliseconds(civil.millisecond));
}

}  // namespace glimra::automation
