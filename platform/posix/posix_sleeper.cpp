#include "platform/posix/posix_sleeper.h"

#include <chrono>
#include <thread>

namespace glimra::platform {
namespace {

class PosixSleeper final : public Sleeper {
 public:
  void SleepMs(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

}  // namespace

std::unique_ptr<Sleeper> NewPosixSleeper() { return std::make_unique<PosixSleeper>(); }

}  // namespace glimra::platform
