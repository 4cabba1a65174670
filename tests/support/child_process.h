// Real child processes for tests: started with extra environment variables,
// standard output and error captured in files.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace glimra::testing {

// Folder of the programs a test runs (GLIMRA_BIN_DIR, else the test's own folder).
std::string BinDir();
// Folder of the built libraries (GLIMRA_LIB_DIR, else ../lib beside the test).
std::string LibDir();

class ChildProcess {
 public:
  // Starts `argv` (argv[0] a path) with the test's environment plus `env`;
  // stdout and stderr go to the given files. Raises std::runtime_error when it cannot start.
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& out_file, const std::string& err_file);
  ~ChildProcess();  // ends a child still running (SIGKILL) and reaps it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the exit; the exit status, or 128 + signal.
  int Wait();
  void Signal(int signal_number);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace glimra::testing
