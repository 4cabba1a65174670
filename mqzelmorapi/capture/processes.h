// Finding and ending processes by the end of their program's file name.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace glimra::zelmor {

// True when the executable name ends with `suffix`, compared without regard
// to ASCII case; "krvscreen.exe" also matches oldKRVSCREEN.EXE.
bool MatchesProcessName(std::string_view executable, std::string_view suffix);

class Processes {
 public:
  explicit Processes(const platform::Platform& platform);

  // True when a matching process runs; false for the empty name. Never raises.
  bool FindProcess(std::string& NameProcess);
  // Ends every matching process the caller may end, never the caller
  // itself; the others are passed over. Traps nothing.
  void KillProcess(std::string& NameProcess);

 private:
  const platform::Platform& platform_;
};

}  // namespace glimra::zelmor
