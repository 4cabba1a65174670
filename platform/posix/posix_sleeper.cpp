#include "platform/posix/posix_sleeper.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "automation/interruption.h"

namespace glimra::platform {
namespace {

class PosixSleeper final : public Sleeper {
 public:
  // In slices, asking the host's interruption check (if it set one) at the
  // start and after each slice: a long pause ends early when the host wants.
  void SleepMs(std::uint32_t ms) override {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    constexpr std::chrono::milliseconds kSlice(automation::kInterruptionSliceMs);
    for (;;) {
      if (automation::InterruptionRequested()) throw automation::Interrupted();
      const Clock::duration left = end - Clock::now();
      if (left <= Clock::duration::zero()) return;
      std::this_thread::sleep_for(std::min<Clock::duration>(left, kSlice));
    }
  }
};

}  // namespace

std::unique_ptr<Sleeper> NewPosixSleeper() { return std::make_unique<PosixSleeper>(); }

}  // namespace glimra::platform
