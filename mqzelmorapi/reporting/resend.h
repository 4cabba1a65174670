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

#include "core/agent_config.h"
#include "core/object_state.h"
#include "reporting/service_client.h"
#include "platform/environment.h"
#include "platform/journal.h"

namespace glimra::zelmor {

// A dry run reads the journal this many entries at a time, by id, and shows
// each page before it reads the next: a queue of any length costs one page.
inline constexpr std::size_t kPreviewPage = 256;

struct ResendOptions {
  std::string kind;                        // empty: every kind
  std::optional<std::size_t> max;          // at most this many sent
};

struct ResendSummary {
  std::int64_t sent = 0;
  std::int64_t refused = 0;
  std::int64_t left = 0;
  std::string stopped;  // why the run ended early: "service unreachable", ...
  // Entries that could not be sent now and stay queued, and why (a token
  // that was an argument and is not in GLIMRA_RESEND_TOKEN, a transaction
  // the service has not accepted yet that they are held behind).
  std::int64_t held = 0;
  std::string held_why;
  // Entries given up unsent, as no request of the service can be made of
  // them (a stored path that is none of the service's), and why.
  std::int64_t rejected = 0;
  std::string rejected_why;
};

// The one-line form of an entry, token as "***": "kind path?&K=V&TOKEN=***",
// values as they are but for control characters, which show as "%XX".
std::string DescribeEntry(const platform::JournalEntry& entry);

// The path an entry is sent to: one of the service's own paths, the one its
// kind goes to; nullopt when the stored path is not exactly that.
std::optional<std::string> ServicePathOf(const platform::JournalRequest& request);

class Resender {
 public:
  Resender(platform::Journal& journal, ServiceClient& client, ObjectState& state,
           AgentConfig& config, const platform::Environment& environment);

  // Sends what waits; `progress(done)` after each entry.
  ResendSummary Run(const ResendOptions& options,
                    const std::function<void(std::int64_t done)>& progress);
  // What Run would send, without sending or claiming anything: `each` for
  // every entry, in id order, a page at a time; returns how many.
  std::int64_t Preview(const ResendOptions& options,
                       const std::function<void(const platform::JournalEntry&)>& each);

 private:
  // True for a comment or picture whose transaction the service has not
  // accepted (yet): it stays queued behind it, as on the live path.
  bool WaitsForItsTransaction(const platform::JournalEntry& entry);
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
