/*
 * Implements the Variant conversions with script-style rules. Every numeric conversion passes
 * through NumericValue, which reads text through TryParseNumber, a parser independent of the C
 * locale. TryParseNumber accepts one sign form, &H/&O literals, digit-group commas and an
 * exponent. Integer conversions round half to even and raise 6 when the result is out of range.
 * Null raises 94 and Missing raises 13 wherever a value is needed. FormatDouble and ParseNumber
 * are the shared text forms of doubles, and operator== compares tag and payload.
 */
#include "automation/variant.h"

#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "automation/date.h"
#include "automation/error.h"
#include "text/ascii.h"
#include "text/text.h"

namespace glimra::automation {

namespace {

[[noreturn]] void Raise(int number) { throw AutomationError(number); }

using text::AsciiLower;
using text::EqualsNoCase;
using text::IsDigit;

using text::TrimBlanks;


// "&H…" / "&O…": a value that fits 16 bits is a 16-bit signed number (so "&HFFFF"
// is -1), one that fits 32 bits a 32-bit signed number; wider is an overflow.
int ParseRadix(std::string_view text, double& out) {
  // Needs at least the '&', the radix letter and one digit; the caller has already checked the
  // '&'.
  if (text.size() < 3) return err::kTypeMismatch;
  unsigned radix = 0;
  const char kind = AsciiLower(text[1]);
  if (kind == 'h') {
    radix = 16;
  } else if (kind == 'o') {
    radix = 8;
  } else {
    return err::kTypeMismatch;
  }
  std::uint64_t value = 0;
  bool too_wide = false;
  for (char c : text.substr(2)) {
    // HexValue serves both radices; octal digits 8 and above are refused by the radix check below.
    const int value_of_c = text::HexValue(c);
    if (value_of_c < 0) return err::kTypeMismatch;
    const auto digit = static_cast<unsigned>(value_of_c);
    if (digit >= radix) return err::kTypeMismatch;
    // After overflow the loop keeps going only to validate, so a bad digit later still gives 13
    // rather than 6.
    if (!too_wide) {
      value = value * radix + digit;
      // Accumulation stops once past 32 bits, so the 64-bit value never wraps. Its largest
      // possible value is 0xFFFFFFFF*16+15.
      if (value > 0xFFFFFFFFu) too_wide = true;
    }
  }
  if (too_wide) return err::kOverflow;
  // Example: "&H8000" is 32768, which fits in 16 bits and becomes -32768. "&H10000" is 65536 and
  // stays a positive 32-bit value.
  if (value <= 0xFFFFu) {
    out = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
  } else {
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }
  return 0;
}

// Unsigned decimal: digits (commas allowed between digits of the whole part),
// optional point and fraction, optional exponent. Independent of the C locale.
int ParseUnsignedDecimal(std::string_view text, double& out) {
  std::string clean;
  clean.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  // whole_digits counts from the first nonzero digit, so "007" counts 1; it feeds the magnitude
  // estimate on out-of-range results.
  int whole_digits = 0;      // significant digits before the point
  int leading_zeros_after_point = 0;
  bool seen_nonzero = false;
  int mantissa_digits = 0;

  for (; i < n; ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      clean.push_back(c);
      ++mantissa_digits;
      if (c != '0') seen_nonzero = true;
      if (seen_nonzero) ++whole_digits;
    } else if (c == ',') {
      // A comma must sit between two digits of the whole part and is dropped from the cleaned
      // text. "1,000" reads 1000, while "1,,0", ",1" and "1," give 13. Group sizes are not
      // checked.
      if (i == 0 || !IsDigit(text[i - 1]) || i + 1 >= n || !IsDigit(text[i + 1])) {
        return err::kTypeMismatch;
      }
    } else {
      break;
    }
  }
  if (i < n && text[i] == '.') {
    clean.push_back('.');
    for (++i; i < n && IsDigit(text[i]); ++i) {
      clean.push_back(text[i]);
      ++mantissa_digits;
      if (!seen_nonzero) {
        if (text[i] == '0') {
          ++leading_zeros_after_point;
        } else {
          seen_nonzero = true;
        }
      }
    }
  }
  // At least one digit is needed, so ".5" and "5." parse but "." and an empty text do not.
  if (mantissa_digits == 0) return err::kTypeMismatch;

