#include "core/agent_config.h"

#include <string>
#include <vector>

#include "text/ascii.h"
#include "automation/dispatch.h"
#include "core/setting_keys.h"

#include "core/error_styles.h"
#include "core/install_paths.h"
#include "core/answer_texts.h"
#include "core/text.h"

// The token's value is a build setting (GLIMRA_DEFAULT_ZMON_TOKEN in CMake), never code.
#include "build_defaults.h"

namespace glimra::zelmor {
namespace {

using automation::AutomationError;
using automation::Variant;

constexpr std::string_view kSettings = "setting";

// Creating a folder that another process created a moment earlier is success:
// several first starts on one profile race for it. The profile's folders are
// the owner's alone (0700, whatever the umask): nobody else may put a
// journal.db or a config.ini of their own there. One that exists keeps its mode.
void CreateFolderOnce(platform::FileSystem& fs, const std::string& path) {
  try {
    fs.CreatePrivateFolder(path);
  } catch (const AutomationError& e) {
    if (e.number() != automation::err::kFileAlreadyExists || !fs.FolderExists(path)) throw;
  }
}

// Stored switch texts are compared exactly: anything but the one expected
// text means the other value.
std::string Normalise(const std::string& stored, const char* if_empty, const char* expected,
                      const char* otherwise) {
  if (stored.empty()) return if_empty;
  return stored == expected ? expected : otherwise;
}

}  // namespace

AgentConfig::AgentConfig(ObjectState& state, const platform::Platform& platform)
    : state_(state), platform_(platform) {}

std::string AgentConfig::Read(std::string_view file, std::string_view section,
                              std::string_view key) {
  std::string value = platform_.ini->Read(file, section, key);
  if (value.size() > kMaxReadLength) value.resize(kMaxReadLength);
  return value;
}

bool AgentConfig::Write(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view value) {
  return platform_.ini->Write(file, section, key, value);
}

bool AgentConfig::WriteKeys(std::string_view file, std::string_view section,
                            std::initializer_list<platform::IniEntry> entries) {
  return platform_.ini->WriteKeys(file, section, std::span(entries.begin(), entries.size()));
}

std::string AgentConfig::TraceText(std::string_view value) {
  if (value.size() <= kMaxTraceLength) return std::string(value);
  std::size_t keep = kMaxTraceLength - kCutMark.size();
  // Back to the start of a character (a UTF-8 continuation byte is 10xxxxxx,
  // at most three follow a lead byte; other bytes are cut where they fall).
  for (int i = 0; i < 3 && (static_cast<unsigned char>(value[keep]) & 0xC0) == 0x80; ++i) --keep;
  return std::string(value.substr(0, keep)) + std::string(kCutMark);
}

void AgentConfig::WriteTrace(std::string_view file, std::string_view section, std::string_view key,
                             std::string_view value) {
  try {
    (void)Write(file, section, key, TraceText(value));  // dropped when refused: see the header
  } catch (const automation::AutomationError&) {
    // Dropped as well: the member's answer stays what the work made it.
  }
}

std::string AgentConfig::AgentTraceSection() const { return "setting-wexa-" + state_.mAgentName; }

std::string AgentConfig::ReadSetting(std::string_view key) {
  return Read(state_.slocalUserConfigfile, kSettings, key);
}

std::string AgentConfig::ReadIni(Variant& section, Variant& key, Variant& file) {
  // Nothing trapped: a value that is no text reaches the caller.
  std::string s = section.ToString();
  std::string k = key.ToString();
  std::string f = file.ToString();
  return Read(f, s, k);
}

std::int16_t AgentConfig::WriteIni(Variant& section, Variant& key, Variant& text, Variant& file) {
  return TrapErrors(
      [&]() -> std::int16_t {
        std::string s = section.ToString();
        std::string k = key.ToString();
        std::string t = text.ToString();
        std::string f = file.ToString();
        return Write(f, s, k, t) ? 1 : 0;
      },
      [](const AutomationError&) -> std::int16_t { return -1; });
}

std::string AgentConfig::UnknownSettingWarning(std::string_view key) {
  std::vector<std::string> known;
  for (const SettingKey& k : kAgentSettings) {
    if (text::EqualsNoCase(k.name, key)) return std::string();
    known.emplace_back(k.name);
  }
  for (std::string_view k : kTestContextSettings) {
    if (text::EqualsNoCase(k, key)) {
      return std::string(key) + " is read from the test-context file (" + state_.mTestContextFile +
             "), not from the agent configuration file: this write changes nothing";
    }
  }
  std::string warning = std::string(key) + " is not a setting the library reads";
  const std::vector<std::string> near = automation::NearestNames(known, key);
  for (std::size_t i = 0; i < near.size(); ++i) {
    warning += i == 0 ? " (did you mean " : i + 1 == near.size() ? " or " : ", ";
    warning += near[i];
  }
  if (!near.empty()) warning += "?)";
  return warning;
}

std::string AgentConfig::InitialiseAgent(std::string& config, std::string& value) {
  // A refused write still answers "OK": only an error inside gives ERR#001.
  const std::string result = TrapErrors(
      [&]() -> std::string {
        (void)Write(state_.slocalUserConfigfile, kSettings, config, value);
        return "OK";
      },
      [](const AutomationError&) -> std::string { return answer_text::kFailed; });
  // A key nothing reads is stored all the same (scripts may keep their own
  // entries there); the run-time trace says so, and the answer stays as it was.
  if (const std::string warning = UnknownSettingWarning(config); !warning.empty()) {
    SkipOnError([&] {
      WriteTrace(state_.mTestContextFile, RuntimeSection(), "InitialiseAgent-Warning", warning);
    });
  }
  return result;
}

std::string AgentConfig::TestContextSection() const {
  return platform_.environment->ComputerName() + "-" + platform_.environment->UserName();
}

std::string AgentConfig::RuntimeSection() const {
  return "KRV-RUNTIME-" + platform_.environment->UserName();
}

std::string AgentConfig::InitialiseTest(Variant& build, Variant& suite, Variant& script_name,
                                        Variant& environment, Variant& config_id) {
  return TrapErrors(
      [&]() -> std::string {
        const std::string& file = state_.mTestContextFile;
        std::string section = TestContextSection();
        // As in InitialiseAgent, a refused entry still answers "OK"; each is
        // tried on its own.
        auto put = [&](std::string_view key, const std::string& value) {
          (void)Write(file, section, key, value);
        };
        put("sLastUpdated",
            platform::FormatLocalDateTime(*platform_.clock, platform_.clock->Now()));
        put("sBuild", build.ToString());
        put("sSuite", suite.ToString());
        put("sScriptName", script_name.ToString());
        put("sEnvironmentName", environment.ToString());
        put("sConfigID", config_id.ToString());
        return "OK";
      },
      [](const AutomationError&) -> std::string { return answer_text::kFailed; });
}

void AgentConfig::WriteDefaults() {
  const std::string screenshots = state_.mProfileFolder + "/zelmor/validations/";
  // One write: a start killed half-way leaves all nine or none, and a start
  // that finds none writes them again.
  const platform::IniEntry defaults[] = {
      {keys::kDevMode.name, "1"},
      {keys::kZelmorConnectionType.name, "1"},
      {keys::kZMONToken.name, GLIMRA_DEFAULT_ZMON_TOKEN},
      {keys::kZRToken.name, ""},
      {keys::kZelmorInstance.name, GLIMRA_DEFAULT_INSTANCE},
      {keys::kMaxLogResponse.name, "120"},
      {keys::kUpdateZelmor.name, "1"},
      {keys::kAgentName.name, ""},
      {keys::kRegScreenShotsDirectory.name, screenshots},
  };
  // A refused write goes unnoticed, as a refused InitialiseAgent does.
  SkipOnError([&] { platform_.ini->WriteKeys(state_.slocalUserConfigfile, kSettings, defaults); });
}

void AgentConfig::StartUp() {
  LocateFiles();
  platform::FileSystem& fs = *platform_.file_system;
  const std::string folder = state_.mProfileFolder + "/zelmor";
  if (!fs.FolderExists(folder)) {
    CreateFolderOnce(fs, folder);
    CreateFolderOnce(fs, folder + "/validations");
    WriteDefaults();
  }
  if (!fs.FileExists(state_.slocalUserConfigfile)) WriteDefaults();
  LoadSettings();
}

void AgentConfig::Inspect() {
  LocateFiles();
  LoadSettings();
  // What the first start would write and then read.
  if (!platform_.file_system->FileExists(state_.slocalUserConfigfile)) {
    state_.sZelmorInstance = GLIMRA_DEFAULT_INSTANCE;
  }
}

void AgentConfig::LocateFiles() {
  state_.mDbKind = 0;
  state_.mProfileFolder = platform_.environment->UserProfile();
  if (state_.mProfileFolder.empty()) {
    throw AutomationError(automation::err::kPathNotFound,
                          "Path not found: no profile folder (USERPROFILE and HOME are unset or "
                          "empty, and the user has no home folder)");
  }
  state_.sGlimraIniPath = state_.mProfileFolder;
  const install::Paths& installed = install::Installed();
  state_.slocalkrvscreen = installed.screen_recorder;
  state_.slocalvideoexe = installed.video_recorder;
  state_.slocalconfigfile = installed.machine_config_file;

  const std::string folder = state_.mProfileFolder + "/zelmor";
  state_.slocalUserConfigfile = folder + "/config.ini";
  state_.wexafile = folder + "/wexa.ini";
  state_.mTestContextFile = folder + "/glimra.ini";
}

void AgentConfig::LoadSettings() {
  std::string raw_agent_name = ReadSetting(keys::kAgentName.name);
  state_.sZelmorConnectionType = ReadSetting(keys::kZelmorConnectionType.name);
  state_.mUpdateZelmor = ReadSetting(keys::kUpdateZelmor.name);
  state_.sDevMode = Trim(ReadSetting(keys::kDevMode.name));

  state_.sDevMode = Normalise(state_.sDevMode, "0", "1", "0");
  state_.mUpdateZelmor = Normalise(state_.mUpdateZelmor, "1", "0", "1");
  state_.sZelmorConnectionType = Normalise(state_.sZelmorConnectionType, "1", "1", "0");

  state_.sZMONToken = Trim(ReadSetting(keys::kZMONToken.name));
  state_.sZRToken = Trim(ReadSetting(keys::kZRToken.name));
  state_.sZelmorInstance = Trim(ReadSetting(keys::kZelmorInstance.name));
  state_.sLocalWEXAVideo = Read(state_.slocalUserConfigfile, "setting-wexa", "WEXA_VIDEO");
  state_.sSendAgentImage = Normalise(ReadSetting(keys::kSendAgentImage.name), "0", "0", "1");

  // A configured name counts only from three characters on, counted untrimmed.
  state_.mAgentName = raw_agent_name.size() > 2
                          ? Upper(Trim(raw_agent_name))
                          : Upper(Trim(platform_.environment->ComputerName()));
  state_.sAgentWEXAUserName = Upper(Trim(platform_.environment->UserName()));
}

void AgentConfig::LoadScreenshotFolders() {
  SkipOnError([&] {
    state_.mScreenshotFolder = ReadSetting(keys::kRegScreenShotsDirectory.name);
    state_.mBendFilesFolder = state_.mScreenshotFolder;
  });
  SkipOnError([&] {
    const install::Paths& installed = install::Installed();
    if (state_.mScreenshotFolder.empty()) state_.mScreenshotFolder = installed.screenshot_fallback;
    if (state_.mBendFilesFolder.empty()) state_.mBendFilesFolder = installed.bend_files_fallback;
  });
  SkipOnError([&] {
    if (!EndsWith(state_.mBendFilesFolder, "/")) state_.mBendFilesFolder += "/";
    if (!EndsWith(state_.mScreenshotFolder, "/")) state_.mScreenshotFolder += "/";
  });
}

}  // namespace glimra::zelmor
