/*
 * Finds and ends processes by their executable name. A name without a dot must match the whole
 * executable name, ignoring case; a name with a dot need only match the end, so app.bin also
 * matches myapp.bin. FindProcess turns an AutomationError from listing into false. KillProcess
 * lets listing errors through and ignores each Terminate result.
 */
#include "capture/processes.h"

#include "core/error_styles.h"
#include "text/ascii.h"

namespace glimra::zelmor {

using platform::ProcessTable;

bool MatchesProcessName(std::string_view executable, std::string_view name) {
  if (name.find('.') == std::string_view::npos) return text::EqualsNoCase(executable, name);
  if (name.size() > executable.size()) return false;
  return text::EqualsNoCase(executable.substr(executable.size() - name.size()), name);
}

Processes::Processes(const platform::Platform& platform) : platform_(platform) {}

bool Processes::FindProcess(std::string& NameProcess) {
  if (NameProcess.empty()) return false;
  return TrapErrors(
      [&] {
        for (const auto& p : platform_.processes->List(ProcessTable::Detail::Name)) {
          if (MatchesProcessName(p.name, NameProcess)) return true;
        }
        return false;
      },
      [](const automation::AutomationError&) { return false; });
}

void Processes::KillProcess(std::string& NameProcess) {
  if (NameProcess.empty()) return;
  for (const auto& p : platform_.processes->List(ProcessTable::Detail::Name)) {
    // No result to give: a process that is gone already, or not ours to end, is passed over.
    if (MatchesProcessName(p.name, NameProcess)) (void)platform_.processes->Terminate(p.pid);
  }
}

}  // namespace glimra::zelmor
