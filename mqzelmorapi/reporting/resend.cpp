/*
 * Replays the requests the journal holds for the reporting service. Run claims waiting entries in
 * batches, in id order, and rebuilds each entry's path from the service's own paths instead of
 * trusting the stored text. It holds back entries whose transaction upload is not yet accepted or
 * whose token cannot be found now, and sends the rest through the shared ServiceClient with the
 * token filled in again. Each attempted entry is settled with its outcome and masked answer, and
 * claimed entries left untried are released so a later run can take them. Preview walks the same
 * entries a page at a time, and DescribeEntry gives the one-line form of an entry.
 */
#include "reporting/resend.h"

#include <algorithm>
#include <cstdint>

#include "automation/error.h"
#include "core/setting_keys.h"
#include "reporting/service_paths.h"
#include "reporting/service_request.h"
#include "text/text.h"

namespace glimra::zelmor {
namespace {

// Entries are claimed a few at a time, so that concurrent runs share the
// work and a run that stops early hands little back.
constexpr std::size_t kBatch = 32;
constexpr std::string_view kArgumentToken = "argument";
constexpr std::string_view kResendTokenVariable = "GLIMRA_RESEND_TOKEN";
constexpr std::string_view kNoServicePath = "the stored path is none of the service's";
constexpr std::string_view kBehindTransaction =
    "held behind a transaction the service has not accepted";

// A value as a person reads it, on one line: control characters as "%XX".
std::string Readable(std::string_view value) {
  // Only control bytes are escaped: a tab (0x09) becomes "%09", while bytes of 0x80 and above are
  // kept as they are.
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += '%';
      out += text::HexDigitUpper(b >> 4u);
      out += text::HexDigitUpper(b);
    } else {
      out += c;
    }
  }
  return out;
}

