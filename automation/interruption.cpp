#include "automation/interruption.h"

namespace glimra::automation {
namespace {

thread_local InterruptionCheck t_check = nullptr;
thread_local void* t_context = nullptr;

}  // namespace

ScopedInterruptionCheck::ScopedInterruptionCheck(InterruptionCheck check, void* context)
    : previous_check_(t_check), previous_context_(t_context) {
  t_check = check;
  t_context = context;
}

ScopedInterruptionCheck::~ScopedInterruptionCheck() {
  t_check = previous_check_;
  t_context = previous_context_;
}

bool InterruptionRequested() { return t_check != nullptr && t_check(t_context); }

}  // namespace glimra::automation
