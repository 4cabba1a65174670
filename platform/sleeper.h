// Pauses. Tests substitute a virtual sleeper so no test waits for real.
#pragma once

#include <cstdint>

namespace glimra::platform {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Blocks the calling thread for `ms` milliseconds. The POSIX sleeper ends
  // early, raising automation::Interrupted, when the host's interruption
  // check says so (automation/interruption.h).
  virtual void SleepMs(std::uint32_t ms) = 0;
  // Lets pending window messages be processed; a library without a message
  // loop has nothing to do, a host with one may hook it.
  virtual void Pump() {}
};

}  // namespace glimra::platform
