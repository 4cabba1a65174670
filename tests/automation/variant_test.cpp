/*
 * Tests the value layer beneath dispatch: error numbers and their standard texts, half-even
 * rounding, text-to-number parsing, number and date formatting, and the Variant conversions to
 * Int16, Int32, Double, String, Bool, Date and any VarType. Most conversion tests are tables of
 * Case rows run by CheckCases, which compares the converted value or, when a row's error is
 * non-zero, expects that error number to be raised. Describe labels each row for SCOPED_TRACE, and
 * the date tests work in day counts with the fraction as the time of day.
 */
#include "automation/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "automation/error.h"
#include "tests/support/helpers.h"

namespace glimra::automation {
namespace {

using glimra::testing::ErrorOf;

// Double and Date go through std::to_string, which prints six decimals, so the trace shows the raw
// day count rather than the formatted date.
std::string Describe(const Variant& v) {
  std::string text = VarTypeName(v.type());
  switch (v.type()) {
    case VarType::Empty:
    case VarType::Null:
    case VarType::Missing:
      return text;
    case VarType::Double:
    case VarType::Date:
      return text + " " + std::to_string(v.double_value());
    default:
      return text + " \"" + v.ToString() + "\"";
  }
}

// Used where conversion and formatting must treat NaN and infinity on their own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A conversion result: the value, or the error number when `error` is set.
template <typename T>
struct Case {
  Variant input;
  T want;
  // Zero means the row expects want; rows that expect an error still fill want with a placeholder.
  int error = 0;
};

template <typename T, typename Convert>
void CheckCases(const std::vector<Case<T>>& cases, Convert convert) {
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.input));
    if (c.error != 0) {
      EXPECT_EQ(ErrorOf([&] { convert(c.input); }), c.error);
    } else {
      EXPECT_EQ(convert(c.input), c.want);
    }
  }
}

TEST(ErrorTest, DescriptionsAreTheRunTimeTexts) {
  // Known numbers get their fixed text; any other number, 0 and negatives included, falls back to
  // the application-defined text, and the one-argument AutomationError takes description() and
  // what() from the same table.
  const std::vector<std::pair<int, std::string>> cases = {
      {5, "Invalid procedure call or argument"},
      {6, "Overflow"},
      {13, "Type mismatch"},
      {53, "File not found"},
      {91, "Object variable or With block variable not set"},
      {94, "Invalid use of Null"},
      {429, "ActiveX component can't create object"},
      {438, "Object doesn't support this property or method"},
      {440, "Automation error"},
      {450, "Wrong number of arguments or invalid property assignment"},
      {0, "Application-defined or object-defined error"},
      {1234, "Application-defined or object-defined error"},
      {-2147221504, "Application-defined or object-defined error"},
  };
  for (const auto& [number, text] : cases) {
    SCOPED_TRACE(number);
    EXPECT_EQ(ErrorDescription(number), text);
    const AutomationError error(number);
    EXPECT_EQ(error.number(), number);
    EXPECT_EQ(error.description(), text);
    EXPECT_STREQ(error.what(), text.c_str());
  }
}

TEST(ErrorTest, OwnDescriptionReplacesTheStandardOne) {
  // A given description replaces the standard text in both description() and what(), while the
  // number stays 53.
  const AutomationError error(err::kFileNotFound, "No such report: a.txt");
  EXPECT_EQ(error.number(), 53);
  EXPECT_EQ(error.description(), "No such report: a.txt");
  EXPECT_STREQ(error.what(), "No such report: a.txt");
}

TEST(RoundHalfEvenTest, ExactHalvesGoToTheEvenNeighbour) {
  // Exact halves go to the even neighbour in both directions; all other values round to the
  // nearest integer.
  const std::vector<std::pair<double, double>> cases = {
      {0.5, 0.0},   {1.5, 2.0},    {2.5, 2.0},   {3.5, 4.0},  {-0.5, 0.0},
      {-1.5, -2.0}, {-2.5, -2.0},  {2.4, 2.0},   {2.6, 3.0},  {-2.6, -3.0},
      {7.0, 7.0},   {-36.75, -37.0},
      // Where floor(x + 0.5) goes wrong.
      {0.49999999999999994, 0.0}, {4503599627370497.0, 4503599627370497.0},
      {1e300, 1e300},
  };
  // In double arithmetic 0.49999999999999994 + 0.5 rounds to 1.0, and 4503599627370497 + 0.5
  // rounds to 4503599627370498, so a floor-based rounding would return 1 and the wrong integer for
  // these rows.
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(RoundHalfEven(in), want);
  }
}

