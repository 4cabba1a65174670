// GlimraTest: the one creatable class scripts use. A thin facade: it owns the
// object's state and one service per subsystem, and each public member
// forwards to its service. The member table (member_table.cpp) publishes the
// members to late-bound callers.
#pragma once

#include <cstdint>
#include <string>

#include "automation/dispatch.h"
#include "automation/variant.h"
#include "mqzelmorapi/capture/screenshot.h"
#include "mqzelmorapi/core/agent_config.h"
#include "mqzelmorapi/core/object_state.h"
#include "mqzelmorapi/core/system_info.h"
#include "mqzelmorapi/registration/registration.h"
#include "platform/platform.h"

namespace glimra::zelmor {

inline constexpr const char* kProgId = "MarlQuistZelmorAPI.GlimraTest";

class GlimraTest final : public automation::Dispatchable {
 public:
  // Runs the start-up; raises when it fails, and then no object exists.
  explicit GlimraTest(platform::Platform platform);
  // The services hold references into the object.
  GlimraTest(const GlimraTest&) = delete;
  GlimraTest& operator=(const GlimraTest&) = delete;

  static const automation::ClassInfo& Members();
  const automation::ClassInfo& class_info() const override { return Members(); }

  ObjectState& state() { return state_; }
  AgentConfig& config() { return config_; }
  Registration& registration() { return registration_; }
  Screenshots& screenshots() { return screenshots_; }

  // Configuration.
  std::string ReadIni(automation::Variant& sSection, automation::Variant& sKeyName,
                      automation::Variant& sIniPath);
  std::int16_t writeini(automation::Variant& strSection, automation::Variant& strKeyName,
                        automation::Variant& strText, automation::Variant& strFilename);
  std::string InitialiseTest(automation::Variant& sBuild, automation::Variant& sSuite,
                             automation::Variant& sScriptName, automation::Variant& sENVIRONMENT,
                             automation::Variant& sConfigID);
  std::string InitialiseAgent(std::string& sConfig, std::string& sValue);
  void LoadScreenshotFolders();

  // Test result registration.
  std::int16_t check_threshold(std::int32_t& lpid, std::string& sfile);
  std::int16_t ErrorManager(automation::Variant& ErrNumber, automation::Variant& ErrDescription,
                            automation::Variant& CaptureScreen, automation::Variant& ForceLog,
                            automation::Variant& lTestCaseID);

  // System information.
  automation::Variant GoSleep(std::int16_t iWaitInSeconds);
  std::string GetSystemEnvironmentVariable(automation::Variant& sEnvVariable);
  std::int16_t DownloadFile(automation::Variant& sURL, automation::Variant& sPath);
  std::string GetComputerName();
  std::string GetUserProfile();
  std::string GetUserName();

 private:
  platform::Platform platform_;
  ObjectState state_;
  AgentConfig config_;
  SystemInfo system_;
  Screenshots screenshots_;
  Registration registration_;  // takes screenshots
};

}  // namespace glimra::zelmor
