// The machine's running processes: list them, end one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace glimra::platform {

struct ProcessInfo {
  int pid = 0;
  // File name of the running program, without folder, full length (not the
  // kernel's 15-character command name).
  std::string name;
  std::string user;               // owner's login name (the uid as text when unknown); Full only
  std::uint64_t working_set = 0;  // resident bytes; Full only
};

class ProcessTable {
 public:
  enum class Detail { Name, Full };
  virtual ~ProcessTable() = default;

  // A snapshot of every running process visible to the caller (ended ones
  // that wait for their parent are left out). Name is the quick
  // form for matching; Full adds the owner and the working set.
  virtual std::vector<ProcessInfo> List(Detail detail) const = 0;
  // Ends the process at once (SIGKILL). False when it is gone, may not be
  // ended, or is the calling process itself or one of its ancestors (the
  // host, the shell that started it, its session): ending those would end
  // the caller's own run.
  [[nodiscard]] virtual bool Terminate(int pid) = 0;
};

}  // namespace glimra::platform
