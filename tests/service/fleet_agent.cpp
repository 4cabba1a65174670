// Child process of the fleet test: one agent with a profile of its own
// (USERPROFILE, COMPUTERNAME) reporting to the service at FLEET_URL with the
// token FLEET_TOKEN: ROUNDS transactions tx0, tx1, ..., each with a comment,
// and every fourth one the picture file PNG sent in pieces under the
// identifier 1765000000 + round. Whatever the service answers goes to the
// agent's journal, as for any agent. Prints "done" at the end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "object/glimra_object.h"
#include "tests/service/real_png.h"

namespace {

constexpr std::int32_t kFirstPicture = 1765000000;

}  // namespace

int main(int argc, char** argv) {
  const char* url = std::getenv("FLEET_URL");
  const char* token = std::getenv("FLEET_TOKEN");
  const char* profile = std::getenv("USERPROFILE");
  if (argc != 3 || url == nullptr || token == nullptr || profile == nullptr) {
    std::fprintf(stderr, "usage: FLEET_URL=... FLEET_TOKEN=... USERPROFILE=... %s ROUNDS PNG\n", argv[0]);
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  std::ifstream file(argv[2], std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (png.empty()) {
    std::fprintf(stderr, "no picture in %s\n", argv[2]);
    return 2;
  }

  const auto platform = glimra::platform::Platform::Posix();
  {
    glimra::zelmor::GlimraTest layout(platform);  // lays out the profile and its settings
  }
  const std::string config = std::string(profile) + "/zelmor/config.ini";
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"sZMONToken", token},
                                    {"sZRToken", token},
                                    {"sZelmorServiceURL", std::string(url) + "/"}}) {
    if (!platform.ini->Write(config, "setting", key, value)) {
      std::fprintf(stderr, "cannot write %s\n", config.c_str());
      return 1;
    }
  }

  glimra::zelmor::GlimraTest object(platform);
  for (int i = 0; i < rounds; ++i) {
    std::string name = "tx" + std::to_string(i);
    std::int16_t no_screenshot = 0;
    if (const std::string started = object.monitoring().Start_Synthetic(name); started != "OK") {
      std::fprintf(stderr, "start %s: %s\n", name.c_str(), started.c_str());
      return 1;
    }
    if (const std::string stopped = object.monitoring().Stop_Synthetic(name, no_screenshot); stopped != "OK") {
      std::fprintf(stderr, "stop %s: %s\n", name.c_str(), stopped.c_str());
      return 1;
    }
    std::string comment = "comment on " + name, verdict = "pass";
    if (const std::string saved = object.monitoring().SavePerfLog(comment, verdict, no_screenshot); saved != "OK") {
      std::fprintf(stderr, "comment %s: %s\n", name.c_str(), saved.c_str());
      return 1;
    }
    if (i % 4 == 1) {
      std::string media = "data:image/png;base64," + glimra::testing::Base64(png);
      std::int32_t pid = kFirstPicture + i;
      std::string agent = object.state().mAgentName;
      (void)object.reporting().SplitString(media, pid, agent);
    }
  }
  std::printf("done\n");
  return 0;
}