TEST(VariantTest, CIntRoundsThenChecksTheRange) {
  // ToInt16 rounds half to even first and then checks -32768 to 32767, so 32767.5 becomes 32768
  // and overflows while -32768.5 becomes -32768 and fits; NaN overflows, and text is parsed as a
  // number, so TRUE is a mismatch.
  CheckCases<std::int16_t>(
      {
          {0.5, 0},
          {1.5, 2},
          {2.5, 2},
          {36.5, 36},
          {-36.5, -36},
          {-36.75, -37},
          {32767.49, 32767},
          {32767.5, 0, err::kOverflow},
          {-32768.5, -32768},
          {-32768.51, 0, err::kOverflow},
          {std::int32_t{40000}, 0, err::kOverflow},
          {std::int32_t{-32768}, -32768},
          {kNaN, 0, err::kOverflow},
          {true, -1},
          {false, 0},
          {Variant(), 0},
          {Variant::Null(), 0, err::kInvalidUseOfNull},
          {Variant::Missing(), 0, err::kTypeMismatch},
          {Variant::FromDate(1.5), 2},
          {"", 0, err::kTypeMismatch},
          {"abc", 0, err::kTypeMismatch},
          {"TRUE", 0, err::kTypeMismatch},
          {" 12 ", 12},
          {"2.5", 2},
          {"-3.5", -4},
          {"32768", 0, err::kOverflow},
          {"&H75FF", 30207},
          {"&HFFFF", -1},
          {"&H10000", 0, err::kOverflow},
      },
      [](const Variant& v) { return v.ToInt16(); });
}

TEST(VariantTest, CLngLimitsAndHexWidths) {
  // Hex and octal text up to 0xFFFF is read as a 16-bit pattern and sign-extended, larger values
  // up to 0xFFFFFFFF as 32 bits: &H8000 is -32768 but &H10000 is 65536, and leading zeros do not
  // widen &h0000ffff.
  CheckCases<std::int32_t>(
      {
          {2147483647.0, 2147483647},
          {2147483647.5, 0, err::kOverflow},
          {-2147483648.5, std::numeric_limits<std::int32_t>::min()},
          {-2147483648.51, 0, err::kOverflow},
          {1e10, 0, err::kOverflow},
          {std::int16_t{-5}, -5},
          {true, -1},
          {Variant(), 0},
          {Variant::Null(), 0, err::kInvalidUseOfNull},
          {"200000", 200000},
          {"&HFFFF", -1},  // up to four hex digits is a 16-bit value
          {"&h0000ffff", -1},
          {"&H8000", -32768},
          {"&H10000", 65536},
          {"&HFFFFFFFF", -1},
          {"&H7FFFFFFF", 2147483647},
          {"&H100000000", 0, err::kOverflow},
          {"&O177777", -1},
          {"&O200000", 65536},
          {"&O17", 15},
      },
      [](const Variant& v) { return v.ToInt32(); });
}

TEST(VariantTest, CDbl) {
  // Text may carry thousands separators and parentheses for a negative; a value beyond double
  // range raises overflow instead of becoming infinity.
  CheckCases<double>(
      {
          {true, -1.0},
          {false, 0.0},
          {Variant(), 0.0},
          {std::int32_t{-7}, -7.0},
          {Variant::FromDate(2.25), 2.25},
          {"1,000.5", 1000.5},
          {"(2.5)", -2.5},
          {Variant::Null(), 0.0, err::kInvalidUseOfNull},
          {Variant::Missing(), 0.0, err::kTypeMismatch},
          {"x", 0.0, err::kTypeMismatch},
          {"1e400", 0.0, err::kOverflow},
      },
      [](const Variant& v) { return v.ToDouble(); });
}