// One folder path as the test-log upload writes it (its directory
// percent-encoded, "/" kept): no character that could end the path or name
// another host, and no "." or ".." step out of the service's folders.
bool IsEncodedFolder(std::string_view folder) {
  // An empty folder would make the path "//add_testlog.php?", so it is refused.
  if (folder.empty()) return false;
  for (std::size_t i = 0; i < folder.size(); ++i) {
    const char c = folder[i];
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || c == '/') continue;
    const auto hex = [&](std::size_t at) {
      return at < folder.size() && text::HexValue(folder[at]) >= 0;
    };
    // A '%' must be followed by two hex digits: "my%20dir" passes, but "a%2" fails because the
    // second digit would lie past the end.
    if (c != '%' || !hex(i + 1) || !hex(i + 2)) return false;
    // Skips the two digits already checked.
    i += 2;
  }
  // Walks the '/'-separated steps, including an empty one after a trailing '/'. For "a/b" the
  // steps are "a" and "b"; empty steps pass, and only a literal "." or ".." fails.
  for (std::size_t start = 0; start <= folder.size();) {
    const std::size_t end = std::min(folder.find('/', start), folder.size());
    const std::string_view step = folder.substr(start, end - start);
    if (step == "." || step == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string DescribeEntry(const platform::JournalEntry& entry) {
  std::string line = entry.request.kind + " " + Readable(entry.request.path);
  for (const platform::JournalPair& pair : entry.request.pairs) {
    // A pair with no value is the token's place, so the line shows the mask and never a token.
    line += "&" + Readable(pair.key) + "=" +
            (pair.value ? Readable(*pair.value) : std::string(kTokenMask));
  }
  return line;
}

std::optional<std::string> ServicePathOf(const platform::JournalRequest& request) {
  // Rebuilt from the service's paths, never taken from the row: a row is
  // only text in a file, and what it says decides where the token goes.
  std::string_view fixed;
  if (request.kind == journal_kind::kTransaction) fixed = service_path::kSave;
  if (request.kind == journal_kind::kComment) fixed = service_path::kComment;
  if (request.kind == journal_kind::kMedia) fixed = service_path::kMedia;
  if (request.kind == journal_kind::kHistoryMedia) fixed = service_path::kMediaHistory;
  // A fixed-path kind must carry exactly its path plus "?"; a transaction row holding anything
  // else gets nullopt.
  if (!fixed.empty()) {
    std::string path = std::string(fixed) + "?";
    if (request.path != path) return std::nullopt;
    return path;
  }
  if (request.kind != journal_kind::kTestLog) return std::nullopt;
  // "/<folder>/add_testlog.php?": the one path whose folder the caller names.
  const std::string tail = "/" + std::string(service_path::kTestLog) + "?";
  const std::string_view path = request.path;
  // The size check leaves room for a folder of at least one character between the leading '/' and
  // the tail.
  if (path.size() <= tail.size() + 1 || path.front() != '/' || !path.ends_with(tail)) {
    return std::nullopt;
  }
  // For "/wexa/add_testlog.php?" the folder is "wexa".
  const std::string_view folder = path.substr(1, path.size() - tail.size() - 1);
  if (!IsEncodedFolder(folder)) return std::nullopt;
  // The result is rebuilt from the checked folder and the constant tail, not copied from the row.
  return "/" + std::string(folder) + tail;
}

Resender::Resender(platform::Journal& journal, ServiceClient& client, ObjectState& state,
                   AgentConfig& config, const platform::Environment& environment)
    : journal_(journal), client_(client), state_(state), config_(config), environment_(environment) {}

std::optional<std::string> Resender::TokenFor(const platform::JournalRequest& request) const {
  // An entry with no token source is sent with an empty token.
  if (request.token_source.empty()) return std::string();
  // Named settings give the token current in the object's state, so a token replaced since the
  // first try is the one sent.
  if (request.token_source == keys::kZMONToken.name) return state_.sZMONToken;
  if (request.token_source == keys::kZRToken.name) return state_.sZRToken;
  // Any other source means the token was an argument of the original call; only the environment
  // variable can supply it, and an empty value counts as none.
  const std::string given = environment_.Get(kResendTokenVariable).value_or("");
  if (given.empty()) return std::nullopt;
  return given;
}

void Resender::ClearRefusalTrace(const platform::JournalRequest& request) try {
  if (request.trace_file.empty() || request.serial.empty()) return;
  const std::string exported = config_.Read(request.trace_file, request.trace_section, "EXPORTED");
  const std::string url = config_.Read(request.trace_file, request.trace_section, "LOGDESC");
  // Clears the trace only while it stands at EXPORTED "3" and its LOGDESC still names this serial.
  // If a later refusal for another serial has replaced it, the trace is left alone.
  if (exported != "3" || url.find("&PID=" + PercentEncode(request.serial) + "&") == std::string::npos) {
    return;
  }
  (void)config_.WriteKeys(request.trace_file, request.trace_section,
                          {{"RESULT", "PASS"}, {"EXPORTED", "1"}});
} catch (const automation::AutomationError&) {
  // The entry was delivered; a trace that cannot be updated changes nothing of that.
}

bool Resender::WaitsForItsTransaction(const platform::JournalEntry& entry) {
  const platform::JournalRequest& r = entry.request;
  // Transactions themselves, and entries not tied to a transaction and serial, never wait.
  if (r.kind == journal_kind::kTransaction || r.transaction.empty() || r.serial.empty()) {
    return false;
  }
  // Its upload was written before it; one that was never meant to go
  // (local) holds nothing back, as on the live path.
  const std::optional<platform::JournalState> upload =
      journal_.UploadState(r.transaction, r.agent, r.serial, entry.id);
  // When no upload is found, the entry does not wait.
  return upload && *upload != platform::JournalState::Accepted &&
         *upload != platform::JournalState::Local;
}

std::int64_t Resender::Preview(const ResendOptions& options,
                               const std::function<void(const platform::JournalEntry&)>& each) {
  // Without a maximum, every waiting entry is shown.
  std::size_t budget = options.max.value_or(SIZE_MAX);
  std::int64_t after = 0, shown = 0;
  while (budget > 0) {
    const std::vector<platform::JournalEntry> page =
        journal_.Next(options.kind, after, std::min(budget, kPreviewPage), false);
    if (page.empty()) break;
    for (const platform::JournalEntry& entry : page) {
      after = entry.id;
      each(entry);
    }
    shown += static_cast<std::int64_t>(page.size());
    budget -= page.size();
  }
  return shown;
}

ResendSummary Resender::Run(const ResendOptions& options,
                            const std::function<void(std::int64_t)>& progress) {
  ResendSummary summary;
  std::int64_t after = 0;
  std::size_t budget = options.max.value_or(SIZE_MAX);
  std::int64_t done = 0;
  // The run ends when the budget is spent, a stop reason is set, or a batch comes back empty.
  while (budget > 0 && summary.stopped.empty()) {
    std::vector<platform::JournalEntry> batch =
        journal_.Next(options.kind, after, std::min(budget, kBatch), true);
    if (batch.empty()) break;
    std::vector<std::int64_t> unsent;
    for (const platform::JournalEntry& entry : batch) {
      after = entry.id;
      // After a stop, the rest of the batch is only collected to be released.
      if (!summary.stopped.empty()) {
        unsent.push_back(entry.id);
        continue;
      }
      const platform::JournalRequest& r = entry.request;
      const std::optional<std::string> path = ServicePathOf(r);
      // An unusable path is dropped for good. It counts for progress but not against the budget.
      if (!path) {
        journal_.Settle(entry.id, platform::JournalState::Dropped,
                        "not sent: " + std::string(kNoServicePath), client_.clock().Now());
        ++summary.rejected;
        summary.rejected_why = std::string(kNoServicePath);
        if (progress) progress(++done);
        continue;
      }
      // A held entry is released at the end of its batch. Because `after` has already passed it,
      // this run does not claim it again.
      if (WaitsForItsTransaction(entry)) {
        unsent.push_back(entry.id);
        ++summary.held;
        summary.held_why = std::string(kBehindTransaction);
        continue;
      }
      std::optional<std::string> token = TokenFor(r);
      if (!token) {
        unsent.push_back(entry.id);
        ++summary.held;
        summary.held_why = "the token was an argument of the call: set " +
                           std::string(kResendTokenVariable) + " to send it";
        continue;
      }
      // The live send's checks of the whole address, before the token is in it.
      ServiceRequest request = client_.NewRequest(*path);
      if (!request.Refusal().empty()) {
        unsent.push_back(entry.id);
        summary.stopped = request.Refusal();
        continue;
      }
      // The pairs are added back in their stored order, and the token goes into the place its
      // valueless pair marks.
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
      // A transport failure stops the run, and the entry is released for a later one.
      if (outcome == platform::JournalState::Failed) {
        unsent.push_back(entry.id);
        summary.stopped = "service unreachable";
        continue;
      }
      // The answer is stored only after the token has been masked out of it.
      journal_.Settle(entry.id, outcome, request.Masked(answer.text), client_.clock().Now());
      // Only settled sends use up the budget. With a maximum of 1 and a held first entry, the next
      // entry is still sent.
      --budget;
      if (outcome == platform::JournalState::Accepted) {
        ++summary.sent;
        if (r.kind == journal_kind::kTransaction) ClearRefusalTrace(r);
      } else {
        ++summary.refused;
      }
      if (progress) progress(++done);
    }
    // Released entries become claimable again by other runs.
    if (!unsent.empty()) journal_.Release(unsent);
  }
  summary.left = journal_.Waiting(options.kind);
  return summary;
}

}  // namespace glimra::zelmor
