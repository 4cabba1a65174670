/*
 * Script-facing helpers over the platform services and the shared object state: a pause,
 * environment lookups, the agent and user names, and a download into a folder. Every method but
 * the constructor and GoSleep runs its work through TrapErrors, so an AutomationError becomes an
 * empty string, or -1 for DownloadFile, instead of reaching the script.
 */
#include "utilities/system_info.h"

#include <limits>

#include "core/error_styles.h"
#include "core/setting_keys.h"
#include "core/text.h"

namespace glimra::zelmor {

using automation::AutomationError;
using automation::Variant;

SystemInfo::SystemInfo(ObjectState& state, const platform::Platform& platform)
    : state_(state), platform_(platform) {}

Variant SystemInfo::GoSleep(std::int16_t seconds) {
  // A negative count waits one second; zero stays zero and asks for a 0 ms sleep.
  if (seconds < 0) seconds = 1;
  // Computed in int, so 33 seconds yields 33000 and is caught below instead of wrapping in 16
  // bits.
  int ms = seconds * 1000;
  if (ms > std::numeric_limits<std::int16_t>::max()) {
    throw AutomationError(automation::err::kOverflow);
  }
  platform_.sleeper->SleepMs(static_cast<std::uint32_t>(ms));
  return Variant();
}

std::string SystemInfo::GetSystemEnvironmentVariable(Variant& name) {
  return TrapErrors(
      [&]() -> std::string {
        // A missing or empty name and an unset variable all read as an empty string.
        if (name.IsMissing()) return {};
        std::string text = name.ToString();
        if (text.empty()) return {};
        return platform_.environment->Get(text).value_or("");
      },
      [](const AutomationError&) -> std::string { return {}; });
}

std::int16_t SystemInfo::DownloadFile(Variant& url, Variant& folder) {
  return TrapErrors(
      [&]() -> std::int16_t {
        std::string path = folder.ToString();
        // Only one trailing slash is removed, e.g. "dl//" becomes "dl/", and the trimmed text is
        // written back into the caller's variant.
        if (EndsWith(path, "/")) {
          path.pop_back();
          folder = Variant(path);
        }
        if (!platform_.file_system->FolderExists(path)) platform_.file_system->CreateFolder(path);
        // Optional settings, not among the defaults written at first start.
        platform::DownloadLimits limits;
        // Reads a key from section "setting" of the user's config file, trimmed of surrounding
        // blanks.
        auto setting = [&](std::string_view key) {
          return Trim(platform_.ini->Read(state_.slocalUserConfigfile, "setting", key));
        };
        // At most a hundred years, so that the milliseconds cannot overflow.
        limits.timeout_ms = PositiveUpTo(setting(keys::kDownloadTimeout.name),
                                         limits.timeout_ms / 1000, 36500LL * 86400) *
                            1000;
        limits.max_bytes = PositiveOr(setting(keys::kDownloadMaxBytes.name), limits.max_bytes);
        platform::DownloadResult got =
            platform_.downloader->Download(url.ToString(), path, limits);
        return got.delivered ? 1 : 0;
      },
      [](const AutomationError&) -> std::int16_t { return -1; });
}

std::string SystemInfo::GetComputerName() {
  return TrapErrors([&] { return state_.mAgentName; },
                    [](const AutomationError&) { return std::string(); });
}

std::string SystemInfo::GetUserProfile() {
  return TrapErrors([&] { return Upper(Trim(platform_.environment->UserProfile())); },
                    [](const AutomationError&) { return std::string(); });
}

std::string SystemInfo::GetUserName() {
  return TrapErrors([&] { return Upper(Trim(platform_.environment->UserName())); },
                    [](const AutomationError&) { return std::string(); });
}

}  // namespace glimra::zelmor
