// Starting other programs.
#pragma once

#include <string>

namespace glimra::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the program file `path` with no arguments, detached: its own
  // session, standard streams on /dev/null, no wait. It is reaped when it
  // ends, so no zombie stays while this process lives. Raises the classic
  // file errors (53 missing, 70 not executable).
  virtual void Start(const std::string& path) = 0;
};

}  // namespace glimra::platform
