#include "tests/support/child_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace glimra::testing {

void MakeSleeperProgram(const std::string& path) {
  std::filesystem::copy_file("/bin/sleep", path);
}

pid_t StartChild(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + program);
  }
  return pid;
}

int WaitForSignal(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

bool GoneWithin(pid_t pid, int ms) {
  const std::string entry = "/proc/" + std::to_string(pid);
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
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (ec || exe.filename() != name) continue;
    std::string cmdline = ReadFile((entry.path() / "cmdline").string());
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

}  // namespace glimra::testing
