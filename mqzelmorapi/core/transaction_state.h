// Names of the INI entries a transaction's state lives in, shared by the
// timer, the comment and the uploads: whatever process starts a transaction,
// another one can find it.
#pragma once

#include <string>
#include <string_view>

#include "core/object_state.h"
#include "core/text.h"

namespace glimra::zelmor {

// The agent section: the upper-cased `sComputerName`.
inline std::string AgentSection(const ObjectState& state) { return Upper(state.sComputerName); }

// The transaction section: the name as given + "-" + the agent section.
inline std::string TransactionSection(const ObjectState& state, std::string_view name) {
  return std::string(name) + "-" + AgentSection(state);
}

// Development mode writes traces.
inline bool DevMode(const ObjectState& state) { return state.sDevMode == "1"; }

inline constexpr std::string_view kRecorderSection = "setting-wexa";

}  // namespace glimra::zelmor
