#include "automation/interruption.h"

#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace glimra::automation {
namespace {

// The checks set, each with its thread. Plain state under a lock rather than
// thread_local: hosts open this runtime with dlopen (the Python module), and
// the sanitizers' leak checker mis-tracks a dlopen'ed library's dynamic TLS.
// A pause asks at most every kInterruptionSliceMs, so the lock costs nothing.
struct Check {
  std::thread::id thread;
  InterruptionCheck check;
  void* context;
};
std::mutex g_mutex;
std::vector<Check> g_checks;

}  // namespace

ScopedInterruptionCheck::ScopedInterruptionCheck(InterruptionCheck check, void* context) {
  std::lock_guard lock(g_mutex);
  g_checks.push_back({std::this_thread::get_id(), check, context});
}

ScopedInterruptionCheck::~ScopedInterruptionCheck() {
  const auto self = std::this_thread::get_id();
  std::lock_guard lock(g_mutex);
  for (auto it = g_checks.rbegin(); it != g_checks.rend(); ++it) {
    if (it->thread == self) {
      g_checks.erase(std::next(it).base());
      break;
    }
  }
}

bool InterruptionRequested() {
  InterruptionCheck check = nullptr;
  void* context = nullptr;
  {
    const auto self = std::this_thread::get_id();
    std::lock_guard lock(g_mutex);
    for (auto it = g_checks.rbegin(); it != g_checks.rend(); ++it) {
      if (it->thread == self) {
        check = it->check;
        context = it->context;
        break;
      }
    }
  }
  // Asked outside the lock: the check may take a while (the Python module
  // waits for its interpreter there).
  return check != nullptr && check(context);
}

}  // namespace glimra::automation