TEST(ParseNumberTest, AcceptsTheClassicDecorations) {
  // A sign may lead, trail or be written as parentheses, with blanks around it; commas group
  // digits only before the point; an underflowing exponent gives 0 rather than an error.
  const std::vector<std::pair<std::string, double>> cases = {
      {"44", 44.0},
      {"+123", 123.0},
      {" \t12 \t", 12.0},
      {"-1.5", -1.5},
      {"- 1.5", -1.5},
      {"5-", -5.0},
      {"5+", 5.0},
      {"(5)", -5.0},
      {"( 5 )", -5.0},
      {"1,000", 1000.0},
      {"1,234,567.25", 1234567.25},
      {".5", 0.5},
      {"5.", 5.0},
      {"007", 7.0},
      {"1e3", 1000.0},
      {"1E-2", 0.01},
      {"-2.5e+2", -250.0},
      {"0.1", 0.1},
      {"123456789012345678", 123456789012345678.0},
      {"1e-400", 0.0},
      {"&H10", 16.0},
      {"&hff", 255.0},
      {"&O10", 8.0},
      {" &H10 ", 16.0},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseNumber(text), want);
  }
}

TEST(ParseNumberTest, RejectsWhatIsNoNumber) {
  // Only one sign form at a time, so -(5), (-5) and -5- fail; hex and octal take no sign; only
  // magnitudes beyond double range, or hex wider than 32 bits, raise overflow rather than a
  // mismatch.
  const std::vector<std::pair<std::string, int>> cases = {
      {"", err::kTypeMismatch},       {"   ", err::kTypeMismatch},
      {"abc", err::kTypeMismatch},    {"12abc", err::kTypeMismatch},
      {"1.2.3", err::kTypeMismatch},  {"1 2", err::kTypeMismatch},
      {"+", err::kTypeMismatch},      {".", err::kTypeMismatch},
      {",1", err::kTypeMismatch},     {"1,", err::kTypeMismatch},
      {"1,,0", err::kTypeMismatch},   {"1.5,0", err::kTypeMismatch},
      {"-(5)", err::kTypeMismatch},   {"(-5)", err::kTypeMismatch},
      {"(5", err::kTypeMismatch},     {"5)", err::kTypeMismatch},
      {"-5-", err::kTypeMismatch},    {"+-5", err::kTypeMismatch},
      {"1e", err::kTypeMismatch},     {"e5", err::kTypeMismatch},
      {"1e+", err::kTypeMismatch},    {"0x10", err::kTypeMismatch},
      {"&H", err::kTypeMismatch},     {"&HG", err::kTypeMismatch},
      {"&O8", err::kTypeMismatch},    {"&X10", err::kTypeMismatch},
      {"-&H10", err::kTypeMismatch},  {"inf", err::kTypeMismatch},
      {"nan", err::kTypeMismatch},    {"True", err::kTypeMismatch},
      {"1e400", err::kOverflow},      {"-1e400", err::kOverflow},
      {"&H1FFFFFFFF", err::kOverflow},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ErrorOf([&] { ParseNumber(text); }), want);
  }
}

