// `glimra settings`: the keys of section "setting" the library reads, from
// the one table of them. Not listed in `glimra --help`: it is what
// docs/gen_config.py writes the settings table of docs/configuration.md from.
#include <iostream>

#include "commands/command_line.h"
#include "core/setting_keys.h"

namespace glimra::zelmor::commands {

int Settings(const Args& args) {
  CLI::App app{"Lists the keys of section \"setting\" the library reads.", "glimra settings"};
  bool json = false;
  app.add_flag("--json", json,
               "One JSON array: name, default, read_by, takes_effect, meaning (Markdown texts)");
  if (auto done = Parse(app, args)) return *done;
  if (!json) {
    for (const SettingKey& key : kAgentSettings) std::cout << key.name << "\n";
    return kOk;
  }
  nlohmann::json rows = nlohmann::json::array();
  for (const SettingKey& key : kAgentSettings) {
    rows.push_back({{"name", key.name},
                    {"default", key.default_text},
                    {"read_by", key.read_by},
                    {"takes_effect", key.takes_effect},
                    {"meaning", key.meaning}});
  }
  std::cout << Json(rows) << "\n";
  return kOk;
}

}  // namespace glimra::zelmor::commands
