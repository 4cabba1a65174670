// One object of the default class as a host holds it across calls: created on
// first use, replaced on request; calls and property writes by name, with
// errors that name the nearest members when a name is unknown.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "automation/dispatch.h"
#include "automation/variant.h"

namespace glimra::cli {

class Session {
 public:
  // Drops the current object; the next call creates a fresh one.
  void Renew() { object_.reset(); }
  void Set(std::string_view property, automation::Variant value);
  automation::Variant Call(std::string_view member, std::vector<automation::Variant>& args);

 private:
  automation::Dispatchable& Object();
  // Rethrows a 438 for `name` with the nearest member names added.
  [[noreturn]] void RaiseWithSuggestions(const automation::AutomationError& e,
                                         std::string_view name);

  std::unique_ptr<automation::Dispatchable> object_;
};

// The runtime's nearest-member hint, shared with the other hosts.
using automation::NearestMembers;

// The JSON lines of --json and batch answers.
std::string JsonAnswer(const automation::Variant& result,
                       const std::vector<automation::Variant>& args);
std::string JsonError(int number, const std::string& description);

}  // namespace glimra::cli
