/*
 * Starts, signals, waits for and finds child processes for tests, using posix_spawn, waitpid and
 * /proc. The free functions work on bare pids: StartChild returns a pid that the caller reaps with
 * WaitForSignal, while GoneWithin and PidsOf poll /proc. BinDir and its siblings find build
 * folders from environment variables or relative to the running test program, and
 * CopyOfBuiltProgram recreates that layout under a scratch root. ChildProcess owns one spawned
 * child with redirected standard streams and a merged environment, and reaps it once, in Wait or
 * in the destructor.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

// Passed to posix_spawn so the child inherits the test's own environment.
extern char** environ;

namespace glimra::testing {

void MakeSleeperProgram(const std::string& path) {
  std::filesystem::copy_file("/bin/sleep", path);
}

pid_t StartChild(const std::string& program, const std::vector<std::string>& args) {
  // argv holds pointers into argv_s, so argv_s must stay alive until the spawn has returned.
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does no PATH search, so program must be a path. The child shares the test's
  // standard streams.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + program);
  }
  return pid;
}

int WaitForSignal(pid_t pid) {
  int status = 0;
  // A failed waitpid gives -1, and a normal exit gives 0 whatever the exit code was.
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body + "\n");
  // owner_all gives the owner read, write and execute and removes all other permission bits.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

bool GoneWithin(pid_t pid, int ms) {
  const std::string entry = "/proc/" + std::to_string(pid);
  // Checks every 20 ms. With ms = 100 that is six checks, at 0 through 100. A child that has ended
  // but not been reaped still has its /proc entry, so true means it was reaped.
  for (int waited = 0; waited <= ms; waited += 20) {
    if (!std::filesystem::exists(entry)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<pid_t> PidsOf(const std::string& name, const std::string& part) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // The exe link of another user's process cannot be read, so the error skips it. This is why
    // only this user's processes are found.
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (ec || exe.filename() != name) continue;
    std::string cmdline = ReadFile((entry.path() / "cmdline").string());
    // cmdline separates arguments with NUL bytes, so a part containing no NUL matches inside a
    // single argument. An empty part matches every process with that name.
    if (cmdline.find(part) != std::string::npos) out.push_back(std::stoi(pid));
  }
  return out;
}

bool NoneLeftWithin(const std::string& name, const std::string& part, int ms) {
  for (int waited = 0; waited <= ms; waited += 50) {
    if (PidsOf(name, part).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

namespace {

std::string BuildDir(const char* var, const char* relative) {
  // A variable that is set but empty still wins and yields an empty path.
  if (const char* v = std::getenv(var)) return v;
  // The fallback is relative to the real location of the running test program, with symlinks
  // resolved.
  return (std::filesystem::canonical("/proc/self/exe").parent_path() / relative).string();
}

}  // namespace

std::string BinDir() { return BuildDir("GLIMRA_BIN_DIR", "."); }
std::string LibDir() { return BuildDir("GLIMRA_LIB_DIR", "../lib"); }
std::string RecorderDir() { return BuildDir("GLIMRA_RECORDER_DIR", "../libexec/zelmor"); }
std::string ClassLibrary() {
  return BuildDir("GLIMRA_CLASS_LIBRARY", "../lib/glimra/libMQZelmorAPI.so");
}

std::string CopyOfBuiltProgram(const std::string& program, const std::string& root,
                               const std::string& name) {
  namespace fs = std::filesystem;
  // The build tree is the folder that holds bin/.
  const fs::path build = fs::canonical(BinDir()).parent_path();
  const fs::path libs = fs::canonical(LibDir());
  // The libraries keep the same path relative to the build tree: build/lib becomes root/lib.
  const fs::path lib_copy = root / libs.lexically_relative(build);
  fs::create_directories(lib_copy);
  for (const auto& entry : fs::directory_iterator(libs)) {
    // Libraries are symlinked rather than copied. Links that already exist are skipped, so
    // repeated calls with the same root share them.
    if (entry.is_regular_file() && !fs::exists(lib_copy / entry.path().filename())) {
      fs::create_symlink(entry.path(), lib_copy / entry.path().filename());
    }
  }
  // The program keeps its build-relative folder, so bin/glimra becomes root/bin/name.
  const fs::path folder = root / fs::canonical(program).parent_path().lexically_relative(build);
  fs::create_directories(folder);
  fs::copy_file(program, folder / name);
  return (folder / name).string();
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv_in,
                           const std::map<std::string, std::string>& env,
                           const std::string& out_file, const std::string& err_file,
                           const std::string& in_file) {
  std::vector<std::string> argv_s = argv_in;
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The test's environment is parsed into a map and then overridden by env. An entry without '='
  // gets an empty value, and the result is ordered by name.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    vars[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> env_s;
  for (const auto& [k, v] : vars) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // stdout and stderr are created or truncated with mode 0600; stdin is opened read-only.
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int rc = posix_spawn(&pid_, argv_s[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  // The actions are destroyed whether or not the spawn succeeded.
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv_s[0]);
}

ChildProcess::~ChildProcess() {
  // A child that was never waited for is killed and then reaped, so it does not outlive the object
  // as a zombie.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
}

int ChildProcess::Wait() {
  if (reaped_) return status_;
  int status = 0;
  // waitpid is retried only when a signal interrupted it.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  // A child killed by SIGKILL, signal 9, reports 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

void ChildProcess::Signal(int signal_number) {
  // After reaping, the pid may belong to another process, so no signal is sent.
  if (!reaped_) ::kill(pid_, signal_number);
}

}  // namespace glimra::testing
