// The published interface of GlimraTest, in slot order: the get and put of
// each property in property order, then the methods in method order, then the
// enumeration constants. Each method line binds the service method that
// implements the member straight to its slot, naming the service it goes
// through and the member's parameters; types, by-ref passing and the adapter
// come from the service method's C++ signature, so there is no forwarder on
// GlimraTest to keep in step.
#include "automation/class_builder.h"
#include "object/glimra_object.h"

namespace glimra::zelmor {

using automation::ClassBuilder;
using automation::ClassInfo;
using automation::Opt;
using automation::P;
using automation::Via;

// The description is built once, in a function-local static whose initialisation C++ makes
// thread-safe. Every object's class_info returns this same instance.
const ClassInfo& GlimraTest::Members() {
  // The lambda runs at once, so `info` is const and complete before any caller sees it.
  static const ClassInfo info = [] {
    ClassInfo c("GlimraTest", kProgId);
    // The builder gives out slots in call order, so moving or inserting a line below shifts the
    // slot of every later member.
    ClassBuilder<GlimraTest> b(c);

// Each field listed by GLIMRA_PROPERTIES becomes a property spelled exactly like the ObjectState
// field. Both its get and its put work on that field through the returned reference.
#define GLIMRA_PROPERTY(field) \
  b.Property(#field, [](GlimraTest& o) -> std::string& { return o.state().field; });
    GLIMRA_PROPERTIES(GLIMRA_PROPERTY)
#undef GLIMRA_PROPERTY

    b.Method("check_threshold", &Registration::CheckThreshold, Via(&GlimraTest::registration_),
             {P("lpid"), P("sfile")});
    // The published names keep their case as written here, which is why lower-case and mixed-case
    // members sit side by side.
    b.Method("exporthistory", &Reporting::ExportHistory, Via(&GlimraTest::reporting_),
             {P("sFile2"), P("pid"), P("sid"), P("idnum"), P("stime")});
    b.Method("sendscreen", &Reporting::SendScreen, Via(&GlimraTest::reporting_), {P("lcheckid")});
    // This passes the counter name on untouched, so the section it reads is built from the name as
    // the script gives it. Start_Synthetic trims and upper-cases the name first.
    b.Method("UpdateStart", &Monitoring::UpdateStart, Via(&GlimraTest::monitoring_),
             {P("sPerformanceCounterName")});
    b.Method("UpdateZelmor", &Reporting::UpdateZelmor, Via(&GlimraTest::reporting_),
             {P("lcheckid")});
    b.Method("splithistorystring", &Reporting::SplitHistoryString, Via(&GlimraTest::reporting_),
             {P("smedia"), P("pid"), P("sid"), P("idnum"), P("stime")});
    b.Method("splitstring", &Reporting::SplitString, Via(&GlimraTest::reporting_),
             {P("smedia"), P("pid"), P("agent")});
    // With no parameter list, the member takes no arguments.
    b.Method("startscreencapture", &ScreenRecorders::StartScreenCapture,
             Via(&GlimraTest::recorders_));
    // Six arguments are required; the six Opt ones all default to empty text when the script
    // leaves them out.
    b.Method("UpdateSendLog", &Reporting::UpdateSendLog, Via(&GlimraTest::reporting_),
             {P("sPACKAGE"), P("sCASE"), P("sRELEASE"), P("sENVIRONMENT"), P("sResult"),
              P("sComment"), Opt("sRequirement", ""), Opt("sBuild", ""), Opt("sAppend", ""),
              Opt("sAPIToken", ""), Opt("sAPIDirectory", ""), Opt("sAgentNameAPI", "")});
    b.Method("ReadIni", &AgentConfig::ReadIni, Via(&GlimraTest::config_),
             {P("sSection"), P("sKeyName"), P("sIniPath")});
    b.Method("writeini", &AgentConfig::WriteIni, Via(&GlimraTest::config_),
             {P("strSection"), P("strKeyName"), P("strText"), P("strFilename")});
    b.Method("InitialiseTest", &AgentConfig::InitialiseTest, Via(&GlimraTest::config_),
             {P("sBuild"), P("sSuite"), P("sScriptName"), P("sENVIRONMENT"), P("sConfigID")});
    b.Method("InitialiseAgent", &AgentConfig::InitialiseAgent, Via(&GlimraTest::config_),
             {P("sConfig"), P("sValue")});
    b.Method(
        "ErrorManager", &Registration::ErrorManager, Via(&GlimraTest::registration_),
        {P("ErrNumber"), P("ErrDescription"), P("CaptureScreen"), P("ForceLog"), P("lTestCaseID")});
    b.Method("WaitForFile", &Files::WaitForFile, Via(&GlimraTest::files_),
             {P("sDirectory"), P("sFileToFind"), P("iNumberOfTests"), P("iWaitInSeconds")});
    b.Method("GoSleep", &SystemInfo::GoSleep, Via(&GlimraTest::system_), {P("iWaitInSeconds")});
    b.Method("DeleteFile", &Files::DeleteFile, Via(&GlimraTest::files_), {P("sfile")});
    b.Method("MoveFile", &Files::MoveFile, Via(&GlimraTest::files_),
             {P("sFileSrc"), P("sFileDst")});
    b.Method("CopyFile", &Files::CopyFile, Via(&GlimraTest::files_),
             {P("sFileSrc"), P("sFileDst")});
    b.Method("GetSystemEnvironmentVariable", &SystemInfo::GetSystemEnvironmentVariable,
             Via(&GlimraTest::system_), {P("sEnvVariable")});
    b.Method("RenameFile", &Files::RenameFile, Via(&GlimraTest::files_),
             {P("sFileSrc"), P("sFileDst")});
    b.Method("DeleteAllFiles", &Files::DeleteAllFiles, Via(&GlimraTest::files_),
             {P("sFolderSpec")});
    b.Method("KillFolder", &Files::KillFolder, Via(&GlimraTest::files_), {P("FullPath")});
    b.Method("SearchFileString", &Files::SearchFileString, Via(&GlimraTest::files_),
             {P("sFile1"), P("sStrSearchItem"), P("iCaseSens"), P("iExactStringMatch")});
    // The default is typed std::int16_t so that it has the width of the parameter it stands for; a
    // bare 0 would be an int.
    b.Method("VerifyFolderExists", &Files::VerifyFolderExists, Via(&GlimraTest::files_),
             {P("sSrcFolder"), Opt("iCreateMissingFolder", std::int16_t{0})});
    b.Method("VerifyFileExists", &Files::VerifyFileExists, Via(&GlimraTest::files_),
             {P("sSrcFile")});
    b.Method("GenerateFileCopy", &Files::GenerateFileCopy, Via(&GlimraTest::files_),
             {P("sSrcFile"), P("sDesFile")});
    b.Method("NameFromFullPath", &Files::NameFromFullPath, Via(&GlimraTest::files_),
             {P("sFullPath")});
    // Start_Synthetic writes the transaction section that Stop_Synthetic later reads. A script
    // therefore calls them in that order with the same counter name.
    b.Method("Start_Synthetic", &Monitoring::Start_Synthetic, Via(&GlimraTest::monitoring_),
             {P("sPerformanceCounter")});
    // iScreenshot defaults to 0, and only the value 1 asks for a screenshot upload.
    b.Method("SavePerfLog", &Monitoring::SavePerfLog, Via(&GlimraTest::monitoring_),
             {P("sComment"), P("sResult"), Opt("iScreenshot", std::int16_t{0})});
    // Here too only iScreenshot equal to 1 captures evidence, so the default of 0 measures without
    // a picture.
    b.Method("Stop_Synthetic", &Monitoring::Stop_Synthetic, Via(&GlimraTest::monitoring_),
             {P("sPerformanceCounter"), Opt("iScreenshot", std::int16_t{0})});
    b.Method("CompareFiles", &FileCompare::CompareFiles, Via(&GlimraTest::compare_),
             {P("file1"), P("file2"), Opt("iSortFiles", std::int16_t{0})});
    // The key-name default is the text "HKEY_LOCAL_MACHINE", not the HKEYS constant added below.
    b.Method("SetRegKeyValue", &Registry::SetRegKeyValue, Via(&GlimraTest::registry_),
             {P("vValue"), P("sValueType"), P("sPath"), Opt("sKeyName", "HKEY_LOCAL_MACHINE"),
              Opt("sSubKey", "")});
    b.Method("CreateRegKey", &Registry::CreateRegKey, Via(&GlimraTest::registry_),
             {P("sPath"), Opt("sKeyName", "HKEY_LOCAL_MACHINE")});
    b.Method("CheckRegKeyExists", &Registry::CheckRegKeyExists, Via(&GlimraTest::registry_),
             {P("sPath"), Opt("sKeyName", "HKEY_LOCAL_MACHINE"), Opt("sSubKey", "")});
    b.Method("GetRegKeyValue", &Registry::GetRegKeyValue, Via(&GlimraTest::registry_),
             {P("sPath"), Opt("sKeyName", "HKEY_LOCAL_MACHINE"), Opt("sSubKey", "")});
    b.Method("DownloadFile", &SystemInfo::DownloadFile, Via(&GlimraTest::system_),
             {P("sURL"), P("sPath")});
    b.Method("GetComputerName", &SystemInfo::GetComputerName, Via(&GlimraTest::system_));
    b.Method("GetUserProfile", &SystemInfo::GetUserProfile, Via(&GlimraTest::system_));
    b.Method("GetUserName", &SystemInfo::GetUserName, Via(&GlimraTest::system_));
    // The recording limit defaults to the text "600", not to a number.
    b.Method("StartKRVVideoCapture", &ScreenRecorders::StartKRVVideoCapture,
             Via(&GlimraTest::recorders_), {P("lrec"), Opt("sMaxRecTimeMS", "600")});
    b.Method("StartWEXAVideoCapture", &ScreenRecorders::StartWEXAVideoCapture,
             Via(&GlimraTest::recorders_));
    b.Method("StopKRVVideoCapture", &ScreenRecorders::StopKRVVideoCapture,
             Via(&GlimraTest::recorders_), {Opt("lTestCaseID", std::int16_t{0})});
    b.Method("StopWEXAVideoCapture", &ScreenRecorders::StopWEXAVideoCapture,
             Via(&GlimraTest::recorders_));
    b.Method("KillProcess", &Processes::KillProcess, Via(&GlimraTest::processes_),
             {P("NameProcess")});
    b.Method("FindProcess", &Processes::FindProcess, Via(&GlimraTest::processes_),
             {P("NameProcess")});
    // Both ignore flags default to 1, unlike the other int16 options in this table, which default
    // to 0.
    b.Method("GlimraXMLCompare", &XmlChecks::GlimraXMLCompare, Via(&GlimraTest::xml_),
             {P("file1"), P("file2"), P("sScriptName"), P("iTestConfig"), P("lTestCaseID"),
              Opt("iIgnoreChildOrder", std::int16_t{1}), Opt("iIgnorePrefixes", std::int16_t{1})});
    b.Method(
        "GlimraXSDValidate", &XmlChecks::GlimraXSDValidate, Via(&GlimraTest::xml_),
        {P("strXMLPath"), P("strXSDPath"), P("sScriptName"), P("iTestConfig"), P("lTestCaseID")});
    b.Method("GetProcessMemory", &Monitoring::GetProcessMemory, Via(&GlimraTest::monitoring_),
             {P("app_name")});
    // The default is the zero date, which GetUnixTimeStamp takes to mean the present.
    b.Method("GetUnixTimeStamp", &Monitoring::GetUnixTimeStamp, Via(&GlimraTest::monitoring_),
             {Opt("dFrom", automation::Variant::FromDate(0.0))});

    // Constants are grouped by the enumeration name given first. Adding them after the methods
    // puts them in the last slots.
    c.AddConstant("RegValueType", "REG_STRING", 1);
    c.AddConstant("RegValueType", "REG_BINARY", 1);  // the same value as REG_STRING
    c.AddConstant("RegValueType", "REG_DWORD", 4);
    // These values are above the int32 range, so the cast keeps their bit pattern, as modular
    // conversion requires since C++20, and they read as negative numbers.
    c.AddConstant("HKEYS", "HKEY_CLASSES_ROOT", static_cast<std::int32_t>(0x80000000u));
    c.AddConstant("HKEYS", "HKEY_CURRENT_USER", static_cast<std::int32_t>(0x80000001u));
    c.AddConstant("HKEYS", "HKEY_LOCAL_MACHINE", static_cast<std::int32_t>(0x80000002u));
    c.AddConstant("HKEYS", "HKEY_USERS", static_cast<std::int32_t>(0x80000003u));
    c.AddConstant("HKEYS", "HKEY_PERFORMANCE_DATA", static_cast<std::int32_t>(0x80000004u));
    // The finished description is returned by value into the static `info`.
    return c;
  }();
  return info;
}

}  // namespace glimra::zelmor
