// Real child processes for tests: copies of a long-running program under a
// chosen file name, programs of the build with extra environment variables and
// their output in files, each started and reaped by the test.
#pragma once

#include <sys/types.h>

#include <map>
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
// Folder of the programs a test runs (GLIMRA_BIN_DIR, else the test's own folder).
std::string BinDir();
// Folder of the built libraries (GLIMRA_LIB_DIR, else ../lib beside the test).
std::string LibDir();
// Folder of the built recorder programs (GLIMRA_RECORDER_DIR, else libexec/zelmor of the build).
std::string RecorderDir();
// The built class library (GLIMRA_CLASS_LIBRARY, else lib/glimra/libMQZelmorAPI.so of the build).
std::string ClassLibrary();

// Copies the built program `program` under the file name `name` into the
// scratch tree `root`, at the place it has in the build tree, with the built
// libraries linked in at theirs: the copy runs under a name of the test's
// own (which other runs' kills by name cannot reach) and finds its libraries
// through its own RUNPATH, as the original does. Returns the copy's path.
std::string CopyOfBuiltProgram(const std::string& program, const std::string& root,
                               const std::string& name);

class ChildProcess {
 public:
  // Starts `argv` (argv[0] a path) with the test's environment plus `env`;
  // stdout and stderr go to the given files, stdin comes from `in_file`.
  // Raises std::runtime_error when it cannot start.
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& out_file, const std::string& err_file,
               const std::string& in_file = "/dev/null");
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
