// Everyday helpers for scripts: a pause, environment values, the agent, user
// and profile names, and downloads into a folder.
#pragma once

#include <cstdint>
#include <string>

#include "automation/variant.h"
#include "core/object_state.h"
#include "platform/platform.h"

namespace glimra::zelmor {

class SystemInfo {
 public:
  SystemInfo(ObjectState& state, const platform::Platform& platform);

  // Raises Overflow (6) from 33 seconds on: the wait is counted in 16 bits of
  // milliseconds. Traps nothing.
  automation::Variant GoSleep(std::int16_t seconds);
  std::string GetSystemEnvironmentVariable(automation::Variant& name);
  // 1 stored, 0 nothing delivered, -1 an error (a body that cannot be stored
  // included). Drops one trailing separator from the caller's `folder` and
  // creates that folder (one level) when missing. Settings "sDownloadTimeout"
  // (seconds, default 600) and "sDownloadMaxBytes" (default 2 GiB) of section
  // "setting" bound a download.
  [[nodiscard]] std::int16_t DownloadFile(automation::Variant& url, automation::Variant& folder);
  std::string GetComputerName();
  std::string GetUserProfile();
  std::string GetUserName();

 private:
  ObjectState& state_;
  const platform::Platform& platform_;
};

}  // namespace glimra::zelmor
