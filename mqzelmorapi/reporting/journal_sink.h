// The reporting client's side of the journal: every request it sends is
// written before it goes out and settled with its outcome afterwards.
// The journal is a witness, never a party: when it is switched off
// (setting "sJournal" = "0") or cannot be used, requests go out exactly as
// they would without it, and the failure costs one trace entry,
// "sJournalError" in the agent's section "setting-wexa-<agent>".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/agent_config.h"
#include "core/object_state.h"
#include "platform/clock.h"
#include "platform/journal.h"

namespace glimra::zelmor {

struct ServiceAnswer;
class ServiceRequest;

// Kinds of journaled requests.
namespace journal_kind {
inline constexpr std::string_view kTransaction = "transaction";
inline constexpr std::string_view kComment = "comment";
inline constexpr std::string_view kMedia = "media";
inline constexpr std::string_view kHistoryMedia = "history-media";
inline constexpr std::string_view kTestLog = "test-log";
}  // namespace journal_kind

// True when a request of `kind` counts as delivered only on an answer that
// begins with "TRUE"; the others count any answer but a server error (kept
// for resend) or a refused token (refused).
bool JudgesAnswer(std::string_view kind);
// Where an answer leaves an entry of `kind`.
platform::JournalState OutcomeOf(std::string_view kind, const ServiceAnswer& answer);

class JournalSink {
 public:
  JournalSink(ObjectState& state, AgentConfig& config, const platform::Clock& clock,
              platform::JournalOpener& journals);
  ~JournalSink();

  // Writes a request about to be sent; 0 when nothing was written.
  std::int64_t Before(const platform::JournalRequest& request);
  // Settles what Before wrote for `request`; the answer is kept with the
  // request's token masked, as a service may echo it.
  void After(std::int64_t id, const ServiceRequest& request, const ServiceAnswer& answer);
  // Writes a request that is not sent now but is owed to the service, for a
  // later resend (as a failed delivery).
  void Hold(const platform::JournalRequest& request);
  // Writes a measured transaction that is not uploaded.
  void Measured(const platform::JournalRequest& request);
  // The serial of the newest upload of `transaction` still waiting; empty
  // when none waits or the journal is off.
  std::string WaitingSerial(std::string_view transaction, std::string_view agent);

  // The file: <profile>/zelmor/journal.db.
  std::string File() const;

 private:
  // The open journal, or nullptr when it is off or cannot be used.
  platform::Journal* Get();
  template <class F>
  void Guarded(F&& body);

  ObjectState& state_;
  AgentConfig& config_;
  const platform::Clock& clock_;
  platform::JournalOpener& journals_;
  std::shared_ptr<platform::Journal> journal_;
  bool failed_ = false;
};

}  // namespace glimra::zelmor
