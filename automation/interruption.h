// Pauses a host may cut short. A host that wants a long pause inside a call
// to end early (the Python module, so that Ctrl-C during GoSleep or
// WaitForFile is a KeyboardInterrupt at once, not when the pause is over)
// sets a check on the calling thread for the life of the call. Every pause on
// that thread asks it at its start and at least every kInterruptionSliceMs;
// once the check says yes, the pause raises Interrupted.
//
// Interrupted is no std::exception on purpose: no member traps it (they trap
// AutomationError and std::exception), and Invoke and CreateObject let it
// pass as it is, so the call ends with it and the host, who asked for it,
// decides what it becomes. Without a check nothing changes: no host that sets
// none ever sees one.
#pragma once

#include <cstdint>

#include "automation/export.h"

namespace glimra::automation {

// The longest a pause sleeps between two looks at the check.
inline constexpr std::uint32_t kInterruptionSliceMs = 100;

// True when the call is to end; `context` is the one given with it. Runs on
// the calling thread, inside the pause.
using InterruptionCheck = bool (*)(void* context);

// Raised by a pause whose check said the call is to end.
class GLIMRA_API Interrupted {
 public:
  Interrupted() = default;
  Interrupted(const Interrupted&) = default;
  Interrupted& operator=(const Interrupted&) = default;
  virtual ~Interrupted();  // defined in the runtime: one type for hosts and class libraries
};

// Sets the calling thread's check while it lives; the one before comes back after.
class GLIMRA_API ScopedInterruptionCheck {
 public:
  ScopedInterruptionCheck(InterruptionCheck check, void* context);
  ~ScopedInterruptionCheck();
  ScopedInterruptionCheck(const ScopedInterruptionCheck&) = delete;
  ScopedInterruptionCheck& operator=(const ScopedInterruptionCheck&) = delete;
};

// Asks the calling thread's check; false when it has none.
GLIMRA_API bool InterruptionRequested();

}  // namespace glimra::automation
