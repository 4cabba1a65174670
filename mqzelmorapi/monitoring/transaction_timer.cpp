#include <cerrno>
#include <string>

#include "automation/error.h"
#include "automation/variant.h"
#include "core/error_styles.h"
#include "core/answer_texts.h"
#include "core/setting_keys.h"
#include "core/text.h"
#include "monitoring/date_utc.h"
#include "monitoring/monitoring.h"
#include "core/transaction.h"
#include "core/transaction_state.h"
#include "platform/errors.h"

namespace glimra::zelmor {
namespace {

using automation::AutomationError;
using automation::Variant;


}  // namespace

Monitoring::Monitoring(ObjectState& state, AgentConfig& config, const platform::Platform& platform,
                       Reporting& reporting, Screenshots& screenshots)
    : state_(state),
      config_(config),
      platform_(platform),
      reporting_(reporting),
      screenshots_(screenshots) {}

std::string Monitoring::Start_Synthetic(std::string& sPerformanceCounter) {
  // First, so that the bookkeeping below does not count towards the response.
  const std::uint32_t tick = platform_.clock->TickCount();
  return TrapErrors(
      [&]() -> std::string {
        const platform::Clock& clock = *platform_.clock;
        const auto now = clock.Now();
        const UtcSeconds utc = DateToUTC(clock);
        const std::string id = zelmor::GetUnixTimeStamp(clock, 0.0);
        const std::string video = state_.sLocalWEXAVideo;
        state_.sComputerName = state_.mAgentName;
        state_.sPerformanceCounterName = Upper(Trim(sPerformanceCounter));

        const std::string& file = state_.slocalUserConfigfile;
        const std::string section = TransactionSection(state_, state_.sPerformanceCounterName);
        const LocalSeconds local(std::chrono::floor<std::chrono::seconds>(now).time_since_epoch() +
                                 std::chrono::seconds(clock.UtcOffsetSeconds(now)));
        // Signed 32-bit text, as the classic tick reads; the stop takes differences modulo 2^32.
        const std::string start = std::to_string(static_cast<std::int32_t>(tick));
        const std::string mq_start = automation::FormatDate(ToAutomationDate(utc.time_since_epoch()));
        const std::string start_date = FormatDayFirstDate(local);
        const std::string updated = platform::FormatLocalDateTime(clock, now);
        // One change of the file: a stop never sees half a start. A start that
        // could not be written (a full disk, a read-only file) is no start: it
        // answers the write's error, as the stop would otherwise find nothing
        // and lose the measurement.
        errno = 0;
        if (!config_.WriteKeys(file, section,
                               {{"STARTTIMER", start},
                                {"MQ_START", mq_start},
                                {"START_DATE", start_date},
                                {"COUNTERNAME", state_.sPerformanceCounterName},
                                {"LOGDESC", video},
                                {"UPDATED", updated},
                                {"SERIAL_ID", id}})) {
          platform::RaiseErrno(errno != 0 ? errno : EIO, platform::Operand::File, file);
        }
        // The recorder's flag: the start is stored whether or not it is.
        (void)config_.Write(file, kRecorderSection, "ikill", "0");
        return "OK";
      },
      [](const AutomationError& e) -> std::string { return e.description(); });
}

std::string Monitoring::Stop_Synthetic(std::string& sPerformanceCounter, std::int16_t& iScreenshot) {
  const std::uint32_t tick = platform_.clock->TickCount();
  const std::string& file = state_.slocalUserConfigfile;
  return TrapErrors(
      [&]() -> std::string {
        platform::Sleeper& sleeper = *platform_.sleeper;
        Transaction transaction;
        transaction.stop_tick = tick;
        transaction.stop = FormatDayFirstDateTime(DateToUTC(*platform_.clock));
        state_.dStop2 = transaction.stop;

        std::int16_t captured = 0;
        if (iScreenshot == 1) {
          captured = screenshots_.CaptureEvidence();
        }

        const std::string process = config_.Read(file, kRecorderSection, "sProcessName");
        if (!Trim(process).empty() && process.size() > 4 && EndsWith(Upper(Trim(process)), "EXE")) {
          GetProcessMemory(Trim(process));  // measured; the upload does not carry it
        }

        state_.sComputerName = state_.mAgentName;
        transaction.name = sPerformanceCounter;
        transaction.agent = state_.mAgentName;
        transaction.agent_section = AgentSection(state_);
        transaction.section = TransactionSection(state_, transaction.name);
        const std::string& section = transaction.section;
        const std::int32_t start = Variant(config_.Read(file, section, "STARTTIMER")).ToInt32();
        const std::string mq_start = config_.Read(file, section, "MQ_START");
        transaction.serial = config_.Read(file, section, "SERIAL_ID");
        // What a script reads after the stop.
        state_.sSERIAL_ID = transaction.serial;
        state_.sPerformanceCounterName = transaction.name;
        std::string max_response = config_.Read(file, "setting", keys::kMaxLogResponse.name);
        if (!IsNumeric(max_response)) max_response = "0";

        // The tick wraps every 2^32 ms: the difference modulo 2^32 is the elapsed time.
        const double response = (tick - static_cast<std::uint32_t>(start)) / 1000.0;
        transaction.response = response;
        // The upload sends what the entry holds: one that could not be
        // written sends the one before, as a later UpdateZelmor would.
        (void)config_.Write(file, section, "RESPONSE", automation::FormatDouble(response));
        Variant(mq_start).ToDate();  // a start that left no readable date is no start

        const std::string& trace_section = section;
        std::string failure;
        if (iScreenshot == 1 && captured == 1 && response > 0) {
          sleeper.Pump();
          state_.sTempFilePath2Email.clear();
          std::string& folder = state_.mScreenshotFolder;
          if (screenshots_.SaveClipboardPicture(folder, transaction.serial) == 0) {
            failure = answer_text::kPictureNotSaved;
          }
        }
        if (!failure.empty()) {
          // The recorder stops at its next look; a flag that could not be
          // written leaves it to its own limit.
          (void)config_.Write(file, kRecorderSection, "ikill", "1");
          if (DevMode(state_)) config_.WriteTrace(file, trace_section, "sStop", failure);
          return failure;
        }

        const std::int32_t limit = Variant(max_response).ToInt32();
        if (limit == 0 || response > limit || state_.mUpdateZelmor != "1") {
          reporting_.JournalMeasurement(transaction);
        }
        if (limit == 0 || response > limit) {
          if (DevMode(state_)) config_.WriteTrace(file, trace_section, "sStop", "OK-But Not Logged");
        } else {
          reporting_.UploadTransaction(transaction);
          if (DevMode(state_)) config_.WriteTrace(file, trace_section, "sStop", "OK");
        }
        return "OK";
      },
      [&](const AutomationError& e) -> std::string {
        // Best effort on the way out: the error's text is the result either way.
        SkipOnError([&] {
          (void)config_.Write(file, kRecorderSection, "START_SYNTH", "");
          (void)config_.Write(file, kRecorderSection, "ikill", "1");
        });
        return e.description();
      });
}

std::string Monitoring::UpdateStart(std::string& sPerformanceCounterName) {
  return TrapErrors(
      [&]() -> std::string {
        state_.sSERIAL_ID = config_.Read(state_.wexafile,
                                         sPerformanceCounterName + "-" + Upper(state_.mAgentName),
                                         "SERIAL_ID");
        return "1";
      },
      [](const AutomationError&) -> std::string { return answer_text::kFailed; });
}

std::string Monitoring::GetUnixTimeStamp(automation::Date dFrom) {
  std::string stamp;
  SkipOnError([&] { stamp = zelmor::GetUnixTimeStamp(*platform_.clock, dFrom.days); });
  return stamp;
}

}  // namespace glimra::zelmor
