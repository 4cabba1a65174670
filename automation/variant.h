// Variant: the value type of the automation interface, with the classic
// conversion rules scripts rely on (banker's rounding, Overflow 6, Type
// mismatch 13, Invalid use of Null 94, True = -1, shortest text of doubles).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "automation/date.h"
#include "automation/export.h"

namespace glimra::automation {

enum class VarType : std::uint8_t {
  Empty,    // never assigned: 0 in numeric, "" in text context
  Null,     // no valid data: most conversions raise 94
  Missing,  // an omitted optional argument
  Bool,
  Int16,
  Int32,
  Double,
  Date,  // days since 1899-12-30, fraction = time of day
  String,
};

const char* VarTypeName(VarType type);

class GLIMRA_API Variant {
 public:
  Variant() = default;  // Empty
  Variant(bool value) : type_(VarType::Bool), bool_(value) {}  // NOLINT(runtime/explicit)
  Variant(std::int16_t value) : type_(VarType::Int16), i16_(value) {}  // NOLINT
  Variant(std::int32_t value) : type_(VarType::Int32), i32_(value) {}  // NOLINT
  Variant(double value) : type_(VarType::Double), dbl_(value) {}  // NOLINT
  Variant(std::string value) : type_(VarType::String), str_(std::move(value)) {}  // NOLINT
  Variant(std::string_view value) : type_(VarType::String), str_(value) {}  // NOLINT
  Variant(const char* value) : type_(VarType::String), str_(value) {}  // NOLINT

  static Variant Null();
  static Variant Missing();
  static Variant FromDate(double days);

  VarType type() const noexcept { return type_; }
  bool IsEmpty() const noexcept { return type_ == VarType::Empty; }
  bool IsNull() const noexcept { return type_ == VarType::Null; }
  bool IsMissing() const noexcept { return type_ == VarType::Missing; }

  // Raw access without conversion; only valid for the matching type.
  bool bool_value() const noexcept { return bool_; }
  std::int16_t int16_value() const noexcept { return i16_; }
  std::int32_t int32_value() const noexcept { return i32_; }
  double double_value() const noexcept { return dbl_; }  // Double and Date
  const std::string& string_value() const noexcept { return str_; }

  // Classic conversions (CStr, CInt, CLng, CDbl, CBool, CDate). They raise
  // AutomationError: 94 for Null, 13 for text that is no number (or Missing),
  // 6 when the value does not fit.
  std::string ToString() const;
  std::int16_t ToInt16() const;
  std::int32_t ToInt32() const;
  double ToDouble() const;
  bool ToBool() const;
  double ToDate() const;

  // The same value converted to `type` (Empty, Null and Missing convert only to themselves).
  Variant ConvertTo(VarType type) const;

  // Same type and same value; for tests and the dispatch layer.
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  VarType type_ = VarType::Empty;
  union {
    bool bool_;
    std::int16_t i16_;
    std::int32_t i32_;
    double dbl_ = 0.0;
  };
  std::string str_;
};

// Text of a double as CStr writes it: at most 15 significant digits, shortest
// form, E+NN / E-NN for exponents >= 15 or <= -5.
std::string FormatDouble(double value);

// Number parsing of the classic conversions: blanks around, sign, decimal point,
// exponent, "&H"/"&O" prefixes, parentheses for a negative. Raises 13 when no number.
double ParseNumber(std::string_view text);

// Half-to-even rounding as the integer conversions do it.
double RoundHalfEven(double value);

}  // namespace glimra::automation
