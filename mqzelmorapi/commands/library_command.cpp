// The class library's command entries for the `glimra` host: the
// subcommands that must read the settings, tokens and transport rules exactly
// as the object does (one file each beside this one), and the facts `glimra
// doctor` shows.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "automation/error.h"
#include "commands/command_line.h"
#include "core/install_paths.h"
#include "core/prog_id.h"
#include "core/setting_keys.h"
#include "core/text.h"
#include "reporting/service_client.h"

extern "C" __attribute__((visibility("default"))) int glimra_library_command(int argc,
                                                                              const char* const* argv) {
  if (argc < 1 || argv == nullptr) return glimra::zelmor::commands::kUsage;
  const std::string command = argv[0];
  const std::vector<std::string> args(argv + 1, argv + argc);
  using namespace glimra::zelmor::commands;
  // No exception leaves this C entry: the host is another module.
  try {
    const auto platform = glimra::platform::Platform::Posix();
    if (command == "resend") return Resend(platform, args);
    if (command == "history") return History(platform, args);
    if (command == "report") return Report(platform, args);
    if (command == "import-junit") return ImportJUnitFiles(platform, args);
    if (command == "settings") return Settings(args);
    std::cerr << "glimra: no library command " << command << "\n";
    return kUsage;
  } catch (const glimra::automation::AutomationError& e) {
    std::cerr << "glimra " << command << ": error " << e.number() << ": " << e.description() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "glimra " << command << ": " << e.what() << "\n";
  } catch (...) {
    std::cerr << "glimra " << command << ": unexpected failure\n";
  }
  return kFailed;
}

// The results entry of test-framework plugins (the Python module's
// `glimra._results`): a JSON request in, a JSON answer out in memory the
// caller hands back to glimra_results_free. Never raises; 0 when an answer
// was made, -1 when not even that memory was there.
extern "C" __attribute__((visibility("default"))) int glimra_results_call(const char* request,
                                                                           char** answer) {
  if (answer == nullptr) return -1;
  *answer = nullptr;
  try {
    const std::string text = glimra::zelmor::commands::ResultsCall(
        glimra::platform::Platform::Posix(), request == nullptr ? "" : request);
    *answer = static_cast<char*>(std::malloc(text.size() + 1));
    if (*answer == nullptr) return -1;
    std::memcpy(*answer, text.c_str(), text.size() + 1);
    return 0;
  } catch (...) {
    return -1;
  }
}

extern "C" __attribute__((visibility("default"))) void glimra_results_free(char* answer) {
  std::free(answer);
}

// For `glimra doctor`: the files and settings an object would use, found by
// AgentConfig::Inspect instead of the start-up, so nothing is created,
// written or sent.
extern "C" __attribute__((visibility("default"))) int glimra_library_facts(
    glimra::zelmor::LibraryFactFn fact, void* context) {
  using namespace glimra;
  auto say = [&](const char* name, const std::string& value) { fact(context, name, value.c_str()); };
  try {
    const platform::Platform platform = platform::Platform::Posix();
    zelmor::ObjectState state;
    zelmor::AgentConfig config(state, platform);
    config.Inspect();
    zelmor::ServiceClient client(state, config, *platform.http, *platform.clock, *platform.journals);
    say("profile", state.mProfileFolder);
    say("settings_file", state.slocalUserConfigfile);
    say("results_database",
        platform::ResultsConnectionString(
            config.Read(state.slocalUserConfigfile, "setting", zelmor::keys::kResultsDatabase.name),
            state.mProfileFolder));
    say("journal_file", client.journal().File());
    say("journal_enabled", zelmor::Trim(config.Read(state.slocalUserConfigfile, "setting",
                                                    zelmor::keys::kJournal.name)) == "0"
                               ? "0"
                               : "1");
    const zelmor::ServiceRequest request = client.NewRequest("");
    say("service_address", client.BaseAddress());
    say("service_refusal", request.Refusal());
    const zelmor::install::Paths& installed = zelmor::install::Installed();
    say("screen_recorder", installed.screen_recorder);
    say("video_recorder", installed.video_recorder);
    return 0;
  } catch (const automation::AutomationError& e) {
    say("error", e.description());
  } catch (const std::exception& e) {
    say("error", e.what());
  } catch (...) {
    say("error", "unexpected failure");
  }
  return 1;
}
