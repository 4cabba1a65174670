// The per-user configuration: the object's start-up (first-use defaults,
// settings loaded into properties, agent name), the INI operations every
// subsystem goes through, the agent's settings and the running test's context.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "automation/variant.h"
#include "core/object_state.h"
#include "platform/platform.h"

namespace glimra::zelmor {

class AgentConfig {
 public:
  // Longest value a read returns; longer values are cut.
  static constexpr std::size_t kMaxReadLength = 254;
  // Longest value a trace entry keeps, the mark included: traces hold what
  // came from outside (answers, URLs with a script's text), and the file they
  // go to is read by every object at start-up.
  static constexpr std::size_t kMaxTraceLength = 4096;
  static constexpr std::string_view kCutMark = "...[cut]";

  // `value` as a trace entry keeps it: whole when short enough, else its
  // first bytes (never half a UTF-8 character) followed by kCutMark.
  static std::string TraceText(std::string_view value);

  AgentConfig(ObjectState& state, const platform::Platform& platform);

  // Creates the per-user folder and defaults on first use and loads the
  // settings. Raises when a folder cannot be created: the object then does not exist.
  void StartUp();
  // The same paths and settings without creating or writing anything: what
  // `glimra doctor` reports. Without a settings file the values are those the
  // first start would write.
  void Inspect();

  // Public operations.
  std::string ReadIni(automation::Variant& section, automation::Variant& key,
                      automation::Variant& file);
  [[nodiscard]] std::int16_t WriteIni(automation::Variant& section, automation::Variant& key,
                                      automation::Variant& text, automation::Variant& file);
  [[nodiscard]] std::string InitialiseAgent(std::string& config, std::string& value);
  [[nodiscard]] std::string InitialiseTest(automation::Variant& build, automation::Variant& suite,
                                           automation::Variant& script_name,
                                           automation::Variant& environment,
                                           automation::Variant& config_id);
  void LoadScreenshotFolders();

  // The same INI access for the other subsystems, without Variant plumbing.
  std::string Read(std::string_view file, std::string_view section, std::string_view key);
  // False when the entry could not be written (see platform::IniStore::Write).
  [[nodiscard]] bool Write(std::string_view file, std::string_view section, std::string_view key,
                           std::string_view value);
  // Several keys of one section in one change: all of them or none.
  [[nodiscard]] bool WriteKeys(std::string_view file, std::string_view section,
                               std::initializer_list<platform::IniEntry> entries);
  // Every development-mode trace entry goes through here: Write of
  // TraceText(value). A trace never changes an outcome, so one that could not
  // be written, or that the store refused with an error, is dropped.
  void WriteTrace(std::string_view file, std::string_view section, std::string_view key,
                  std::string_view value);
  // The agent's trace section of the user configuration: "setting-wexa-" + agent name.
  std::string AgentTraceSection() const;

  // Section of the running test's context: computer name, "-", user name, as they are.
  std::string TestContextSection() const;
  // Section of the test-context file that run-time traces go to: "KRV-RUNTIME-" + user name.
  std::string RuntimeSection() const;

 private:
  // Empty for a key of kAgentSettings (any ASCII case), else why the key does
  // nothing, with the nearest known keys.
  std::string UnknownSettingWarning(std::string_view key);
  void WriteDefaults();
  // The profile folder and the files in it; raises when there is no profile folder.
  void LocateFiles();
  void LoadSettings();
  std::string ReadSetting(std::string_view key);

  ObjectState& state_;
  const platform::Platform& platform_;
};

}  // namespace glimra::zelmor
