// Fixed locations of the installed system, under the install prefix.
#pragma once

#include <string>

#ifndef GLIMRA_INSTALL_PREFIX
#define GLIMRA_INSTALL_PREFIX "/usr/local"
#endif

namespace glimra::zelmor::install {

inline const std::string kPrefix = GLIMRA_INSTALL_PREFIX;
inline const std::string kMachineConfigFile = kPrefix + "/lib/zelmor/config.ini";
inline const std::string kScreenRecorder = kPrefix + "/lib/zelmor/krvscreen.exe";
inline const std::string kVideoRecorder = kPrefix + "/lib/zelmor/krvwexavc.exe";
inline const std::string kScreenshotFallback = kPrefix + "/share/glimra/validation/ScreenShots/";
inline const std::string kBendFilesFallback = kPrefix + "/share/glimra/validation/BendFiles/";

}  // namespace glimra::zelmor::install
