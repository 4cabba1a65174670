/*
 * Implements the member tables and late-bound calls declared in dispatch.h, plus the member
 * listings and name suggestions that go with them. ClassInfo keeps members in the order they were
 * added, and Find scans that list for the first reachable match. Invoke runs a call in four steps:
 * it finds the member, builds an argument array of exactly one entry per declared parameter, calls
 * the member's invoke function, and copies by-ref entries back into the caller's array. The
 * suggestion helpers compute a case-insensitive edit distance to every member name and keep the
 * closest few for the message of an unknown member.
 */
#include "automation/dispatch.h"

#include <algorithm>
#include <utility>

#include "text/ascii.h"
namespace glimra::automation {
namespace {

using text::AsciiLower;
using text::EqualsNoCase;

// What an omitted optional without a declared default receives.
Variant OmittedValue(const ParamInfo& param) {
  // A declared default is coerced to the parameter type on every omitted call, so a default that
  // cannot convert raises its conversion error at call time, not when the member is added.
  if (!param.default_value.IsMissing()) return Coerce(param.default_value, param.type);
  // With no default, each typed parameter gets its zero value: empty text, 0, False or a Date of
  // 0.0 days. Variant and None fall through to Missing.
  switch (param.type) {
    case ValueType::String:
      return Variant(std::string());
    case ValueType::Int16:
      return Variant(std::int16_t{0});
    case ValueType::Int32:
      return Variant(std::int32_t{0});
    case ValueType::Bool:
      return Variant(false);
    case ValueType::Double:
      return Variant(0.0);
    case ValueType::Date:
      return Variant::FromDate(0.0);
    case ValueType::Variant:
    case ValueType::None:
      break;
  }
  return Variant::Missing();
}

}  // namespace

const char* ValueTypeName(ValueType type) {
  switch (type) {
    case ValueType::None:
      return "None";
    case ValueType::String:
      return "String";
    case ValueType::Int16:
      return "Int16";
    case ValueType::Int32:
      return "Int32";
    case ValueType::Bool:
      return "Bool";
    case ValueType::Double:
      return "Double";
    case ValueType::Date:
      return "Date";
    case ValueType::Variant:
      return "Variant";
  }
  return "?";
}

ClassInfo::ClassInfo(std::string name, std::string prog_id)
    : name_(std::move(name)), prog_id_(std::move(prog_id)) {}

void ClassInfo::Add(MemberInfo member) { members_.push_back(std::move(member)); }

void ClassInfo::AddConstant(std::string enumeration, std::string name, std::int32_t value) {
  MemberInfo m;
  m.name = std::move(name);
  m.kind = MemberKind::Constant;
  m.result = ValueType::Int32;
  m.enumeration = std::move(enumeration);
  m.constant = value;
  // Constants have no parameters, so they always receive an empty span. The lambda ignores both
  // the object and the span and returns the captured value as an Int32.
  m.invoke = [value](Dispatchable&, std::span<Variant>) { return Variant(value); };
  members_.push_back(std::move(m));
}

// The scan is linear and the first match in table order wins. A later member whose name differs
// only in case, with the same reachability, is never found. Put reaches only PropertyPut entries,
// while MethodOrGet reaches methods, getters and constants. A put on a property with only a getter
// therefore yields nullptr.
const MemberInfo* ClassInfo::Find(std::string_view name, CallKind kind) const {
  for (const MemberInfo& m : members_) {
    bool reachable = kind == CallKind::Put ? m.kind == MemberKind::PropertyPut
                                           : m.kind != MemberKind::PropertyPut;
    if (reachable && EqualsNoCase(m.name, name)) return &m;
  }
  return nullptr;
}

Variant Coerce(const Variant& value, ValueType type) {
  switch (type) {
    case ValueType::String:
      return value.ConvertTo(VarType::String);
    case ValueType::Int16:
      return value.ConvertTo(VarType::Int16);
    case ValueType::Int32:
      return value.ConvertTo(VarType::Int32);
    case ValueType::Bool:
      return value.ConvertTo(VarType::Bool);
    case ValueType::Double:
      return value.ConvertTo(VarType::Double);
    case ValueType::Date:
      return value.ConvertTo(VarType::Date);
    case ValueType::Variant:
    case ValueType::None:
      break;
  }
  return value;
}

Variant Invoke(Dispatchable& object, std::string_view name, CallKind kind,
               std::vector<Variant>& args) {
  try {
    const MemberInfo* member = object.class_info().Find(name, kind);
    if (member == nullptr) {
      // A put on a read-only member, or a call of a name nobody knows.
      throw AutomationError(err::kNoSuchMember);
    }
    const std::vector<ParamInfo>& params = member->params;
    // Surplus arguments are rejected before any conversion runs, so no conversion error can hide a
    // count error.
    if (args.size() > params.size()) throw AutomationError(err::kWrongArgumentCount);

    // Sized to the parameter list, not to the arguments, which keeps the contract that invoke sees
    // exactly params.size() values.
    std::vector<Variant> actual(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      const ParamInfo& p = params[i];
      // Only a required parameter past the end of the supplied arguments is a count error; a
      // trailing optional is filled instead.
      if (i >= args.size() && !p.optional) throw AutomationError(err::kWrongArgumentCount);
      // Example: parameters (n: Int32, s: String optional, no default) with args [5] give actual =
      // [Int32 5, ""]. Passing [5, Missing] gives the same result.
      if (i >= args.size() || (args[i].IsMissing() && p.optional)) {
        actual[i] = OmittedValue(p);
      } else if (args[i].IsMissing() && p.type == ValueType::Variant) {
        // A Variant parameter receives a missing value as it is; the member decides.
        actual[i] = args[i];
      } else if (args[i].IsMissing()) {
        // A Missing passed explicitly to a required, typed parameter is 449, not 450: the count
        // was right but the value is absent.
        throw AutomationError(err::kArgumentNotOptional);
      } else {
        // Coerce may raise 13 or 6, and the member is then not called.
        actual[i] = Coerce(args[i], p.type);
      }
    }

    // The member may overwrite entries of actual through the span; those are the values the by-ref
    // copy-back takes.
    Variant result = member->invoke(object, actual);

    // This runs only after a successful call, so an exception leaves args untouched. It covers
    // only supplied positions, because a by-ref parameter past the end has no caller slot. The
    // copy-back writes the filled and coerced value, so a by-ref argument returns in its declared
    // type even if the member left it alone.
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (params[i].by_ref) args[i] = std::move(actual[i]);
    }
    return result;
  } catch (...) {
    // Turns anything thrown above into an AutomationError, except Interrupted, which passes as it
    // is.
    RethrowAsAutomationError();
  }
}

