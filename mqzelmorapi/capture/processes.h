// Finding and ending processes by their program's file name.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace glimra::zelmor {

// Whether a process running the program file `executable` (no folder) is one
// named by `name`, compared without regard to ASCII case. A name with a "."
// ("krvscreen.exe") matches the end of the file name, so oldKRVSCREEN.EXE too,
// as on systems whose programs all end in ".exe". A name without one matches
// whole file names only: "sh" is not bash, zsh or ssh.
bool MatchesProcessName(std::string_view executable, std::string_view name);

class Processes {
 public:
  explicit Processes(const platform::Platform& platform);

  // True when a matching process runs; false for the empty name. Never raises.
  bool FindProcess(std::string& NameProcess);
  // Ends every matching process the caller may end, never the caller itself
  // nor one of its ancestors (the script host, its shell, the session); the
  // others are passed over. Traps nothing.
  void KillProcess(std::string& NameProcess);

 private:
  const platform::Platform& platform_;
};

}  // namespace glimra::zelmor
