// Control of the two recorder programs (screen recorder and WEXA video
// recorder). They are separate processes; the library tells them where to
// write and when to stop only through keys of "setting-wexa" in the agent
// configuration file, and starts and ends them by program name.
#pragma once

#include <cstdint>
#include <string>

#include "automation/variant.h"
#include "capture/processes.h"
#include "core/agent_config.h"
#include "core/object_state.h"
#include "platform/platform.h"

namespace glimra::zelmor {

class ScreenRecorders {
 public:
  ScreenRecorders(ObjectState& state, const platform::Platform& platform, AgentConfig& config,
                  Processes& processes);

  // Starts the screen recorder when its program file exists. Traps nothing.
  automation::Variant StartScreenCapture();
  // 1 started, 0 the WEXA recorder program is missing, -1 an error.
  [[nodiscard]] std::int16_t StartKRVVideoCapture(std::int32_t& lrec,
                                                  automation::Variant& sMaxRecTimeMS);
  [[nodiscard]] std::int16_t StartWEXAVideoCapture();
  // 0 in every case.
  [[nodiscard]] std::int16_t StopKRVVideoCapture(automation::Variant& lTestCaseID);
  // 1 stop requested, 0 an error.
  [[nodiscard]] std::int16_t StopWEXAVideoCapture();

 private:
  void WriteControls(std::initializer_list<platform::IniEntry> entries);
  void Kill(const char* program);
  void KillVideoRecorderQuietly();

  ObjectState& state_;
  const platform::Platform& platform_;
  AgentConfig& config_;
  Processes& processes_;
  std::string mVideoFile;  // the file the last start asked for
};

}  // namespace glimra::zelmor
