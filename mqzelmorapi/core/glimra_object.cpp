#include "mqzelmorapi/core/glimra_object.h"

#include <utility>

namespace glimra::zelmor {

using automation::Variant;

// Builds every subsystem over the one shared state_ and platform_. Each subsystem is also handed
// the others it works through, and every one handed over appears earlier in this list. The body
// runs config_.StartUp() only after all of them exist. StartUp finds the profile folder, creates
// the per-user folders and defaults on first use, and loads the settings into state_. If it
// raises, for example because there is no profile folder or a folder cannot be created,
// construction fails and no object is handed to the creator.
GlimraTest::GlimraTest(platform::Platform platform)
    : platform_(std::move(platform)), config_(state_, platform_), system_(state_, platform_),
      files_(state_, platform_),
      compare_(state_, platform_, files_),
      registry_(state_, platform_),
      screenshots_(state_, platform_, config_),
      processes_(platform_),
      recorders_(state_, platform_, config_, processes_),
      registration_(state_, platform_, config_, files_, screenshots_),
      reporting_(state_, config_, platform_, registration_),
      monitoring_(state_, config_, platform_, reporting_, screenshots_) {
  // StartUp must come before any member call: the file paths in state_ that the INI and file
  // members use are set by it.
  config_.StartUp();
}

// Nothing is trapped here: a section, key or file that cannot be turned into text raises to the
// script. A value longer than AgentConfig::kMaxReadLength (254) comes back cut to that length.
std::string GlimraTest::ReadIni(Variant& sSection, Variant& sKeyName, Variant& sIniPath) {
  return config_.ReadIni(sSection, sKeyName, sIniPath);
}

std::int16_t GlimraTest::writeini(Variant& strSection, Variant& strKeyName, Variant& strText,
                                  Variant& strFilename) {
  return config_.writeini(strSection, strKeyName, strText, strFilename);
}

// Writes build, suite, script name, environment and configuration id, with a time stamp, to the
// computer-and-user section of the test-context file. A refused entry still answers "OK"; only a
// raised error gives answer_text::kFailed ("ERR#001").
std::string GlimraTest::InitialiseTest(Variant& sBuild, Variant& sSuite, Variant& sScriptName,
                                       Variant& sENVIRONMENT, Variant& sConfigID) {
  return config_.InitialiseTest(sBuild, sSuite, sScriptName, sENVIRONMENT, sConfigID);
}

// The key is stored even when the library never reads it. The only sign of that is a warning in
// the run-time trace section; the answer is still "OK" unless the write raised.
std::string GlimraTest::InitialiseAgent(std::string& sConfig, std::string& sValue) {
  return config_.InitialiseAgent(sConfig, sValue);
}

// Reads the screenshot folder setting and uses it for both folders. An empty result falls back to
// the installed paths, and both folders are made to end in "/". Each of the three steps is skipped
// on its own if it raises.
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

Variant GlimraTest::startscreencapture() { return recorders_.startscreencapture(); }

std::int16_t GlimraTest::StartKRVVideoCapture(std::int32_t& lrec, Variant& sMaxRecTimeMS) {
  return recorders_.StartKRVVideoCapture(lrec, sMaxRecTimeMS);
}

std::int16_t GlimraTest::StartWEXAVideoCapture() { return recorders_.StartWEXAVideoCapture(); }

std::int16_t GlimraTest::StopKRVVideoCapture(Variant& lTestCaseID) {
  return recorders_.StopKRVVideoCapture(lTestCaseID);
}

std::int16_t GlimraTest::StopWEXAVideoCapture() { return recorders_.StopWEXAVideoCapture(); }
void GlimraTest::KillProcess(std::string& NameProcess) { processes_.KillProcess(NameProcess); }
bool GlimraTest::FindProcess(std::string& NameProcess) { return processes_.FindProcess(NameProcess); }

std::string GlimraTest::UpdateStart(std::string& sPerformanceCounterName) {
  return monitoring_.UpdateStart(sPerformanceCounterName);
}

std::string GlimraTest::Start_Synthetic(std::string& sPerformanceCounter) {
  return monitoring_.Start_Synthetic(sPerformanceCounter);
}

std::string GlimraTest::SavePerfLog(std::string& sComment, std::string& sResult,
                                    std::int16_t& iScreenshot) {
  return monitoring_.SavePerfLog(sComment, sResult, iScreenshot);
}

std::string GlimraTest::Stop_Synthetic(std::string& sPerformanceCounter, std::int16_t& iScreenshot) {
  return monitoring_.Stop_Synthetic(sPerformanceCounter, iScreenshot);
}

// The by-value parameter is moved on, so the subsystem takes the caller's copy without another
// one.
std::string GlimraTest::GetProcessMemory(std::string app_name) {
  return monitoring_.GetProcessMemory(std::move(app_name));
}

std::string GlimraTest::GetUnixTimeStamp(automation::Date dFrom) {
  return monitoring_.GetUnixTimeStamp(dFrom);
}

Variant GlimraTest::exporthistory(std::string& sFile2, std::int32_t& pid, std::string& sid,
                                  std::int32_t& idnum, std::string& stime) {
  return reporting_.exporthistory(sFile2, pid, sid, idnum, stime);
}

Variant GlimraTest::sendscreen(std::int32_t& lcheckid) { return reporting_.sendscreen(lcheckid); }

Variant GlimraTest::UpdateZelmor(std::string& lcheckid) { return reporting_.UpdateZelmor(lcheckid); }

Variant GlimraTest::splithistorystring(std::string& smedia, std::int32_t& pid, std::string& sid,
                                       std::int32_t& idnum, std::string& stime) {
  return reporting_.splithistorystring(smedia, pid, sid, idnum, stime);
}

Variant GlimraTest::splitstring(std::string& smedia, std::int32_t& pid, std::string& agent) {
  return reporting_.splitstring(smedia, pid, agent);
}

std::string GlimraTest::UpdateSendLog(std::string& sPACKAGE, std::string& sCASE,
                                      std::string& sRELEASE, std::string& sENVIRONMENT,
                                      std::string& sResult, std::string& sComment,
                                      std::string& sRequirement, std::string& sBuild,
                                      std::string& sAppend, std::string& sAPIToken,
                                      std::string& sAPIDirectory, std::string& sAgentNameAPI) {
  return reporting_.UpdateSendLog(sPACKAGE, sCASE, sRELEASE, sENVIRONMENT, sResult, sComment,
                                  sRequirement, sBuild, sAppend, sAPIToken, sAPIDirectory,
                                  sAgentNameAPI);
}

std::int16_t GlimraTest::check_threshold(std::int32_t& lpid, std::string& sfile) {
  return registration_.check_threshold(lpid, sfile);
}

std::int16_t GlimraTest::ErrorManager(Variant& ErrNumber, Variant& ErrDescription,
                                      Variant& CaptureScreen, Variant& ForceLog,
                                      Variant& lTestCaseID) {
  return registration_.ErrorManager(ErrNumber, ErrDescription, CaptureScreen, ForceLog,
                                    lTestCaseID);
}

// Both folder and file name are moved into files_. iWaitInSeconds goes by reference, so files_
// sees the script's own variable rather than a copy.
std::int16_t GlimraTest::WaitForFile(std::string sDirectory, std::string sFileToFind,
                                     std::int16_t iNumberOfTests, std::int16_t& iWaitInSeconds) {
  return files_.WaitForFile(std::move(sDirectory), std::move(sFileToFind), iNumberOfTests,
                            iWaitInSeconds);
}
std::int16_t GlimraTest::DeleteFile(Variant& sfile) { return files_.DeleteFile(sfile); }
std::int16_t GlimraTest::MoveFile(Variant& sFileSrc, Variant& sFileDst) {
  return files_.MoveFile(sFileSrc, sFileDst);
}
std::int16_t GlimraTest::CopyFile(Variant& sFileSrc, Variant& sFileDst) {
  return files_.CopyFile(sFileSrc, sFileDst);
}
std::int16_t GlimraTest::RenameFile(Variant& sFileSrc, Variant& sFileDst) {
  return files_.RenameFile(sFileSrc, sFileDst);
}
std::int16_t GlimraTest::DeleteAllFiles(Variant& sFolderSpec) {
  return files_.DeleteAllFiles(sFolderSpec);
}
// FullPath is moved into files_, which gives the answer; this member adds no check of its own.
bool GlimraTest::KillFolder(std::string FullPath) { return files_.KillFolder(std::move(FullPath)); }
// The file name and search text are moved. The two switches go through unchanged, so their meaning
// is whatever files_ gives them.
std::int16_t GlimraTest::SearchFileString(std::string sFile1, std::string sStrSearchItem,
                                          std::int16_t iCaseSens, std::int16_t iExactStringMatch) {
  return files_.SearchFileString(std::move(sFile1), std::move(sStrSearchItem), iCaseSens,
                                 iExactStringMatch);
}
// The folder text is moved, while iCreateMissingFolder stays a reference into the script's
// variable.
std::int16_t GlimraTest::VerifyFolderExists(std::string sSrcFolder,
                                            std::int16_t& iCreateMissingFolder) {
  return files_.VerifyFolderExists(std::move(sSrcFolder), iCreateMissingFolder);
}
std::int16_t GlimraTest::VerifyFileExists(std::string& sSrcFile) {
  return files_.VerifyFileExists(sSrcFile);
}
std::int16_t GlimraTest::GenerateFileCopy(std::string& sSrcFile, std::string& sDesFile) {
  return files_.GenerateFileCopy(sSrcFile, sDesFile);
}
std::string GlimraTest::NameFromFullPath(std::string& sFullPath) {
  return files_.NameFromFullPath(sFullPath);
}
// Both paths are moved into compare_, which was built with files_ and does the comparison.
std::int16_t GlimraTest::CompareFiles(std::string file1, std::string file2,
                                      std::int16_t& iSortFiles) {
  return compare_.CompareFiles(std::move(file1), std::move(file2), iSortFiles);
}

// The registry members return 32-bit results from registry_ unchanged, unlike the 16-bit answers
// of the file members.
std::int32_t GlimraTest::SetRegKeyValue(Variant& vValue, Variant& sValueType, std::string& sPath,
                                        Variant& sKeyName, std::string& sSubKey) {
  return registry_.SetRegKeyValue(vValue, sValueType, sPath, sKeyName, sSubKey);
}
std::int32_t GlimraTest::CreateRegKey(std::string& sPath, Variant& sKeyName) {
  return registry_.CreateRegKey(sPath, sKeyName);
}
std::int32_t GlimraTest::CheckRegKeyExists(std::string& sPath, Variant& sKeyName,
                                           std::string& sSubKey) {
  return registry_.CheckRegKeyExists(sPath, sKeyName, sSubKey);
}
std::string GlimraTest::GetRegKeyValue(std::string& sPath, Variant& sKeyName, Variant& sSubKey) {
  return registry_.GetRegKeyValue(sPath, sKeyName, sSubKey);
}

}  // namespace glimra::zelmor
