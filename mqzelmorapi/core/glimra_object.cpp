#include "mqzelmorapi/core/glimra_object.h"

#include <utility>

namespace glimra::zelmor {

using automation::Variant;

GlimraTest::GlimraTest(platform::Platform platform)
    : platform_(std::move(platform)), config_(state_, platform_), system_(state_, platform_),
      screenshots_(state_, platform_, config_),
      registration_(state_, platform_, config_, screenshots_) {
  config_.StartUp();
}

std::string GlimraTest::ReadIni(Variant& sSection, Variant& sKeyName, Variant& sIniPath) {
  return config_.ReadIni(sSection, sKeyName, sIniPath);
}

std::int16_t GlimraTest::writeini(Variant& strSection, Variant& strKeyName, Variant& strText,
                                  Variant& strFilename) {
  return config_.writeini(strSection, strKeyName, strText, strFilename);
}

std::string GlimraTest::InitialiseTest(Variant& sBuild, Variant& sSuite, Variant& sScriptName,
                                       Variant& sENVIRONMENT, Variant& sConfigID) {
  return config_.InitialiseTest(sBuild, sSuite, sScriptName, sENVIRONMENT, sConfigID);
}

std::string GlimraTest::InitialiseAgent(std::string& sConfig, std::string& sValue) {
  return config_.InitialiseAgent(sConfig, sValue);
}

void GlimraTest::LoadScreenshotFolders() { config_.LoadScreenshotFolders(); }

Variant GlimraTest::GoSleep(std::int16_t iWaitInSeconds) {
  return system_.GoSleep(iWaitInSeconds);
}

std::string GlimraTest::GetSystemEnvironmentVariable(Variant& sEnvVariable) {
  return system_.GetSystemEnvironmentVariable(sEnvVariable);
}

std::int16_t GlimraTest::DownloadFile(Variant& sURL, Variant& sPath) {
  return system_.DownloadFile(sURL, sPath);
}

std::string GlimraTest::GetComputerName() { return system_.GetComputerName(); }
std::string GlimraTest::GetUserProfile() { return system_.GetUserProfile(); }
std::string GlimraTest::GetUserName() { return system_.GetUserName(); }

std::int16_t GlimraTest::check_threshold(std::int32_t& lpid, std::string& sfile) {
  return registration_.check_threshold(lpid, sfile);
}

std::int16_t GlimraTest::ErrorManager(Variant& ErrNumber, Variant& ErrDescription,
                                      Variant& CaptureScreen, Variant& ForceLog,
                                      Variant& lTestCaseID) {
  return registration_.ErrorManager(ErrNumber, ErrDescription, CaptureScreen, ForceLog,
                                    lTestCaseID);
}

}  // namespace glimra::zelmor
