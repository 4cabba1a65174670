// Test result registration: the results database connection, the
// registration log, the test catalogue, suite runs and the error manager.
#pragma once

#include <cstdint>
#include <string>

#include "automation/variant.h"
#include "mqzelmorapi/core/agent_config.h"
#include "mqzelmorapi/core/object_state.h"
#include "platform/platform.h"

namespace glimra::zelmor {

class Registration {
 public:
  Registration(ObjectState& state, const platform::Platform& platform, AgentConfig& config);

  // Opens the results database named by the setting "sResultsDatabase" (or the
  // per-user SQLite file) into mConnection. "OK", or the error's text.
  std::string ConnectResultsDatabase();

 private:
  ObjectState& state_;
  const platform::Platform& platform_;
  AgentConfig& config_;
};

}  // namespace glimra::zelmor
