/*
 * Finds the working set of a named process owned by the agent's user and writes byte counts as
 * text with a 1024-step unit. GetProcessMemory lists the processes, matches the name
 * case-insensitively and the owner exactly, then formats through FormatByteSize, which scales the
 * count and rounds it with SizeDecimals.
 */
#include <cmath>
#include <cstdlib>
#include <string>

#include "text/ascii.h"
#include "automation/variant.h"
#include "core/error_styles.h"
#include "core/text.h"
#include "monitoring/monitoring.h"

namespace glimra::zelmor {

std::string Monitoring::GetProcessMemory(std::string app_name) {
  std::string result;
  std::vector<platform::ProcessInfo> processes;
  // A listing that fails leaves the vector empty, so the answer is empty.
  SkipOnError([&] { processes = platform_.processes->List(platform::ProcessTable::Detail::Full); });
  for (const platform::ProcessInfo& p : processes) {
    if (app_name.empty() || !text::EqualsNoCase(p.name, app_name)) continue;
    // Only the agent user's own processes are ever reported.
    if (Upper(Trim(p.user)) != state_.sAgentWEXAUserName) continue;
    SkipOnError([&] {
      // A zero working set reads "0 Bytes", because FormatByteSize answers empty below one byte.
      // The loop stops at the first match even if formatting failed.
      result = p.working_set > 0 ? FormatByteSize(static_cast<double>(p.working_set)) : "0 Bytes";
    });
    break;
  }
  return result;
}

double SizeDecimals(double value) {
  const int places = value < 10 ? 2 : value < 100 ? 1 : 2;
  // Round the number as it reads in 15 digits, so that 1.005 counts as a half.
  const double shown = std::strtod(automation::FormatDouble(value).c_str(), nullptr);
  const double scale = std::pow(10.0, places);
  const double scaled = shown * scale;
  const double whole = std::trunc(scaled);
  const double fraction = std::fabs(scaled - whole);
  // A fraction within 1e-9 of a half moves away from zero. For example, 1.005 scaled by 100 gives
  // about 100.4999999, whole 100, which becomes 101 and then 1.01.
  const double rounded =
      std::fabs(fraction - 0.5) < 1e-9 ? whole + std::copysign(1.0, scaled) : std::round(scaled);
  return rounded / scale;
}

std::string FormatByteSize(double bytes) {
  static constexpr const char* kUnits[] = {"Bytes", "KB", "MB", "GB", "TB",
                                           "PB",    "EB", "ZB", "YB"};
  if (!(bytes >= 1)) return {};
  int unit = 8;
  while (unit > 0 && std::pow(1024.0, unit) > bytes) --unit;
  const double value = SizeDecimals(bytes / std::pow(1024.0, unit));
  return automation::FormatDouble(value) + " " + kUnits[unit];
}

}  // namespace glimra::zelmor
