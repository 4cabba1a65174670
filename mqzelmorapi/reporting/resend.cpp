#include "mqzelmorapi/reporting/resend.h"

#include <algorithm>
#include <cstdint>

#include "automation/error.h"
#include "mqzelmorapi/reporting/service_request.h"

namespace glimra::zelmor {
namespace {

// Entries are claimed a few at a time, so that concurrent runs share the
// work and a run that stops early hands little back.
constexpr std::size_t kBatch = 32;
constexpr std::string_view kArgumentToken = "argument";
constexpr std::string_view kResendTokenVariable = "GLIMRA_RESEND_TOKEN";

}  // namespace

std::string DescribeEntry(const platform::JournalEntry& entry) {
  std::string line = entry.request.kind + " " + entry.request.path;
  for (const platform::JournalPair& pair : entry.request.pairs) {
    line += "&" + pair.key + "=" + (pair.value ? PercentEncode(*pair.value) : "***");
  }
  return line;
}

Resender::Resender(platform::Journal& journal, ServiceClient& client, ObjectState& state,
                   AgentConfig& config, const platform::Environment& environment)
    : journal_(journal), client_(client), state_(state), config_(config), environment_(environment) {}

std::optional<std::string> Resender::TokenFor(const platform::JournalRequest& request) const {
  if (request.token_source.empty()) return std::string();
  if (request.token_source == "sZMONToken") return state_.sZMONToken;
  if (request.token_source == "sZRToken") return state_.sZRToken;
  const std::string given = environment_.Get(kResendTokenVariable).value_or("");
  if (given.empty()) return std::nullopt;
  return given;
}

void Resender::ClearRefusalTrace(const platform::JournalRequest& request) try {
  if (request.trace_file.empty() || request.serial.empty()) return;
  const std::string exported = config_.Read(request.trace_file, request.trace_section, "EXPORTED");
  const std::string url = config_.Read(request.trace_file, request.trace_section, "LOGDESC");
  if (exported != "3" || url.find("&PID=" + PercentEncode(request.serial) + "&") == std::string::npos) {
    return;
  }
  (void)config_.WriteKeys(request.trace_file, request.trace_section,
                          {{"RESULT", "PASS"}, {"EXPORTED", "1"}});
} catch (const automation::AutomationError&) {
  // The entry was delivered; a trace that cannot be updated changes nothing of that.
}

std::vector<platform::JournalEntry> Resender::Preview(const ResendOptions& options) {
  return journal_.Next(options.kind, 0, options.max.value_or(SIZE_MAX), false);
}

ResendSummary Resender::Run(const ResendOptions& options,
                            const std::function<void(std::int64_t)>& progress) {
  ResendSummary summary;
  std::int64_t after = 0;
  std::size_t budget = options.max.value_or(SIZE_MAX);
  std::int64_t done = 0;
  while (budget > 0 && summary.stopped.empty()) {
    std::vector<platform::JournalEntry> batch =
        journal_.Next(options.kind, after, std::min(budget, kBatch), true);
    if (batch.empty()) break;
    std::vector<std::int64_t> unsent;
    for (const platform::JournalEntry& entry : batch) {
      after = entry.id;
      if (!summary.stopped.empty()) {
        unsent.push_back(entry.id);
        continue;
      }
      const platform::JournalRequest& r = entry.request;
      std::optional<std::string> token = TokenFor(r);
      if (!token) {
        unsent.push_back(entry.id);
        ++summary.held;
        summary.held_why = "the token was an argument of the call: set " +
                           std::string(kResendTokenVariable) + " to send it";
        continue;
      }
      ServiceRequest request = client_.NewRequest(r.path);
      for (const platform::JournalPair& pair : r.pairs) {
        if (pair.value) {
          request.Add(pair.key, *pair.value);
        } else {
          request.AddToken(pair.key, *token, r.token_source);
        }
      }
      // No journal kind: the entry itself records this attempt.
      const ServiceAnswer answer = client_.SendRequest(request);
      const platform::JournalState outcome = OutcomeOf(r.kind, answer);
      if (outcome == platform::JournalState::Failed) {
        unsent.push_back(entry.id);
        summary.stopped = "service unreachable";
        continue;
      }
      journal_.Settle(entry.id, outcome, answer.text, std::chrono::system_clock::now());
      --budget;
      if (outcome == platform::JournalState::Accepted) {
        ++summary.sent;
        if (r.kind == journal_kind::kTransaction) ClearRefusalTrace(r);
      } else {
        ++summary.refused;
      }
      if (progress) progress(++done);
    }
    if (!unsent.empty()) journal_.Release(unsent);
  }
  summary.left = journal_.Waiting(options.kind);
  return summary;
}

}  // namespace glimra::zelmor
