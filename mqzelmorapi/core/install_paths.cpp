#include "core/install_paths.h"

#include "automation/module_folder.h"

namespace glimra::zelmor::install {

const Paths& Installed() {
  static const Paths paths = [] {
    // Built into a static library too: a test program that links it finds the
    // folders relative to itself, and sets the paths it needs explicitly.
    std::string here = automation::ModuleFolder(reinterpret_cast<const void*>(&Installed));
    if (here.empty()) here = GLIMRA_CLASS_LIBRARY_FULL_DIR;
    const std::string recorders = automation::JoinFolder(here, GLIMRA_TO_RECORDERS);
    const std::string data = automation::JoinFolder(here, GLIMRA_TO_DATA);
    return Paths{
        .machine_config_file = recorders + "/config.ini",
        .screen_recorder = recorders + "/krvscreen.exe",
        .video_recorder = recorders + "/krvwexavc.exe",
        .screenshot_fallback = data + "/validation/ScreenShots/",
        .bend_files_fallback = data + "/validation/BendFiles/",
    };
  }();
  return paths;
}

}  // namespace glimra::zelmor::install
