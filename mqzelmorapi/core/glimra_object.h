// GlimraTest: the one creatable class scripts use. A thin facade: it owns the
// object's state and one service per subsystem, and each public member
// forwards to its service. The member table (member_table.cpp) publishes the
// members to late-bound callers.
#pragma once

#include <cstdint>
#include <string>

#include "automation/dispatch.h"
#include "automation/variant.h"
#include "mqzelmorapi/capture/processes.h"
#include "mqzelmorapi/capture/recorders.h"
#include "mqzelmorapi/capture/screenshot.h"
#include "mqzelmorapi/core/agent_config.h"
#include "mqzelmorapi/core/object_state.h"
#include "mqzelmorapi/core/prog_id.h"
#include "mqzelmorapi/core/system_info.h"
#include "mqzelmorapi/monitoring/monitoring.h"
#include "mqzelmorapi/registration/registration.h"
#include "mqzelmorapi/utilities/file_compare.h"
#include "mqzelmorapi/utilities/files.h"
#include "mqzelmorapi/utilities/registry.h"
#include "mqzelmorapi/utilities/xml_checks.h"
#include "mqzelmorapi/reporting/reporting.h"
#include "platform/platform.h"

namespace glimra::zelmor {

// The object scripts create. Each public member forwards to one of the services held below. The
// start-up runs in the constructor, so a caller either gets a fully started object or an exception
// and no object. The accessors below hand other code in the library references into this object's
// own state and services, so what they change is what the object sees afterwards.
class GlimraTest final : public automation::Dispatchable {
 public:
  // Runs the start-up; raises when it fails, and then no object exists.
  explicit GlimraTest(platform::Platform platform);
  // The services hold references into the object.
  GlimraTest(const GlimraTest&) = delete;
  GlimraTest& operator=(const GlimraTest&) = delete;

  static const automation::ClassInfo& Members();
  // Returns the one static table from Members(), so every instance publishes the same member set
  // whatever its state.
  const automation::ClassInfo& class_info() const override { return Members(); }

  // References into this object, valid only while it lives; the command-line commands read and
  // change state and configuration through them.
  ObjectState& state() { return state_; }
  AgentConfig& config() { return config_; }
  Registration& registration() { return registration_; }
  Screenshots& screenshots() { return screenshots_; }
  Reporting& reporting() { return reporting_; }

  // Configuration.
  std::string ReadIni(automation::Variant& sSection, automation::Variant& sKeyName,
                      automation::Variant& sIniPath);
  // Unlike ReadIni, this returns a 16-bit status instead of text.
  std::int16_t writeini(automation::Variant& strSection, automation::Variant& strKeyName,
                        automation::Variant& strText, automation::Variant& strFilename);
  // Takes its five values as Variants by reference, the same way late-bound callers hand them
  // over.
  std::string InitialiseTest(automation::Variant& sBuild, automation::Variant& sSuite,
                             automation::Variant& sScriptName, automation::Variant& sENVIRONMENT,
                             automation::Variant& sConfigID);
  // Unlike most members here, takes plain strings by reference instead of Variants.
  std::string InitialiseAgent(std::string& sConfig, std::string& sValue);
  // Fills in the screenshot folder in the object's state; callers that read that folder call this
  // first.
  void LoadScreenshotFolders();

  // Test result registration.
  std::int16_t check_threshold(std::int32_t& lpid, std::string& sfile);
  // Groups the error number, description, screenshot and forced-log choices with the test case id
  // in one call.
  std::int16_t ErrorManager(automation::Variant& ErrNumber, automation::Variant& ErrDescription,
                            automation::Variant& CaptureScreen, automation::Variant& ForceLog,
                            automation::Variant& lTestCaseID);

  // System information.
  automation::Variant GoSleep(std::int16_t iWaitInSeconds);
  // Each system query forwards to the system information service.
  std::string GetSystemEnvironmentVariable(automation::Variant& sEnvVariable);
  std::int16_t DownloadFile(automation::Variant& sURL, automation::Variant& sPath);
  std::string GetComputerName();
  std::string GetUserProfile();
  std::string GetUserName();

  // Files and folders.
  Files& files() { return files_; }
  // The directory and file name are taken by value, the wait in seconds by reference.
  std::int16_t WaitForFile(std::string sDirectory, std::string sFileToFind,
                           std::int16_t iNumberOfTests, std::int16_t& iWaitInSeconds);
  // The single-file operations take Variants; the later ones take typed strings.
  std::int16_t DeleteFile(automation::Variant& sfile);
  std::int16_t MoveFile(automation::Variant& sFileSrc, automation::Variant& sFileDst);
  std::int16_t CopyFile(automation::Variant& sFileSrc, automation::Variant& sFileDst);
  std::int16_t RenameFile(automation::Variant& sFileSrc, automation::Variant& sFileDst);
  std::int16_t DeleteAllFiles(automation::Variant& sFolderSpec);
  // The one file operation here that answers with a bool rather than a 16-bit status.
  bool KillFolder(std::string FullPath);
  std::int16_t SearchFileString(std::string sFile1, std::string sStrSearchItem,
                                std::int16_t iCaseSens, std::int16_t iExactStringMatch);
  std::int16_t VerifyFolderExists(std::string sSrcFolder, std::int16_t& iCreateMissingFolder);
  std::int16_t VerifyFileExists(std::string& sSrcFile);
  std::int16_t GenerateFileCopy(std::string& sSrcFile, std::string& sDesFile);
  std::string NameFromFullPath(std::string& sFullPath);
  // Forwards to the comparison service, which is separate from the file service.
  std::int16_t CompareFiles(std::string file1, std::string file2, std::int16_t& iSortFiles);