  long exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    clean.push_back('e');
    ++i;
    bool exp_negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      exp_negative = text[i] == '-';
      clean.push_back(text[i]);
      ++i;
    }
    const std::size_t exp_start = i;
    for (; i < n && IsDigit(text[i]); ++i) {
      clean.push_back(text[i]);
      // The tracked exponent stops growing near 100000 so the long cannot overflow, while every
      // digit is still copied for from_chars.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
    }
    // "1e" and "1e+" lack exponent digits and give 13.
    if (i == exp_start) return err::kTypeMismatch;
    if (exp_negative) exponent = -exponent;
  }
  if (i != n) return err::kTypeMismatch;

  double value = 0.0;
  const auto result = std::from_chars(clean.data(), clean.data() + clean.size(), value);
  // The magnitude is the decimal exponent of the leading digit. For "123e400" it is 2+400 = 402,
  // an overflow (6). For "0.001e-400" it is -3-400, which yields 0.
  if (result.ec == std::errc::result_out_of_range) {
    // Too large is an overflow; too small is as good as zero.
    const long magnitude =
        (whole_digits > 0 ? whole_digits - 1 : -leading_zeros_after_point - 1) + exponent;
    if (seen_nonzero && magnitude > 0) return err::kOverflow;
    value = 0.0;
  } else if (result.ec != std::errc() || result.ptr != clean.data() + clean.size()) {
    return err::kTypeMismatch;
  }
  // Any infinite result is reported as an overflow rather than stored.
  if (std::isinf(value)) return err::kOverflow;
  out = value;
  return 0;
}

// The number parser behind every conversion; 0 on success, else the error number.
int TryParseNumber(std::string_view text, double& out) {
  std::string_view s = TrimBlanks(text);
  if (s.empty()) return err::kTypeMismatch;
  // The radix form takes no sign: "-&H1" reaches the decimal parser without its '-' and fails
  // there with 13.
  if (s.front() == '&') return ParseRadix(s, out);

  // One way of writing the sign: leading, trailing, or parentheses for a negative.
  bool negative = false;
  // Example: "(12)" gives -12. "()" leaves empty text and gives 13, and a lone "(" fails the size
  // check.
  if (s.front() == '(') {
    if (s.size() < 2 || s.back() != ')') return err::kTypeMismatch;
    negative = true;
    s = TrimBlanks(s.substr(1, s.size() - 2));
  } else if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s = TrimBlanks(s.substr(1));
  } else if (s.back() == '+' || s.back() == '-') {
    negative = s.back() == '-';
    s = TrimBlanks(s.substr(0, s.size() - 1));
  }
  double magnitude = 0.0;
  if (const int error = ParseUnsignedDecimal(s, magnitude); error != 0) return error;
  // "-0" yields negative zero, which FormatDouble prints as "0".
  out = negative ? -magnitude : magnitude;
  return 0;
}

// Numeric value for CDbl and the integer conversions.
double NumericValue(const Variant& v) {
  // Empty reads as 0 and True as -1. Text goes through ParseNumber, which raises 13 or 6 on bad
  // input.
  switch (v.type()) {
    case VarType::Empty:
      return 0.0;
    case VarType::Null:
      Raise(err::kInvalidUseOfNull);
    case VarType::Missing:
      Raise(err::kTypeMismatch);
    case VarType::Bool:
      return v.bool_value() ? -1.0 : 0.0;
    case VarType::Int16:
      return v.int16_value();
    case VarType::Int32:
      return v.int32_value();
    case VarType::Double:
    case VarType::Date:
      return v.double_value();
    case VarType::String:
      return ParseNumber(v.string_value());
  }
  Raise(err::kTypeMismatch);
}

}  // namespace

const char* VarTypeName(VarType type) {
  // The names a script's TypeName gives; an omitted argument shows as "Error".
  switch (type) {
    case VarType::Empty:
      return "Empty";
    case VarType::Null:
      return "Null";
    case VarType::Missing:
      return "Error";
    case VarType::Bool:
      return "Boolean";
    case VarType::Int16:
      return "Integer";
    case VarType::Int32:
      return "Long";
    case VarType::Double:
      return "Double";
    case VarType::Date:
      return "Date";
    case VarType::String:
      return "String";
  }
  return "Unknown";
}

Variant Variant::Null() {
  Variant v;
  v.type_ = VarType::Null;
  return v;
}

Variant Variant::Missing() {
  Variant v;
  v.type_ = VarType::Missing;
  return v;
}

// Built as a Double and then retagged, so the day count sits in the same field that Double uses.
Variant Variant::FromDate(double days) {
  Variant v(days);
  v.type_ = VarType::Date;
  return v;
}

std::string Variant::ToString() const {
  switch (type_) {
    case VarType::Empty:
      return {};
    case VarType::Null:
      Raise(err::kInvalidUseOfNull);
    case VarType::Missing:
      Raise(err::kTypeMismatch);
    case VarType::Bool:
      return bool_ ? "True" : "False";
    case VarType::Int16:
      return std::to_string(i16_);
    case VarType::Int32:
      return std::to_string(i32_);
    case VarType::Double:
      // Doubles print through FormatDouble with 15 significant digits; Null raises 94 and Missing
      // raises 13, like the numeric conversions.
      return FormatDouble(dbl_);
    case VarType::Date:
      return FormatDate(dbl_);
    case VarType::String:
      return str_;
  }
  Raise(err::kTypeMismatch);
}