TEST(FormatDoubleTest, FifteenDigitsShortestForm) {
  // Fifteen significant digits with trailing zeros dropped; exponent form from 1E+15 upward and
  // below 0.0001, with at least two exponent digits; 0.1 + 0.2 prints 0.3 because the sixteenth
  // digit is cut, and negative zero prints 0.
  const std::vector<std::pair<double, std::string>> cases = {
      {123456789012345.0, "123456789012345"},
      {1e15, "1E+15"},
      {1234567890123456.0, "1.23456789012346E+15"},
      {0.0001, "0.0001"},
      {0.00001, "1E-05"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {0.1 + 0.2, "0.3"},
      {1.5e300, "1.5E+300"},
      {-2.5e-7, "-2.5E-07"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {100.0, "100"},
      {0.0, "0"},
      {-0.0, "0"},
      {kNaN, "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
  };
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(FormatDouble(value), want);
  }
}

TEST(VariantTest, CStr) {
  // Booleans print as True and False, doubles through FormatDouble and dates through FormatDate;
  // Null and Missing cannot become text.
  CheckCases<std::string>(
      {
          {Variant(), ""},
          {true, "True"},
          {false, "False"},
          {std::int16_t{-5}, "-5"},
          {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
          {0.1 + 0.2, "0.3"},
          {Variant::FromDate(45293.5), "2024-01-02 12:00:00"},
          {"as is ", "as is "},
          {Variant::Null(), "", err::kInvalidUseOfNull},
          {Variant::Missing(), "", err::kTypeMismatch},
      },
      [](const Variant& v) { return v.ToString(); });
}

TEST(VariantTest, CBool) {
  // Numbers are true when non-zero; text is tried as True or False in any case and then as a
  // number, so the text 0.1 is true; other text, empty included, is a mismatch.
  CheckCases<bool>(
      {
          {Variant(), false},
          {std::int16_t{0}, false},
          {std::int32_t{-1}, true},
          {0.1, true},
          {0.0, false},
          {"True", true},
          {"tRUE", true},
          {"FALSE", false},
          {"0", false},
          {"0.1", true},
          {"-1", true},
          {"", false, err::kTypeMismatch},
          {"yes", false, err::kTypeMismatch},
          {Variant::Null(), false, err::kInvalidUseOfNull},
          {Variant::Missing(), false, err::kTypeMismatch},
      },
      [](const Variant& v) { return v.ToBool(); });
}

TEST(FormatDateTest, DaysSinceTheZeroDate) {
  // The integer part counts days from day 0 and the fraction is the time of day; day 0 prints the
  // time alone, and for negative values the fraction counts forward, so -1.5 is day -1 at noon;
  // times round to the nearest second and may carry into the next day.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "00:00:00"},
      {0.5, "12:00:00"},
      {1.0, "1899-12-31"},
      {-1.0, "1899-12-29"},
      {-1.5, "1899-12-29 12:00:00"},  // the time counts forward before the zero date too
      {2.75, "1900-01-01 18:00:00"},
      {60.0, "1900-02-28"},
      {61.0, "1900-03-01"},
      {36585.0, "2000-02-29"},
      {100000.0, "2173-10-14"},
      {45293.0 + (3 * 3600 + 4 * 60 + 5) / 86400.0, "2024-01-02 03:04:05"},
      {1.0 + 1.4 / 86400.0, "1899-12-31 00:00:01"},
      {1.99999999, "1900-01-01"},  // rounds up into the next day
      {-657434.0, "0100-01-01"},
      {2958465.0, "9999-12-31"},
  };
  for (const auto& [days, want] : cases) {
    SCOPED_TRACE(days);
    EXPECT_EQ(FormatDate(days), want);
  }
  // One day past the last supported day, and NaN, raise overflow.
  EXPECT_EQ(ErrorOf([] { FormatDate(2958466.0); }), err::kOverflow);
  EXPECT_EQ(ErrorOf([] { FormatDate(kNaN); }), err::kOverflow);
}

TEST(VariantTest, CDate) {
  // Numbers pass through as day counts, true being -1; text may be a date, a date and time with
  // any run of spaces between, a time alone, or a plain number; a T separator, an offset, an
  // invalid day, hour 24 or minute 60 is a mismatch.
  CheckCases<double>(
      {
          {std::int32_t{100000}, 100000.0},
          {2.5, 2.5},
          {true, -1.0},
          {Variant(), 0.0},
          {"1", 1.0},
          {"2024-02-29", 45351.0},
          {" 2024-1-2 ", 45293.0},
          {"2024-01-02 12:00:00", 45293.5},
          {"2024-01-02  06:00", 45293.25},
          {"12:00:00", 0.5},
          {"1899-12-29 12:00:00", -1.5},
          {"0100-01-01", -657434.0},
          {"2023-02-29", 0.0, err::kTypeMismatch},
          {"2024-13-01", 0.0, err::kTypeMismatch},
          {"2024-01-02T12:00:00", 0.0, err::kTypeMismatch},
          {"2024-01-02 12:00:00+01:00", 0.0, err::kTypeMismatch},
          {"24:00:00", 0.0, err::kTypeMismatch},
          {"12:60:00", 0.0, err::kTypeMismatch},
          {"", 0.0, err::kTypeMismatch},
          {"x", 0.0, err::kTypeMismatch},
          {1e10, 0.0, err::kOverflow},
          {Variant::Null(), 0.0, err::kInvalidUseOfNull},
          {Variant::Missing(), 0.0, err::kTypeMismatch},
      },
      [](const Variant& v) { return v.ToDate(); });
}

TEST(VariantTest, DateTextRoundTrips) {
  for (const char* text : {"2024-01-02 03:04:05", "1899-12-29 12:00:00", "1900-02-28",
                           "23:59:59", "9999-12-31 23:59:59"}) {
    SCOPED_TRACE(text);
    // Parsing then formatting gives back the same text, to the second.
    EXPECT_EQ(FormatDate(Variant(text).ToDate()), text);
  }
}

TEST(VariantTest, ConvertToGivesTheTargetType) {
  struct ConvertCase {
    Variant input;
    VarType target;
    Variant want;
    int error = 0;
  };
  // Empty, Null and Missing targets accept only a value already of that type; typed targets follow
  // the same rules as the To methods.
  const std::vector<ConvertCase> cases = {
      {"12", VarType::Int16, std::int16_t{12}},
      {2.5, VarType::Int32, std::int32_t{2}},
      {std::int16_t{3}, VarType::Double, 3.0},
      {true, VarType::String, "True"},
      {"0", VarType::Bool, false},
      {1.5, VarType::Date, Variant::FromDate(1.5)},
      {"2024-01-02", VarType::Date, Variant::FromDate(45293.0)},
      {Variant::FromDate(1.0), VarType::String, "1899-12-31"},
      {Variant(), VarType::Int16, std::int16_t{0}},
      {Variant(), VarType::String, ""},
      {Variant(), VarType::Empty, Variant()},
      {Variant::Null(), VarType::Null, Variant::Null()},
      {Variant::Missing(), VarType::Missing, Variant::Missing()},
      {std::int32_t{0}, VarType::Empty, {}, err::kTypeMismatch},
      {Variant(), VarType::Null, {}, err::kTypeMismatch},
      {Variant::Null(), VarType::Missing, {}, err::kTypeMismatch},
      {Variant::Null(), VarType::String, {}, err::kInvalidUseOfNull},
      {Variant::Missing(), VarType::Int32, {}, err::kTypeMismatch},
      {"abc", VarType::Double, {}, err::kTypeMismatch},
      {std::int32_t{70000}, VarType::Int16, {}, err::kOverflow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.input) + " to " + VarTypeName(c.target));
    if (c.error != 0) {
      EXPECT_EQ(ErrorOf([&] { c.input.ConvertTo(c.target); }), c.error);
    } else {
      const Variant got = c.input.ConvertTo(c.target);
      // Checked separately from the comparison below for a clearer failure when only the type is
      // off.
      EXPECT_EQ(got.type(), c.target);
      EXPECT_TRUE(got == c.want) << Describe(got);
    }
  }
}

TEST(VariantTest, EqualityNeedsTheSameTypeAndValue) {
  // Equality needs the same type, so Int16 1 and Int32 1 differ, as do Double and Date with one
  // number; text compares with case, while NaN equals NaN and 0.0 equals -0.0.
  EXPECT_TRUE(Variant(std::int16_t{1}) == Variant(std::int16_t{1}));
  EXPECT_FALSE(Variant(std::int16_t{1}) == Variant(std::int32_t{1}));
  EXPECT_FALSE(Variant(1.0) == Variant::FromDate(1.0));
  EXPECT_FALSE(Variant(1.0) == Variant(1.5));
  EXPECT_TRUE(Variant(kNaN) == Variant(kNaN));
  EXPECT_TRUE(Variant(0.0) == Variant(-0.0));
  EXPECT_FALSE(Variant("a") == Variant("A"));
  EXPECT_FALSE(Variant() == Variant::Null());
  EXPECT_FALSE(Variant() == Variant(""));
  EXPECT_FALSE(Variant(false) == Variant(std::int16_t{0}));
  EXPECT_TRUE(Variant::Missing() == Variant::Missing());
}

}  // namespace
}  // namespace glimra::automation
