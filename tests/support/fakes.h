// Stand-ins for what is slow or must be steered: pauses, the clock, and the
// identity a test runs as. Everything else in tests is real.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace glimra::testing {

// Records the pauses instead of waiting.
class VirtualSleeper final : public platform::Sleeper {
 public:
  void SleepMs(std::uint32_t ms) override { pauses.push_back(ms); }
  std::vector<std::uint32_t> pauses;
};

// A clock that stands still until the test moves it.
class SteeredClock final : public platform::Clock {
 public:
  std::uint32_t TickCount() const override { return tick; }
  std::chrono::system_clock::time_point Now() const override { return now; }
  long UtcOffsetSeconds(std::chrono::system_clock::time_point) const override { return offset; }

  std::uint32_t tick = 1000;
  std::chrono::system_clock::time_point now =
      std::chrono::system_clock::time_point(std::chrono::seconds(1765000000));
  long offset = 0;
};

// Environment variables from a map. Identity is USERPROFILE, COMPUTERNAME and
// USERNAME from the map as they are (empty when unset), without the real
// one's fallbacks (HOME, the host name, the account, USER; empty counting as
// unset): a test sees only what it set.
class MapEnvironment final : public platform::Environment {
 public:
  std::optional<std::string> Get(std::string_view name) const override {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  std::string UserProfile() const override { return Get("USERPROFILE").value_or(""); }
  std::string ComputerName() const override { return Get("COMPUTERNAME").value_or(""); }
  std::string UserName() const override { return Get("USERNAME").value_or(""); }

  std::map<std::string, std::string> vars;
};

// The real POSIX platform with a virtual sleeper, a steered clock and a map environment.
struct TestPlatform {
  std::shared_ptr<VirtualSleeper> sleeper = std::make_shared<VirtualSleeper>();
  std::shared_ptr<SteeredClock> clock = std::make_shared<SteeredClock>();
  std::shared_ptr<MapEnvironment> environment = std::make_shared<MapEnvironment>();

  platform::Platform Make() const {
    platform::Platform p = platform::Platform::Posix();
    p.sleeper = sleeper;
    p.clock = clock;
    p.environment = environment;
    p.database = platform::NewDatabaseConnector(sleeper);
    return p;
  }
};

}  // namespace glimra::testing