std::int16_t Variant::ToInt16() const {
  // Only an Int16 takes the fast path; every other type, Int32 included, is rounded through
  // NumericValue.
  if (type_ == VarType::Int16) return i16_;
  // Example: 2.5 gives 2 and 3.5 gives 4. -32768.5 rounds to the even -32768 and fits, but 32767.5
  // rounds to 32768 and raises 6.
  const double rounded = RoundHalfEven(NumericValue(*this));
  // Written so that NaN fails the check as well.
  if (!(rounded >= -32768.0 && rounded <= 32767.0)) Raise(err::kOverflow);
  return static_cast<std::int16_t>(rounded);
}

std::int32_t Variant::ToInt32() const {
  if (type_ == VarType::Int32) return i32_;
  const double rounded = RoundHalfEven(NumericValue(*this));
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) Raise(err::kOverflow);
  return static_cast<std::int32_t>(rounded);
}

double Variant::ToDouble() const { return NumericValue(*this); }

bool Variant::ToBool() const {
  switch (type_) {
    case VarType::Bool:
      return bool_;
    case VarType::String: {
      // "True" and "false" in any case are read as words; other text must parse as a number, so
      // "0" is False and "abc" raises 13.
      const std::string_view text = TrimBlanks(str_);
      if (EqualsNoCase(text, "true")) return true;
      if (EqualsNoCase(text, "false")) return false;
      return ParseNumber(text) != 0.0;
    }
    default:
      // Empty is False and any nonzero number is True; Null and Missing raise through
      // NumericValue.
      return NumericValue(*this) != 0.0;
  }
}

double Variant::ToDate() const {
  double days = 0.0;
  if (type_ == VarType::String) {
    // Text is first tried as a number. Only a type mismatch falls back to date parsing, so "1e999"
    // raises 6 and is never tried as a date.
    const int error = TryParseNumber(str_, days);
    if (error == err::kTypeMismatch) {
      if (!ParseDateText(str_, days)) Raise(err::kTypeMismatch);
    } else if (error != 0) {
      Raise(error);
    }
  } else {
    days = NumericValue(*this);
  }
  // Every source, number or text, must pass DateInRange, else 6.
  if (!DateInRange(days)) Raise(err::kOverflow);
  return days;
}

Variant Variant::ConvertTo(VarType type) const {
  switch (type) {
    case VarType::Empty:
    case VarType::Null:
    case VarType::Missing:
      // A conversion to Empty, Null or Missing succeeds only when the value already has that type,
      // and it returns a copy.
      if (type_ != type) Raise(err::kTypeMismatch);
      return *this;
    case VarType::Bool:
      return Variant(ToBool());
    case VarType::Int16:
      return Variant(ToInt16());
    case VarType::Int32:
      return Variant(ToInt32());
    case VarType::Double:
      return Variant(ToDouble());
    case VarType::Date:
      return FromDate(ToDate());
    case VarType::String:
      return Variant(ToString());
  }
  Raise(err::kTypeMismatch);
}

bool operator==(const Variant& a, const Variant& b) {
  // Types must match exactly: Int16 1 and Int32 1 are not equal.
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case VarType::Empty:
    case VarType::Null:
    case VarType::Missing:
      return true;
    case VarType::Bool:
      return a.bool_ == b.bool_;
    case VarType::Int16:
      return a.i16_ == b.i16_;
    case VarType::Int32:
      return a.i32_ == b.i32_;
    case VarType::Double:
    case VarType::Date:
      // == makes 0.0 equal -0.0, and the bit comparison makes two NaNs with the same bit pattern
      // equal.
      return a.dbl_ == b.dbl_ ||
             std::bit_cast<std::uint64_t>(a.dbl_) == std::bit_cast<std::uint64_t>(b.dbl_);
    case VarType::String:
      return a.str_ == b.str_;
  }
  return false;
}

std::string FormatDouble(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0.0) return "0";  // also -0
  // to_chars with precision is "%.15G" without the C locale's decimal point.
  char buffer[64];
  // Example: 0.1+0.2 prints "0.3", and 1e20 prints "1e+20", uppercased below to "1E+20".
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  std::string text(buffer, result.ptr);
  for (char& c : text) {
    if (c == 'e') c = 'E';
  }
  return text;
}

double ParseNumber(std::string_view text) {
  double value = 0.0;
  if (const int error = TryParseNumber(text, value); error != 0) Raise(error);
  return value;
}

double RoundHalfEven(double value) {
  // NaN and infinities come back unchanged, so the callers' range checks reject them.
  if (!std::isfinite(value)) return value;
  // floor(x + 0.5) would be wrong for 0.49999999999999994 and above 2^52; the
  // distance to the floor is exact for every double.
  const double below = std::floor(value);
  const double distance = value - below;
  if (distance < 0.5) return below;
  if (distance > 0.5) return below + 1.0;
  // An exact tie goes to the even neighbour: -2.5 has floor -3, and since -3 is odd the result is
  // -2.
  return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

}  // namespace glimra::automation
