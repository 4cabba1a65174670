#include "automation/date.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include "automation/error.h"
#include "automation/variant.h"
#include "tests/support/helpers.h"

namespace glimra::automation {
namespace {

using glimra::testing::ErrorOf;
using std::chrono::milliseconds;
using std::chrono::sys_days;
using std::chrono::sys_time;

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kZeroDateMs = -25569 * kDayMs;  // 1899-12-30 00:00 since 1970

std::string Describe(const CivilDateTime& t) {
  char text[128];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return text;
}

// One date both ways: its calendar fields, its milliseconds since 1970 (the
// same wall time), the text CStr gives (whole seconds), and the date the
// fields convert back to (itself, but for the one form of a time on the
// zero date and for what rounding changed).
struct Row {
  double days;
  CivilDateTime civil;
  std::int64_t since_1970_ms;
  const char* text;
  double back;
};

TEST(DateTest, ConvertsBothWaysByTheClassicRule) {
  const std::vector<Row> rows = {
      // Before the zero date the whole part counts back, the fraction forward.
      {-1.5, {1899, 12, 29, 12}, kZeroDateMs - kDayMs + 12 * 3'600'000, "1899-12-29 12:00:00", -1.5},
      {-1.25, {1899, 12, 29, 6}, -2'209'226'400'000, "1899-12-29 06:00:00", -1.25},
      {-2.75, {1899, 12, 28, 18}, kZeroDateMs - 2 * kDayMs + 18 * 3'600'000, "1899-12-28 18:00:00",
       -2.75},
      {-1.0, {1899, 12, 29}, kZeroDateMs - kDayMs, "1899-12-29", -1.0},
      {-0.5, {1899, 12, 30, 12}, kZeroDateMs + 12 * 3'600'000, "12:00:00", 0.5},
      {-1.9999999999, {1899, 12, 30}, kZeroDateMs, "00:00:00", 0.0},  // rounds up into the next day
      {-657434.0, {100, 1, 1}, (-657434 - 25569) * kDayMs, "0100-01-01", -657434.0},
      {-657434.75, {100, 1, 1, 18}, (-657434 - 25569) * kDayMs + 18 * 3'600'000,
       "0100-01-01 18:00:00", -657434.75},
      {0.0, {1899, 12, 30}, kZeroDateMs, "00:00:00", 0.0},
      {0.25, {1899, 12, 30, 6}, kZeroDateMs + 6 * 3'600'000, "06:00:00", 0.25},
      {1.0, {1899, 12, 31}, kZeroDateMs + kDayMs, "1899-12-31", 1.0},
      {25569.0, {1970, 1, 1}, 0, "1970-01-01", 25569.0},
      {25569.0 + 45'296'789 / 86'400'000.0, {1970, 1, 1, 12, 34, 56, 789}, 45'296'789,
       "1970-01-01 12:34:57", 25569.0 + 45'296'789 / 86'400'000.0},
      {25568.75, {1969, 12, 31, 18}, -6 * 3'600'000, "1969-12-31 18:00:00", 25568.75},
      {100000.0, {2173, 10, 14}, (100000 - 25569) * kDayMs, "2173-10-14", 100000.0},
      {2958465.99999, {9999, 12, 31, 23, 59, 59, 136}, (2958465 - 25569) * kDayMs + 86'399'136,
       "9999-12-31 23:59:59", 2958465.0 + 86'399'136 / 86'400'000.0},
      // Rounded up past the last day: the last millisecond (second) of it.
      {2958465.999999999, {9999, 12, 31, 23, 59, 59, 999}, (2958465 - 25569) * kDayMs + 86'399'999,
       "9999-12-31 23:59:59", 2958465.0 + 86'399'999 / 86'400'000.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::setprecision(17) << row.days);
    EXPECT_EQ(Describe(DateToCivil(row.days)), Describe(row.civil));
    EXPECT_EQ(DateToTime(row.days).time_since_epoch().count(), row.since_1970_ms);
    EXPECT_EQ(CivilToDate(row.civil), row.back);
    EXPECT_EQ(TimeToDate(sys_time<milliseconds>(milliseconds(row.since_1970_ms))), row.back);
    // The classic conversions agree: CStr of the date, CDate of that text.
    EXPECT_EQ(FormatDate(row.days), row.text);
    EXPECT_EQ(Variant::FromDate(row.days).ToString(), row.text);
    if (row.civil.millisecond == 0) {
      EXPECT_EQ(Variant(row.text).ToDate(), row.back);
    }
  }
}

TEST(DateTest, SecondsRoundToTheNearestSecond) {
  const double days = 25569.0 + 45'296'789 / 86'400'000.0;
  EXPECT_EQ(Describe(DateToCivil(days, DateUnit::Second)), Describe({1970, 1, 1, 12, 34, 57}));
  EXPECT_EQ(DateToTime(days, DateUnit::Second).time_since_epoch().count(), 45'297'000);
  EXPECT_EQ(Describe(DateToCivil(-1.9999999, DateUnit::Second)), Describe({1899, 12, 30}));
  EXPECT_EQ(Describe(DateToCivil(2958465.999999, DateUnit::Second)),
            Describe({9999, 12, 31, 23, 59, 59}));
}

TEST(DateTest, TimesThatRoundToAWholeDayStayOnTheirSideOfMidnight) {
  using std::chrono::microseconds;
  // Far from the zero date a double cannot hold the last microsecond of a day.
  const sys_days first = std::chrono::year(100) / 1 / 1;
  EXPECT_EQ(TimeToDate(first + std::chrono::days(1) - microseconds(1)), -657433.0);  // 2 Jan 100
  const sys_days last = std::chrono::year(9999) / 12 / 31;
  const double end = TimeToDate(last + std::chrono::days(1) - microseconds(1));
  EXPECT_LT(end, kMaxDate);
  EXPECT_EQ(FormatDate(end), "9999-12-31 23:59:59");
}

TEST(DateTest, OutOfRangeIsOverflowAndABadFieldAnInvalidCall) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // 1 Jan 1 (-693593) is before the first date a Date holds, 1 Jan 100.
  for (double days : {-693593.0, -657435.0, 2958466.0, kNaN, kInf, -kInf}) {
    SCOPED_TRACE(days);
    EXPECT_EQ(ErrorOf([&] { DateToCivil(days); }), err::kOverflow);
    EXPECT_EQ(ErrorOf([&] { DateToTime(days, DateUnit::Second); }), err::kOverflow);
    EXPECT_EQ(ErrorOf([&] { Variant::FromDate(days).ToString(); }), err::kOverflow);
  }
  EXPECT_EQ(ErrorOf([] { CivilToDate({1, 1, 1}); }), err::kOverflow);
  EXPECT_EQ(ErrorOf([] { CivilToDate({99, 12, 31, 23, 59, 59, 999}); }), err::kOverflow);
  EXPECT_EQ(ErrorOf([] { CivilToDate({10000, 1, 1}); }), err::kOverflow);
  EXPECT_EQ(ErrorOf([] { TimeToDate(sys_days(std::chrono::year(99) / 12 / 31)); }), err::kOverflow);
  EXPECT_EQ(ErrorOf([] { TimeToDate(sys_days(std::chrono::year(10000) / 1 / 1)); }), err::kOverflow);
  EXPECT_EQ(ErrorOf([] { Variant("0099-12-31").ToDate(); }), err::kOverflow);
  for (const CivilDateTime& bad : std::vector<CivilDateTime>{
           {2023, 2, 29}, {2024, 13, 1}, {2024, 0, 1}, {2024, 1, 0}, {2024, 4, 31},
           {2024, 1, 1, 24}, {2024, 1, 1, 0, 60}, {2024, 1, 1, 0, 0, 60}, {2024, 1, 1, 0, 0, 0, 1000},
           {2024, 1, 1, -1}}) {
    SCOPED_TRACE(Describe(bad));
    EXPECT_EQ(ErrorOf([&] { CivilToDate(bad); }), err::kInvalidProcedureCall);
  }
}

}  // namespace
}  // namespace glimra::automation
