#include "mqzelmorapi/reporting/reporting.h"

#include "mqzelmorapi/core/error_styles.h"
#include "mqzelmorapi/core/text.h"
#include "mqzelmorapi/monitoring/transaction_state.h"
#include "mqzelmorapi/reporting/service_paths.h"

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
      client_(state, config, *platform.http, *platform.clock) {}

void Reporting::DescribeTransaction(platform::JournalRequest& entry, const std::string& response,
                                    const std::string& section) const {
  entry.transaction = state_.sPerformanceCounterName;
  entry.agent = state_.mAgentName;
  entry.serial = state_.sSERIAL_ID;
  try {
    entry.response = Variant(response).ToDouble();
  } catch (const AutomationError&) {
    // No readable response: the entry goes without one rather than not at all.
  }
  entry.trace_file = state_.wexafile;
  entry.trace_section = section;
}

void Reporting::JournalMeasurement(const std::string& response) {
  SkipOnError([&] {
    platform::JournalRequest entry;
    entry.kind = journal_kind::kTransaction;
    DescribeTransaction(entry, response, TransactionSection(state_, state_.sPerformanceCounterName));
    client_.journal().Measured(entry);
  });
}

Variant Reporting::UpdateZelmor(std::string& /*lcheckid: the identifier sent is sSERIAL_ID*/) {
  if (state_.mUpdateZelmor != "1") return Variant();
  const std::string& config_file = state_.slocalUserConfigfile;
  std::string user, stop, logdesc, response, answer;
  std::string traced_url;
  std::string section;
  SkipOnError([&] { user = Upper(Trim(platform_.environment->UserName())); });
  SkipOnError([&] {
    stop = state_.dStop2;
    state_.dStop2.clear();
  });
  SkipOnError([&] {
    config_.Write(state_.wexafile, AgentSection(state_), "COUNTER", state_.sPerformanceCounterName);
  });
  SkipOnError([&] {
    section = TransactionSection(state_, state_.sPerformanceCounterName);
    logdesc = config_.Read(config_file, section, "LOGDESC");
    response = config_.Read(config_file, section, "RESPONSE");
    config_.Write(config_file, AgentSection(state_), "RESPONSE", response);
  });
  SkipOnError([&] { state_.sRunAgainError = "0"; });
  SkipOnError([&] {
    ServiceRequest request = client_.NewRequest(std::string(service_path::kSave) + "?");
    request.Add("PID", state_.sSERIAL_ID)
        .Add("RESPONSE", response)
        .Add("AGENT", state_.mAgentName)
        .Add("MQ_STOP", stop)
        .Add("LOGDESC", logdesc)
        .Add("COUNTERNAME", state_.sPerformanceCounterName)
        .Add("TYPE", "0")
        .Add("RESULT", "0")
        .Add("THRESHOLD", "0")
        .Add("USERPROFILE", user)
        .Add("VIDEO", logdesc)
        .Add("CPU", "0")
        .Add("MEM", "0")
        .Add("PROCESS", "0")
        .AddToken("TOKEN", state_.sZMONToken, "sZMONToken")
        .Journal(journal_kind::kTransaction);
    DescribeTransaction(request.journaled(), response, section);
    traced_url = request.Traced();
    answer = client_.SendRequest(request).text;
  });
  SkipOnError([&] {
    if (DevMode(state_)) config_.WriteTrace(config_file, section, "sURL", traced_url);
  });
  SkipOnError([&] {
    if (IsAccepted(answer)) {
      state_.sRunAgainError = "PASS";
      config_.WriteKeys(config_file, section,
                        {{"SERIAL_ID", state_.sSERIAL_ID}, {"COUNTERNAME", state_.sPerformanceCounterName}});
    } else {
      state_.sRunAgainError = "ERROR";
      config_.WriteKeys(config_file, section, {{"SERIAL_ID", ""}, {"COUNTERNAME", ""}});
      config_.WriteKeys(state_.wexafile, section,
                        {{"RESULT", "ERROR"}, {"EXPORTED", "3"}, {"LOGDESC", traced_url}});
    }
  });
  SkipOnError([&] {
    if (DevMode(state_)) config_.WriteTrace(config_file, section, "sRunAgainError", state_.sRunAgainError);
  });
  return Variant();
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
            .AddToken("TOKEN", token, sAPIToken.empty() ? "sZRToken" : "argument")
            .Journal(journal_kind::kTestLog);
        const ServiceAnswer answer = client_.SendRequest(request);

        // A service that said nothing is a failure over either transport, also
        // where the transport's marker itself is four characters long.
        std::string result;
        if (!answer.answered || answer.text.size() < 4) {
          result = "ERR#001";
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
