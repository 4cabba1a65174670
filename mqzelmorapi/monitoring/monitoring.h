// Synthetic transaction monitoring: named transactions started and stopped
// by any object or process of the agent (their state lives in INI entries),
// the comment and verdict of the last reported transaction, and the memory of
// a process of the agent's user.
#pragma once

#include <cstdint>
#include <string>

#include "automation/class_builder.h"
#include "capture/screenshot.h"
#include "core/agent_config.h"
#include "core/object_state.h"
#include "reporting/reporting.h"
#include "platform/platform.h"

namespace glimra::zelmor {

class Monitoring {
 public:
  Monitoring(ObjectState& state, AgentConfig& config, const platform::Platform& platform,
             Reporting& reporting, Screenshots& screenshots);

  // "OK", or the text of the error that stopped it.
  [[nodiscard]] std::string Start_Synthetic(std::string& sPerformanceCounter);
  // "OK" (also when measured but not reported), "ERR#002" when the screenshot
  // was not saved, or the text of the error that stopped it.
  [[nodiscard]] std::string Stop_Synthetic(std::string& sPerformanceCounter,
                                           std::int16_t& iScreenshot);
  // Reads the transaction's identifier from the agent transaction file into
  // sSERIAL_ID. "1", or "ERR#001" on an error.
  [[nodiscard]] std::string UpdateStart(std::string& sPerformanceCounterName);
  // Whole seconds since 1970 of `dFrom`, or of now for the zero date.
  std::string GetUnixTimeStamp(automation::Date dFrom);

  // Comment and verdict of the last transaction this agent reported. "OK",
  // or "#ERR001" on an error.
  [[nodiscard]] std::string SavePerfLog(std::string& sComment, std::string& sResult,
                                        std::int16_t& iScreenshot);

  // Working set of the first process of that name owned by the agent's user,
  // readable ("117.74 MB"); empty when there is none. Never raises.
  std::string GetProcessMemory(std::string app_name);

 private:
  ObjectState& state_;
  AgentConfig& config_;
  const platform::Platform& platform_;
  Reporting& reporting_;
  Screenshots& screenshots_;
};

// A byte count as text with the unit that suits it ("1.5 KB", "1023 Bytes");
// empty below one byte.
std::string FormatByteSize(double bytes);
// `value` rounded (halves away from zero) to 2 decimals below 10, 1 below
// 100, else to the default 2.
double SizeDecimals(double value);

}  // namespace glimra::zelmor
