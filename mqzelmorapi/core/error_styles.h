// The two ways an operation deals with a run-time error inside it: stop at
// the first one and turn it into the result, or skip the failing step and go on.
#pragma once

#include <exception>
#include <functional>
#include <span>
#include <utility>

#include "automation/error.h"

namespace glimra::zelmor {

// Runs `body`; any error ends it and `on_error(error)` gives the result instead.
template <class Body, class OnError>
auto TrapErrors(Body&& body, OnError&& on_error) -> decltype(body()) {
  try {
    return body();
  } catch (const automation::AutomationError& e) {
    return on_error(e);
  } catch (const std::exception& e) {
    return on_error(automation::AutomationError(automation::err::kAutomationError, e.what()));
  }
}

// Runs one step of a sequence whose failing steps are passed over.
template <class Step>
void SkipOnError(Step&& step) {
  try {
    std::forward<Step>(step)();
  } catch (const std::exception&) {
    // Passed over by design: the next step runs regardless.
  }
}

// One step of a sequence that goes on past failures: work that may raise.
// What each step does is said in a comment beside it.
struct GuardedStep {
  std::function<void()> run;
};

// Runs the steps in order; a step that raises is passed over and the next
// one runs. Steps that cannot fail belong outside the list, as plain code.
inline void RunGuardedSteps(std::span<const GuardedStep> steps) {
  for (const GuardedStep& step : steps) SkipOnError(step.run);
}

}  // namespace glimra::zelmor
