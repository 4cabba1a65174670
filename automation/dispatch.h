// Member tables and late-bound calls by name.
//
// A class describes its members once, in a ClassInfo: name, kind, parameters
// (type, by-ref or by-val, optional with default) and result type. Dispatch
// finds a member without regard to case, checks the argument count, fills
// omitted optionals, coerces each argument to its declared type, calls, and
// writes by-ref arguments back into the caller's array. Every failure leaves
// as an AutomationError; nothing else escapes Invoke(), but the Interrupted of
// a host that set an interruption check (automation/interruption.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/error.h"
#include "automation/variant.h"

namespace glimra::automation {

// Declared type of a parameter or result. None: a member without result.
enum class ValueType : std::uint8_t { None, String, Int16, Int32, Bool, Double, Date, Variant };

const char* ValueTypeName(ValueType type);

enum class MemberKind : std::uint8_t { Method, PropertyGet, PropertyPut, Constant };

// How a caller reaches a member: a call or property read, or a property write.
enum class CallKind : std::uint8_t { MethodOrGet, Put };

struct ParamInfo {
  std::string name;
  ValueType type = ValueType::Variant;
  bool by_ref = false;
  bool optional = false;
  // Value of an omitted optional; Missing means "no default given" (then the
  // parameter receives empty text, 0 or a Missing variant by its type).
  Variant default_value = Variant::Missing();
};

class Dispatchable;

struct MemberInfo {
  std::string name;
  MemberKind kind = MemberKind::Method;
  std::vector<ParamInfo> params;
  ValueType result = ValueType::None;
  // Receives exactly params.size() arguments, already filled and coerced;
  // by-ref values written back into the span.
  std::function<Variant(Dispatchable&, std::span<Variant>)> invoke;
  // For constants: the enumeration they belong to and their value.
  std::string enumeration;
  std::int32_t constant = 0;
};

class GLIMRA_API ClassInfo {
 public:
  ClassInfo(std::string name, std::string prog_id);

  const std::string& name() const { return name_; }
  const std::string& prog_id() const { return prog_id_; }
  const std::vector<MemberInfo>& members() const { return members_; }

  // Adds a member at the end of the table (table order is slot order).
  void Add(MemberInfo member);
  void AddConstant(std::string enumeration, std::string name, std::int32_t value);

  // Member reached by `name` and `kind` (case-insensitive); nullptr when absent.
  const MemberInfo* Find(std::string_view name, CallKind kind) const;

 private:
  std::string name_;
  std::string prog_id_;
  std::vector<MemberInfo> members_;
};

// Base of every object reachable by late binding.
class GLIMRA_API Dispatchable {
 public:
  virtual ~Dispatchable() = default;
  virtual const ClassInfo& class_info() const = 0;
};

// Calls `name` on `object` with positional `args` (trailing omitted optionals
// may simply be left out, or passed as Missing). By-ref parameters are written
// back into `args`. Raises 438 for an unknown member, 450 for a wrong count,
// and whatever the conversions or the member raise. Foreign exceptions become
// error 440 so that nothing but AutomationError crosses this edge.
Variant Invoke(Dispatchable& object, std::string_view name, CallKind kind,
               std::vector<Variant>& args);

// Coerces `value` to a declared type (Variant: unchanged).
Variant Coerce(const Variant& value, ValueType type);

// One-line description of a member for listings, e.g.
// "method ReadIni(sSection: Variant ref, sKeyName: Variant ref, sIniPath: Variant ref) -> String".
std::string DescribeMember(const MemberInfo& member);

// Of `names`, those closest to `name` (case-insensitive edit distance, at most
// a third of the name, at least 2), best first, at most three.
std::vector<std::string> NearestNames(const std::vector<std::string>& names, std::string_view name);

// The members whose names are closest to `name`, as NearestNames picks them.
// Every host names them when a member is unknown.
std::vector<std::string> NearestMembers(const ClassInfo& info, std::string_view name);

// `description` with the nearest members of `name` added:
// "Object doesn't support this property or method (did you mean ReadIni?)".
std::string WithNearestMembers(const ClassInfo& info, std::string_view name,
                               std::string description);

}  // namespace glimra::automation
