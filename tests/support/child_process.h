// Real child processes for tests: copies of a long-running program under a
// chosen file name, started and reaped by the test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace glimra::testing {

// Copies /bin/sleep to `path` so processes run under that file name.
void MakeSleeperProgram(const std::string& path);

// Starts `program` with `args`; returns its pid.
pid_t StartChild(const std::string& program, const std::vector<std::string>& args);

// Waits for the child; its termination signal, or 0 when it exited.
int WaitForSignal(pid_t pid);

// Writes an executable shell script.
void WriteScript(const std::string& path, const std::string& body);

// True once /proc has no entry for `pid` (ended and reaped), polling up to `ms`.
bool GoneWithin(pid_t pid, int ms);

// Processes of this user running the program file `name` whose command line
// contains `part`.
std::vector<pid_t> PidsOf(const std::string& name, const std::string& part = "");

// True once no such process is left, polling up to `ms`.
bool NoneLeftWithin(const std::string& name, const std::string& part, int ms);

}  // namespace glimra::testing
