// The published interface of GlimraTest, in slot order: the get and put of
// each property in property order, then the methods in method order, then the
// enumeration constants. A new method goes in at its slot with one
// b.Method(...) line naming its parameters; types, by-ref passing and the
// adapter come from the C++ signature.
#include "automation/class_builder.h"
#include "mqzelmorapi/core/glimra_object.h"

namespace glimra::zelmor {

using automation::ClassBuilder;
using automation::ClassInfo;
using automation::Opt;
using automation::P;

// Builds the class description once, in a function-local static set by a lambda, and hands every
// caller the same reference; C++ runs that initialization only once, even when several first calls
// race.
const ClassInfo& GlimraTest::Members() {
  static const ClassInfo info = [] {
    ClassInfo c("GlimraTest", kProgId);
    ClassBuilder<GlimraTest> b(c);

// Expands once per name in GLIMRA_PROPERTIES, so the properties take their slots in that list's
// order, ahead of every method. Each accessor returns a reference into the object's state, so get
// and put reach the same string field.
#define GLIMRA_PROPERTY(field) \
  b.Property(#field, [](GlimraTest& o) -> std::string& { return o.state().field; });
    GLIMRA_PROPERTIES(GLIMRA_PROPERTY)
#undef GLIMRA_PROPERTY

    b.Method("check_threshold", &GlimraTest::check_threshold, {P("lpid"), P("sfile")});
    b.Method("exporthistory", &GlimraTest::exporthistory,
             {P("sFile2"), P("pid"), P("sid"), P("idnum"), P("stime")});
    b.Method("sendscreen", &GlimraTest::sendscreen, {P("lcheckid")});
    b.Method("UpdateStart", &GlimraTest::UpdateStart, {P("sPerformanceCounterName")});
    b.Method("UpdateZelmor", &GlimraTest::UpdateZelmor, {P("lcheckid")});
    b.Method("splithistorystring", &GlimraTest::splithistorystring,
             {P("smedia"), P("pid"), P("sid"), P("idnum"), P("stime")});
    b.Method("splitstring", &GlimraTest::splitstring, {P("smedia"), P("pid"), P("agent")});
    // An empty parameter list, for a method that takes no arguments.
    b.Method("startscreencapture", &GlimraTest::startscreencapture);
    // The Opt entries give the value used when a caller leaves that argument out. Here the six
    // trailing parameters fall back to empty text. In every list here, required P entries come
    // before any Opt entry.
    b.Method("UpdateSendLog", &GlimraTest::UpdateSendLog,
             {P("sPACKAGE"), P("sCASE"), P("sRELEASE"), P("sENVIRONMENT"), P("sResult"),
              P("sComment"), Opt("sRequirement", ""), Opt("sBuild", ""), Opt("sAppend", ""),
              Opt("sAPIToken", ""), Opt("sAPIDirectory", ""), Opt("sAgentNameAPI", "")});
    b.Method("ReadIni", &GlimraTest::ReadIni, {P("sSection"), P("sKeyName"), P("sIniPath")});
    b.Method("writeini", &GlimraTest::writeini,
             {P("strSection"), P("strKeyName"), P("strText"), P("strFilename")});
    b.Method("InitialiseTest", &GlimraTest::InitialiseTest,
             {P("sBuild"), P("sSuite"), P("sScriptName"), P("sENVIRONMENT"), P("sConfigID")});
    b.Method("InitialiseAgent", &GlimraTest::InitialiseAgent, {P("sConfig"), P("sValue")});
    b.Method("ErrorManager", &GlimraTest::ErrorManager,
             {P("ErrNumber"), P("ErrDescription"), P("CaptureScreen"), P("ForceLog"),
              P("lTestCaseID")});
    b.Method("WaitForFile", &GlimraTest::WaitForFile,
             {P("sDirectory"), P("sFileToFind"), P("iNumberOfTests"), P("iWaitInSeconds")});
    b.Method("GoSleep", &GlimraTest::GoSleep, {P("iWaitInSeconds")});
    b.Method("DeleteFile", &GlimraTest::DeleteFile, {P("sfile")});
    b.Method("MoveFile", &GlimraTest::MoveFile, {P("sFileSrc"), P("sFileDst")});
    b.Method("CopyFile", &GlimraTest::CopyFile, {P("sFileSrc"), P("sFileDst")});
    b.Method("GetSystemEnvironmentVariable", &GlimraTest::GetSystemEnvironmentVariable,
             {P("sEnvVariable")});
    b.Method("RenameFile", &GlimraTest::RenameFile, {P("sFileSrc"), P("sFileDst")});
    b.Method("DeleteAllFiles", &GlimraTest::DeleteAllFiles, {P("sFolderSpec")});
    b.Method("KillFolder", &GlimraTest::KillFolder, {P("FullPath")});
    b.Method("SearchFileString", &GlimraTest::SearchFileString,
             {P("sFile1"), P("sStrSearchItem"), P("iCaseSens"), P("iExactStringMatch")});
    // Numeric defaults are written as std::int16_t values, not plain int literals, so the default
    // has the 16-bit integer type.
    b.Method("VerifyFolderExists", &GlimraTest::VerifyFolderExists,
             {P("sSrcFolder"), Opt("iCreateMissingFolder", std::int16_t{0})});
    b.Method("VerifyFileExists", &GlimraTest::VerifyFileExists, {P("sSrcFile")});
    b.Method("GenerateFileCopy", &GlimraTest::GenerateFileCopy, {P("sSrcFile"), P("sDesFile")});
    b.Method("NameFromFullPath", &GlimraTest::NameFromFullPath, {P("sFullPath")});
    b.Method("Start_Synthetic", &GlimraTest::Start_Synthetic, {P("sPerformanceCounter")});
    b.Method("SavePerfLog", &GlimraTest::SavePerfLog,
             {P("sComment"), P("sResult"), Opt("iScreenshot", std::int16_t{0})});
    b.Method("Stop_Synthetic", &GlimraTest::Stop_Synthetic,
             {P("sPerformanceCounter"), Opt("iScreenshot", std::int16_t{0})});
    b.Method("CompareFiles", &GlimraTest::CompareFiles,
             {P("file1"), P("file2"), Opt("iSortFiles", std::int16_t{0})});
    // sKeyName defaults to the text "HKEY_LOCAL_MACHINE", which is also the name of a constant in
    // the HKEYS group added below. sSubKey defaults to empty text.
    b.Method("SetRegKeyValue", &GlimraTest::SetRegKeyValue,
             {P("vValue"), P("sValueType"), P("sPath"), Opt("sKeyName", "HKEY_LOCAL_MACHINE"),
              Opt("sSubKey", "")});
    b.Method("CreateRegKey", &GlimraTest::CreateRegKey,
             {P("sPath"), Opt("sKeyName", "HKEY_LOCAL_MACHINE")});
    b.Method("CheckRegKeyExists", &GlimraTest::CheckRegKeyExists,
             {P("sPath"), Opt("sKeyName", "HKEY_LOCAL_MACHINE"), Opt("sSubKey", "")});
    b.Method("GetRegKeyValue", &GlimraTest::GetRegKeyValue,
             {P("sPath"), Opt("sKeyName", "HKEY_LOCAL_MACHINE"), Opt("sSubKey", "")});
    b.Method("DownloadFile", &GlimraTest::DownloadFile, {P("sURL"), P("sPath")});
    b.Method("GetComputerName", &GlimraTest::GetComputerName);
    b.Method("GetUserProfile", &GlimraTest::GetUserProfile);
    b.Method("GetUserName", &GlimraTest::GetUserName);
    b.Method("StartKRVVideoCapture", &GlimraTest::StartKRVVideoCapture,
             {P("lrec"), Opt("sMaxRecTimeMS", "600")});
    b.Method("StartWEXAVideoCapture", &GlimraTest::StartWEXAVideoCapture);
    // Of the two StopKRVVideoCapture parameters one might expect, only lTestCaseID is published,
    // and it is optional with 0.
    b.Method("StopKRVVideoCapture", &GlimraTest::StopKRVVideoCapture,
             {Opt("lTestCaseID", std::int16_t{0})});
    b.Method("StopWEXAVideoCapture", &GlimraTest::StopWEXAVideoCapture);
    b.Method("KillProcess", &GlimraTest::KillProcess, {P("NameProcess")});
    b.Method("FindProcess", &GlimraTest::FindProcess, {P("NameProcess")});
    // Both ignore flags default to 1, unlike every other int16 optional in this table, which
    // defaults to 0.
    b.Method("GlimraXMLCompare", &GlimraTest::GlimraXMLCompare,
             {P("file1"), P("file2"), P("sScriptName"), P("iTestConfig"), P("lTestCaseID"),
              Opt("iIgnoreChildOrder", std::int16_t{1}), Opt("iIgnorePrefixes", std::int16_t{1})});
    b.Method("GlimraXSDValidate", &GlimraTest::GlimraXSDValidate,
             {P("strXMLPath"), P("strXSDPath"), P("sScriptName"), P("iTestConfig"),
              P("lTestCaseID")});
    b.Method("GetProcessMemory", &GlimraTest::GetProcessMemory, {P("app_name")});
    // The default for dFrom is a date Variant built from the value 0.0, not a missing argument.
    b.Method("GetUnixTimeStamp", &GlimraTest::GetUnixTimeStamp,
             {Opt("dFrom", automation::Variant::FromDate(0.0))});

    // The first argument names the group that each constant belongs to. A group may hold two names
    // with one value.
    c.AddConstant("RegValueType", "REG_STRING", 1);
    c.AddConstant("RegValueType", "REG_BINARY", 1);  // the same value as REG_STRING
    c.AddConstant("RegValueType", "REG_DWORD", 4);
    // The cast keeps the bit pattern of values above INT32_MAX, so they come out negative. For
    // example, 0x80000000u becomes -2147483648 and 0x80000002u becomes -2147483646 (modular
    // conversion, guaranteed since C++20).
    c.AddConstant("HKEYS", "HKEY_CLASSES_ROOT", static_cast<std::int32_t>(0x80000000u));
    c.AddConstant("HKEYS", "HKEY_CURRENT_USER", static_cast<std::int32_t>(0x80000001u));
    c.AddConstant("HKEYS", "HKEY_LOCAL_MACHINE", static_cast<std::int32_t>(0x80000002u));
    c.AddConstant("HKEYS", "HKEY_USERS", static_cast<std::int32_t>(0x80000003u));
    c.AddConstant("HKEYS", "HKEY_PERFORMANCE_DATA", static_cast<std::int32_t>(0x80000004u));
    // The finished description is returned from the lambda and becomes the static, after every
    // property, method and constant has been added.
    return c;
  }();
  return info;
}

}  // namespace glimra::zelmor
