/*
 * Sends the comment and verdict for the transaction this agent last reported. It reads the counter
 * name from the agent section of wexafile, then the serial from that transaction's section of the
 * user config file. It then either sends a comment request now or holds it in the journal behind
 * the upload still waiting for that counter. A screenshot upload follows when asked for. Any
 * automation error leaves a Run-Time-Error entry, when it can be written, and answers "#ERR001".
 */
#include <string>

#include "automation/error.h"
#include "automation/variant.h"
#include "core/error_styles.h"
#include "core/setting_keys.h"
#include "core/text.h"
#include "monitoring/monitoring.h"
#include "core/transaction_state.h"
#include "reporting/service_paths.h"

namespace glimra::zelmor {

using automation::AutomationError;
using automation::Variant;

std::string Monitoring::SavePerfLog(std::string& sComment, std::string& sResult,
                                    std::int16_t& iScreenshot) {
  const std::string& file = state_.slocalUserConfigfile;
  const std::string agent = Upper(state_.mAgentName);
  std::string counter;
  return TrapErrors(
      [&]() -> std::string {
        const std::int16_t screenshot = iScreenshot;
        const std::string code = VerdictCode(sResult);
        counter = config_.Read(state_.wexafile, agent, "COUNTER");
        // The state takes the counter name before the serial is read, so the name stays set even
        // if a later step raises.
        state_.sPerformanceCounterName = counter;
        // The section follows TransactionSection's form, but it is built from the trimmed,
        // upper-cased counter and the upper-cased agent name rather than from sComputerName.
        const std::string id = config_.Read(file, Upper(Trim(counter)) + "-" + agent, "SERIAL_ID");

        // One builder serves both paths, so a sent comment and a held one carry the same fields. A
        // verdict code of "1" marks the journal entry as failing.
        const auto comment = [&](const std::string& pid) {
          ServiceRequest request = reporting_.client().NewRequest(std::string(service_path::kComment) + "?");
          request.Add("PID", pid)
              .Add("AGENT", state_.mAgentName)
              .Add("COMMENT", sComment)
              .Add("COUNTERNAME", counter)
              .Add("RESULT", code)
              .AddToken("TOKEN", state_.sZMONToken, keys::kZMONToken.name)
              .Journal(journal_kind::kComment);
          request.journaled().transaction = counter;
          request.journaled().agent = state_.mAgentName;
          request.journaled().serial = pid;
          request.journaled().failing = code == "1";
          return request;
        };
        if (!id.empty() && !counter.empty() && IsNumeric(id)) {
          ServiceRequest request = comment(id);
          reporting_.client().SendRequest(request);
          if (DevMode(state_)) config_.WriteTrace(file, counter + "-" + agent, "sURL-SavePerfLog", request.Traced());
        } else if (id.empty() && !counter.empty()) {
          // A refused upload cleared the identifier, so nothing is sent now; the
          // journal keeps the comment behind the upload it belongs to, for resend.
          const std::string held = reporting_.client().journal().WaitingSerial(counter, state_.mAgentName);
          // With no upload waiting for this counter and agent, the comment is neither sent nor
          // kept.
          if (!held.empty()) {
            reporting_.client().journal().Hold(comment(held).journaled());
            if (screenshot == 1) reporting_.HoldScreenshot(held, counter);
          }
        }
        if (screenshot == 1) {
          // This runs whichever branch was taken. The record number comes from the serial read
          // here, not from the held one.
          std::int32_t record = Variant(id).ToInt32();
          reporting_.SendScreen(record);
        }
        return "OK";
      },
      [&](const AutomationError& e) -> std::string {
        // If the first read raised, `counter` is still empty and the entry goes to a section named
        // "-" plus the agent.
        SkipOnError([&] {
          // The result says the error already; the entry is its detail, when it can be kept.
          (void)config_.Write(file, counter + "-" + agent, "Run-Time-Error",
                              std::to_string(e.number()) + "- " + e.description());
        });
        return "#ERR001";
      });
}

}  // namespace glimra::zelmor