// Kind labels are padded to seven characters so the names line up in a listing.
std::string DescribeMember(const MemberInfo& m) {
  std::string out;
  switch (m.kind) {
    case MemberKind::Method:
      out = "method ";
      break;
    case MemberKind::PropertyGet:
      out = "get    ";
      break;
    case MemberKind::PropertyPut:
      out = "put    ";
      break;
    case MemberKind::Constant:
      // Constants return early and never show parameters or a result type.
      return "const  " + m.enumeration + "." + m.name + " = " + std::to_string(m.constant);
  }
  out += m.name;
  // Getters are listed without a parameter list, even when they declare parameters.
  if (m.kind != MemberKind::PropertyGet) {
    out += "(";
    for (std::size_t i = 0; i < m.params.size(); ++i) {
      const ParamInfo& p = m.params[i];
      if (i) out += ", ";
      out += p.name + ": " + ValueTypeName(p.type) + (p.by_ref ? " ref" : " val");
      if (p.optional) {
        out += ", optional";
        if (!p.default_value.IsMissing()) {
          out += " = ";
          // Text defaults are quoted so an empty default shows as "" and stays visible.
          out += p.default_value.type() == VarType::String
                     ? "\"" + p.default_value.string_value() + "\""
                     : p.default_value.ToString();
        }
      }
    }
    out += ")";
  }
  if (m.result != ValueType::None) out += std::string(" -> ") + ValueTypeName(m.result);
  return out;
}

std::vector<std::string> NearestNames(const std::vector<std::string>& names, std::string_view name) {
  auto distance = [](std::string_view a, std::string_view b) {
    // Levenshtein distance kept in a single row; row[j] holds the cost for b's first j characters
    // against a's first i characters.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      // diagonal carries the previous row's value at j-1, which the substitution step needs after
      // row[j-1] has been overwritten.
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= b.size(); ++j) {
        std::size_t up = row[j];
        bool same = AsciiLower(a[i - 1]) == AsciiLower(b[j - 1]);
        // The three options are deletion, insertion and substitution; characters equal after ASCII
        // lowering cost nothing.
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
        diagonal = up;
      }
    }
    return row[b.size()];
  };
  // Example: a 6-letter name allows distance 2, and a 12-letter name allows 4. So "ReadIn" still
  // matches "ReadIni" (distance 1).
  const std::size_t limit = std::max<std::size_t>(2, name.size() / 3);
  std::vector<std::pair<std::size_t, std::string>> found;
  for (const std::string& n : names) {
    std::size_t d = distance(name, n);
    if (d <= limit) found.emplace_back(d, n);
  }
  // A stable sort keeps the table order among names at equal distance.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> nearest;
  for (const auto& [d, n] : found) {
    if (nearest.size() == 3) break;
    nearest.push_back(n);
  }
  return nearest;
}

std::vector<std::string> NearestMembers(const ClassInfo& info, std::string_view name) {
  std::vector<std::string> names;
  for (const MemberInfo& m : info.members()) {
    // A put without a matching getter is therefore never suggested.
    if (m.kind == MemberKind::PropertyPut) continue;  // its getter is listed
    names.push_back(m.name);
  }
  return NearestNames(names, name);
}

std::string WithNearestMembers(const ClassInfo& info, std::string_view name, std::string description) {
  std::vector<std::string> near = NearestMembers(info, name);
  for (std::size_t i = 0; i < near.size(); ++i) {
    // Separators build e.g. " (did you mean A, B or C?)"; with two names it reads "A or B", with
    // one just "A?)".
    description += i == 0 ? " (did you mean " : i + 1 == near.size() ? " or " : ", ";
    description += near[i];
  }
  if (!near.empty()) description += "?)";
  return description;
}

}  // namespace glimra::automation
