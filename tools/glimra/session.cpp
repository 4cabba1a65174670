/*
 * Holds one object of the default class, created by Object on the first Set or Call and kept until
 * Renew. An unknown-member error from either call is rethrown with the nearest member names added.
 * Call checks the class info first, so the same error raised inside an existing member passes
 * through unchanged. JsonAnswer and JsonError build the one-line JSON replies.
 */
#include "tools/glimra/session.h"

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
    // Only the no-such-member error gains suggestions; every other error is rethrown untouched.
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
  // The error number is kept; only the description grows. object_ is set here because both callers
  // run Object first.
  throw AutomationError(e.number(),
                        automation::WithNearestMembers(object_->class_info(), name, e.description()));
}

std::string JsonAnswer(const Variant& result, const std::vector<Variant>& args) {
  std::string line = "{\"result\": " + JsonValue(result) + ", \"args\": [";
  // The separator goes before each argument but the first, so an empty list gives "args": [].
  for (std::size_t i = 0; i < args.size(); ++i) line += (i ? ", " : "") + JsonValue(args[i]);
  return line + "]}";
}

std::string JsonError(int number, const std::string& description) {
  return "{\"error\": {\"number\": " + std::to_string(number) +
         ", \"description\": " + JsonValue(Variant(description)) + "}}";
}

}  // namespace glimra::cli
