// Where the installed system keeps the class library's companions: the
// recorders, the machine configuration and the fallback evidence folders.
// Each is found from the folder libMQZelmorAPI.so itself was loaded from, by
// the relative path the install gave it, so a tree installed under any
// prefix, and the build tree (same shape), use their own files.
#pragma once

#include <string>

namespace glimra::zelmor::install {

struct Paths {
  std::string machine_config_file;
  std::string screen_recorder;
  std::string video_recorder;
  std::string screenshot_fallback;  // ends in "/"
  std::string bend_files_fallback;  // ends in "/"
};

// The paths of the tree this code was loaded from; computed once.
const Paths& Installed();

}  // namespace glimra::zelmor::install
