// Sending again what the journal holds for the reporting service: refused
// and failed requests, oldest first, with the current token of the setting
// each names, through the same client and transport rules as the first try.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mqzelmorapi/core/agent_config.h"
#include "mqzelmorapi/core/object_state.h"
#include "mqzelmorapi/reporting/service_client.h"
#include "platform/environment.h"
#include "platform/journal.h"

namespace glimra::zelmor {

struct ResendOptions {
  std::string kind;                        // empty: every kind
  std::optional<std::size_t> max;          // at most this many sent
};

struct ResendSummary {
  std::int64_t sent = 0;
  std::int64_t refused = 0;
  std::int64_t left = 0;
  std::string stopped;  // why the run ended early: "service unreachable", ...
  // Entries that could not be sent at all, and why (a token that was an
  // argument and is not in GLIMRA_RESEND_TOKEN).
  std::int64_t held = 0;
  std::string held_why;
};

// The one-line form of an entry, token as "***": "kind path?&K=V&TOKEN=***".
std::string DescribeEntry(const platform::JournalEntry& entry);

class Resender {
 public:
  Resender(platform::Journal& journal, ServiceClient& client, ObjectState& state,
           AgentConfig& config, const platform::Environment& environment);

  // Sends what waits; `progress(done)` after each entry.
  ResendSummary Run(const ResendOptions& options,
                    const std::function<void(std::int64_t done)>& progress);
  // What Run would send, without sending or claiming anything.
  std::vector<platform::JournalEntry> Preview(const ResendOptions& options);

 private:
  // The token an entry goes with now; nullopt when there is none to take.
  std::optional<std::string> TokenFor(const platform::JournalRequest& request) const;
  // A transaction accepted now no longer stands as refused in the agent
  // transaction file, unless a later refusal has taken its place there.
  void ClearRefusalTrace(const platform::JournalRequest& request);

  platform::Journal& journal_;
  ServiceClient& client_;
  ObjectState& state_;
  AgentConfig& config_;
  const platform::Environment& environment_;
};

}  // namespace glimra::zelmor
