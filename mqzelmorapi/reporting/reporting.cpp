#include "reporting/reporting.h"

#include <string>

#include "core/error_styles.h"
#include "core/setting_keys.h"
#include "core/answer_texts.h"
#include "core/text.h"
#include "core/transaction_state.h"
#include "reporting/service_paths.h"

namespace glimra::zelmor {
namespace {

using automation::AutomationError;
using automation::Variant;

}  // namespace

Reporting::Reporting(ObjectState& state, AgentConfig& config, const platform::Platform& platform,
                     Registration& registration)
    : state_(state),
      config_(config),
      platform_(platform),
      registration_(registration),
      client_(state, config, *platform.http, *platform.clock, *platform.journals) {}

void Reporting::DescribeTransaction(platform::JournalRequest& entry, const Transaction& t,
                                    const std::string& response) const {
  entry.transaction = t.name;
  entry.agent = t.agent;
  entry.serial = t.serial;
  entry.response = t.response;
  if (!entry.response) {
    try {
      entry.response = Variant(response).ToDouble();
    } catch (const AutomationError&) {
      // No readable response: the entry goes without one rather than not at all.
    }
  }
  entry.trace_file = state_.wexafile;
  entry.trace_section = t.section;
}

void Reporting::JournalMeasurement(const Transaction& t) {
  SkipOnError([&] {
    platform::JournalRequest entry;
    entry.kind = journal_kind::kTransaction;
    DescribeTransaction(entry, t, "");
    client_.journal().Measured(entry);
  });
}

Variant Reporting::UpdateZelmor(std::string& /*lcheckid: the identifier sent is sSERIAL_ID*/) {
  UploadTransaction(TransactionOfProperties());
  return Variant();
}

Transaction Reporting::TransactionOfProperties() const {
  Transaction t;
  t.name = state_.sPerformanceCounterName;
  t.agent = state_.mAgentName;
  t.agent_section = AgentSection(state_);
  t.section = TransactionSection(state_, t.name);
  t.serial = state_.sSERIAL_ID;
  t.stop = state_.dStop2;
  return t;
}

void Reporting::UploadTransaction(const Transaction& t) {
  if (state_.mUpdateZelmor != "1") return;
  const std::string& config_file = state_.slocalUserConfigfile;
  // The stop date goes with one upload only; the verdict starts as "not yet".
  state_.dStop2.clear();
  state_.sRunAgainError = "0";
  const std::string user = Upper(Trim(platform_.environment->UserName()));

  std::string logdesc, response, answer, traced_url;
  // Each step that can fail is passed over on failure, and the next one runs.
  // The entries written here are bookkeeping for later calls: one that could
  // not be written leaves the upload as it was, so their results are ignored.
  const GuardedStep steps[] = {
      // Name the agent's last counter.
      {[&] { (void)config_.Write(state_.wexafile, t.agent_section, "COUNTER", t.name); }},
      // Copy the response to the agent section.
      {[&] {
         logdesc = config_.Read(config_file, t.section, "LOGDESC");
         response = config_.Read(config_file, t.section, "RESPONSE");
         (void)config_.Write(config_file, t.agent_section, "RESPONSE", response);
       }},
      // Send the transaction.
      {[&] {
         ServiceRequest request = client_.NewRequest(std::string(service_path::kSave) + "?");
         request.Add("PID", t.serial)
             .Add("RESPONSE", response)
             .Add("AGENT", t.agent)
             .Add("MQ_STOP", t.stop)
             .Add("LOGDESC", logdesc)
             .Add("COUNTERNAME", t.name)
             .Add("TYPE", "0")
             .Add("RESULT", "0")
             .Add("THRESHOLD", "0")
             .Add("USERPROFILE", user)
             .Add("VIDEO", logdesc)
             .Add("CPU", "0")
             .Add("MEM", "0")
             .Add("PROCESS", "0")
             .AddToken("TOKEN", state_.sZMONToken, keys::kZMONToken.name)
             .Journal(journal_kind::kTransaction);
         DescribeTransaction(request.journaled(), t, response);
         traced_url = request.Traced();
         answer = client_.SendRequest(request).text;
       }},
      // Trace the request.
      {[&] {
         if (DevMode(state_)) config_.WriteTrace(config_file, t.section, "sURL", traced_url);
       }},
      // Keep or clear the transaction by the answer.
      {[&] {
         if (IsAccepted(answer)) {
           state_.sRunAgainError = "PASS";
           (void)config_.WriteKeys(config_file, t.section,
                                   {{"SERIAL_ID", t.serial}, {"COUNTERNAME", t.name}});
         } else {
           state_.sRunAgainError = "ERROR";
           (void)config_.WriteKeys(config_file, t.section,
                                   {{"SERIAL_ID", ""}, {"COUNTERNAME", ""}});
           (void)config_.WriteKeys(
               state_.wexafile, t.section,
               {{"RESULT", "ERROR"}, {"EXPORTED", "3"}, {"LOGDESC", traced_url}});
         }
       }},
      // Trace the verdict.
      {[&] {
         if (DevMode(state_)) {
           config_.WriteTrace(config_file, t.section, "sRunAgainError", state_.sRunAgainError);
         }
       }},
  };
  RunGuardedSteps(steps);
}

std::string Reporting::UpdateSendLog(std::string& sPACKAGE, std::string& sCASE,
                                     std::string& sRELEASE, std::string& sENVIRONMENT,
                                     std::string& sResult, std::string& sComment,
                                     std::string& sRequirement, std::string& sBuild,
                                     std::string& sAppend, std::string& sAPIToken,
                                     std::string& sAPIDirectory, std::string& sAgentNameAPI) {
  return TrapErrors(
      [&]() -> std::string {
        const std::string agent = sAgentNameAPI.empty() ? state_.mAgentName : sAgentNameAPI;
        const std::string directory = sAPIDirectory.empty() ? "wexa" : sAPIDirectory;
        const std::string append =
            sAppend.empty() || Upper(Trim(sAppend)) == "FALSE" ? "0" : "1";
        const std::string token = sAPIToken.empty() ? state_.sZRToken : sAPIToken;
        sResult = VerdictCode(sResult);

        // The directory is a path of the service: it may name sub-folders but
        // cannot add a query or a fragment.
        ServiceRequest request =
            client_.NewRequest("/" + PercentEncode(directory, "/") + "/" + std::string(service_path::kTestLog) + "?");
        request.Add("PACKAGE", sPACKAGE)
            .Add("CASE", sCASE)
            .Add("RELEASE", sRELEASE)
            .Add("ENVIRONMENT", sENVIRONMENT)
            .Add("RESULT", sResult)
            .Add("COMMENT", sComment)
            .Add("AGENT", agent)
            .Add("APPEND", append)
            .Add("REQUIREMENT", sRequirement)
            .Add("BUILD", sBuild)
            .AddToken("TOKEN", token, sAPIToken.empty() ? keys::kZRToken.name : "argument")
            .Journal(journal_kind::kTestLog);
        const ServiceAnswer answer = client_.SendRequest(request);

        // A service that said nothing is a failure over either transport, also
        // where the transport's marker itself is four characters long.
        std::string result;
        if (!answer.answered || answer.text.size() < 4) {
          result = answer_text::kFailed;
        } else {
          result = IsAccepted(answer.text) ? answer.text : "OK";
        }
        if (DevMode(state_)) {
          const std::string section = "WEXA-" + Upper(state_.sComputerName);
          config_.WriteTrace(state_.slocalUserConfigfile, section, "sQAURL", request.Traced());
          config_.WriteTrace(state_.slocalUserConfigfile, section, "sQAURL-Result", result);
        }
        return result;
      },
      [](const AutomationError&) -> std::string { return "0"; });
}

}  // namespace glimra::zelmor