  // Registry.
  std::int32_t SetRegKeyValue(automation::Variant& vValue, automation::Variant& sValueType,
                              std::string& sPath, automation::Variant& sKeyName,
                              std::string& sSubKey);
  // The registry members answer with 32-bit values, except GetRegKeyValue, which answers with
  // text.
  std::int32_t CreateRegKey(std::string& sPath, automation::Variant& sKeyName);
  std::int32_t CheckRegKeyExists(std::string& sPath, automation::Variant& sKeyName,
                                 std::string& sSubKey);
  std::string GetRegKeyValue(std::string& sPath, automation::Variant& sKeyName,
                             automation::Variant& sSubKey);
  // Screen recorders and processes.
  automation::Variant startscreencapture();
  // Two recorder families, one named with KRV and one with WEXA, each started and stopped by its
  // own pair of members.
  std::int16_t StartKRVVideoCapture(std::int32_t& lrec, automation::Variant& sMaxRecTimeMS);
  std::int16_t StartWEXAVideoCapture();
  std::int16_t StopKRVVideoCapture(automation::Variant& lTestCaseID);
  std::int16_t StopWEXAVideoCapture();
  // Takes the process name by reference and returns nothing, so a caller cannot learn from it
  // whether a process was found; FindProcess answers that.
  void KillProcess(std::string& NameProcess);
  bool FindProcess(std::string& NameProcess);
  // XML checks.
  std::int16_t GlimraXMLCompare(automation::Variant& file1, automation::Variant& file2,
                                automation::Variant& sScriptName, automation::Variant& iTestConfig,
                                automation::Variant& lTestCaseID,
                                automation::Variant& iIgnoreChildOrder,
                                automation::Variant& iIgnorePrefixes);
  // Both XML checks take the script name, test configuration and test case id along with the
  // files, as registration needs them.
  std::int16_t GlimraXSDValidate(automation::Variant& strXMLPath, automation::Variant& strXSDPath,
                                 automation::Variant& sScriptName, automation::Variant& iTestConfig,
                                 automation::Variant& lTestCaseID);

  // Transaction monitoring.
  std::string UpdateStart(std::string& sPerformanceCounterName);
  std::string Start_Synthetic(std::string& sPerformanceCounter);
  std::string SavePerfLog(std::string& sComment, std::string& sResult, std::int16_t& iScreenshot);
  std::string Stop_Synthetic(std::string& sPerformanceCounter, std::int16_t& iScreenshot);
  std::string GetProcessMemory(std::string app_name);
  // Takes an automation Date and answers with text rather than a number.
  std::string GetUnixTimeStamp(automation::Date dFrom);

  // Reporting service.
  automation::Variant exporthistory(std::string& sFile2, std::int32_t& pid, std::string& sid,
                                    std::int32_t& idnum, std::string& stime);
  // The reporting members answer with Variants, except UpdateSendLog, which answers with text.
  automation::Variant sendscreen(std::int32_t& lcheckid);
  automation::Variant UpdateZelmor(std::string& lcheckid);
  automation::Variant splithistorystring(std::string& smedia, std::int32_t& pid, std::string& sid,
                                         std::int32_t& idnum, std::string& stime);
  automation::Variant splitstring(std::string& smedia, std::int32_t& pid, std::string& agent);
  std::string UpdateSendLog(std::string& sPACKAGE, std::string& sCASE, std::string& sRELEASE,
                            std::string& sENVIRONMENT, std::string& sResult, std::string& sComment,
                            std::string& sRequirement, std::string& sBuild, std::string& sAppend,
                            std::string& sAPIToken, std::string& sAPIDirectory,
                            std::string& sAgentNameAPI);

 private:
  // Fields are constructed in the order declared and destroyed in reverse. Because the services
  // hold references into this object, moving a field above something it refers to would hand it a
  // member that is not built yet.
  platform::Platform platform_;
  ObjectState state_;
  AgentConfig config_;
  // One service per subsystem; each public member above forwards to exactly one of these.
  SystemInfo system_;
  Files files_;
  FileCompare compare_;
  Registry registry_;
  Screenshots screenshots_;
  Processes processes_;
  ScreenRecorders recorders_;
  // Declared after screenshots_, so the screenshots service exists before registration is built.
  Registration registration_;  // takes screenshots
  XmlChecks xml_;
  // Declared after state_ and config_, which the reporting client is built with.
  Reporting reporting_;
  Monitoring monitoring_;
};

}  // namespace glimra::zelmor
