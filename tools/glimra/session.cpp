#include "tools/glimra/session.h"

#include <algorithm>

#include "automation/ascii.h"
#include "automation/class_registry.h"
#include "tools/glimra/cli.h"

namespace glimra::cli {

using automation::AutomationError;
using automation::CallKind;
using automation::Variant;

automation::Dispatchable& Session::Object() {
  if (!object_) object_ = automation::CreateObject(kProgId);
  return *object_;
}

void Session::Set(std::string_view property, Variant value) {
  std::vector<Variant> args{std::move(value)};
  automation::Dispatchable& object = Object();
  try {
    automation::Invoke(object, property, CallKind::Put, args);
  } catch (const AutomationError& e) {
    if (e.number() != automation::err::kNoSuchMember) throw;
    RaiseWithSuggestions(e, property);
  }
}

Variant Session::Call(std::string_view member, std::vector<Variant>& args) {
  automation::Dispatchable& object = Object();
  try {
    return automation::Invoke(object, member, CallKind::MethodOrGet, args);
  } catch (const AutomationError& e) {
    if (e.number() != automation::err::kNoSuchMember ||
        object.class_info().Find(member, CallKind::MethodOrGet) != nullptr) {
      throw;  // a 438 raised inside the member is its own
    }
    RaiseWithSuggestions(e, member);
  }
}

void Session::RaiseWithSuggestions(const AutomationError& e, std::string_view name) {
  std::vector<std::string> near = NearestMembers(object_->class_info(), name);
  std::string text = e.description();
  for (std::size_t i = 0; i < near.size(); ++i) {
    text += i == 0 ? " (did you mean " : i + 1 == near.size() ? " or " : ", ";
    text += near[i];
  }
  if (!near.empty()) text += "?)";
  throw AutomationError(e.number(), text);
}

std::vector<std::string> NearestMembers(const automation::ClassInfo& info, std::string_view name) {
  auto distance = [](std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= b.size(); ++j) {
        std::size_t up = row[j];
        bool same = automation::AsciiLower(a[i - 1]) == automation::AsciiLower(b[j - 1]);
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
        diagonal = up;
      }
    }
    return row[b.size()];
  };
  const std::size_t limit = std::max<std::size_t>(2, name.size() / 3);
  std::vector<std::pair<std::size_t, std::string>> found;
  for (const automation::MemberInfo& m : info.members()) {
    if (m.kind == automation::MemberKind::PropertyPut) continue;  // its getter is listed
    std::size_t d = distance(name, m.name);
    if (d <= limit) found.emplace_back(d, m.name);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (const auto& [d, n] : found) {
    if (names.size() == 3) break;
    names.push_back(n);
  }
  return names;
}

std::string JsonAnswer(const Variant& result, const std::vector<Variant>& args) {
  std::string line = "{\"result\": " + JsonValue(result) + ", \"args\": [";
  for (std::size_t i = 0; i < args.size(); ++i) line += (i ? ", " : "") + JsonValue(args[i]);
  return line + "]}";
}

std::string JsonError(int number, const std::string& description) {
  return "{\"error\": {\"number\": " + std::to_string(number) +
         ", \"description\": " + JsonValue(Variant(description)) + "}}";
}

}  // namespace glimra::cli
