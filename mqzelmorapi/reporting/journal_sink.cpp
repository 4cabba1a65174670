#include "reporting/journal_sink.h"

#include "automation/error.h"
#include "core/setting_keys.h"
#include "core/text.h"
#include "reporting/service_client.h"

namespace glimra::zelmor {
namespace {

constexpr std::int64_t kDefaultKeepDays = 30;
// A hundred years: keeps "now less the period" within the clock's range.
constexpr std::int64_t kMostKeepDays = 36500;
// Accepted entries are pruned now and then, not at every write.
constexpr std::int64_t kPruneEvery = 1024;

}  // namespace

bool JudgesAnswer(std::string_view kind) {
  return kind == journal_kind::kTransaction || kind == journal_kind::kMedia ||
         kind == journal_kind::kHistoryMedia;
}

platform::JournalState OutcomeOf(std::string_view kind, const ServiceAnswer& answer) {
  if (!answer.answered) return platform::JournalState::Failed;
  if (JudgesAnswer(kind)) {
    return IsAccepted(answer.text) ? platform::JournalState::Accepted
                                   : platform::JournalState::Refused;
  }
  // Comments and test-log entries have no answer text to judge, but a
  // service (or the proxy before it) that could not take one says so in its
  // status: kept for resend rather than settled as delivered and lost.
  if (answer.status >= 500) return platform::JournalState::Failed;
  if (answer.status == 401 || answer.status == 403) return platform::JournalState::Refused;
  return platform::JournalState::Accepted;
}

JournalSink::JournalSink(ObjectState& state, AgentConfig& config, const platform::Clock& clock,
                         platform::JournalOpener& journals)
    : state_(state), config_(config), clock_(clock), journals_(journals) {}

JournalSink::~JournalSink() = default;

std::string JournalSink::File() const { return state_.mProfileFolder + "/zelmor/journal.db"; }

template <class F>
void JournalSink::Guarded(F&& body) {
  try {
    if (platform::Journal* journal = Get()) body(*journal);
  } catch (const automation::AutomationError& e) {
    // Once per object: the report goes on, and the trace says why the journal did not.
    journal_.reset();
    failed_ = true;
    config_.WriteTrace(state_.slocalUserConfigfile, config_.AgentTraceSection(), "sJournalError",
                       e.description());
  }
}

platform::Journal* JournalSink::Get() {
  if (journal_) return journal_.get();
  if (failed_ || state_.mProfileFolder.empty()) return nullptr;
  if (Trim(config_.Read(state_.slocalUserConfigfile, "setting", keys::kJournal.name)) == "0")
    return nullptr;
  journal_ = journals_.OpenShared(File());
  return journal_.get();
}

std::int64_t JournalSink::Before(const platform::JournalRequest& request) {
  if (request.kind.empty()) return 0;
  std::int64_t id = 0;
  Guarded([&](platform::Journal& journal) {
    id = journal.Record(request, platform::JournalState::Pending, clock_.Now());
    if (id % kPruneEvery == 0) {
      const std::int64_t days = PositiveUpTo(
          Trim(config_.Read(state_.slocalUserConfigfile, "setting", keys::kJournalDays.name)),
          kDefaultKeepDays, kMostKeepDays);
      (void)journal.Prune(clock_.Now() - std::chrono::hours(24) * days);
    }
  });
  return id;
}

void JournalSink::After(std::int64_t id, const ServiceRequest& request, const ServiceAnswer& answer) {
  if (id == 0) return;
  Guarded([&](platform::Journal& journal) {
    journal.Settle(id, OutcomeOf(request.journaled().kind, answer), request.Masked(answer.text),
                   clock_.Now());
  });
}

void JournalSink::Hold(const platform::JournalRequest& request) {
  Guarded([&](platform::Journal& journal) {
    (void)journal.Record(request, platform::JournalState::Failed, clock_.Now());
  });
}

void JournalSink::Measured(const platform::JournalRequest& request) {
  Guarded([&](platform::Journal& journal) {
    (void)journal.Record(request, platform::JournalState::Local, clock_.Now());
  });
}

std::string JournalSink::WaitingSerial(std::string_view transaction, std::string_view agent) {
  std::string serial;
  Guarded([&](platform::Journal& journal) { serial = journal.WaitingSerial(transaction, agent); });
  return serial;
}

}  // namespace glimra::zelmor
