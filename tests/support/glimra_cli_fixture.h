// A test fixture that runs the glimra host as scripts do: a real process, a
// real class registry and the real library, with a profile folder of its own
// per test. Glimra() may be called from several threads at once.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace glimra::testing {

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string BuildDir(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var)) return v;
  return (std::filesystem::canonical("/proc/self/exe").parent_path() / fallback).string();
}

class GlimraCliTest : public ::testing::Test {
 protected:
  GlimraCliTest() {
    std::filesystem::create_directory(home.path() / "profile");
    env_["USERPROFILE"] = home / "profile";
    env_["GLIMRA_CLASS_REGISTRY"] = home / "classes.ini";
    env_["COMPUTERNAME"] = "pc7";
    env_["USERNAME"] = "alice";
  }

  void SetUp() override {
    std::string lib = BuildDir("GLIMRA_LIB_DIR", "../lib") + "/libMQZelmorAPI.so";
    Outcome r = Glimra({"register", lib});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  Outcome Glimra(const std::vector<std::string>& args) {
    std::string program = BuildDir("GLIMRA_BIN_DIR", ".") + "/glimra";
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env_) vars[k] = v;
    std::vector<std::string> env_s;
    for (const auto& [k, v] : vars) env_s.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Own output files per call, so that tests may run several hosts at once.
    const std::string n = std::to_string(calls_.fetch_add(1));
    std::string out_file = home / ("stdout." + n), err_file = home / ("stderr." + n);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Outcome r;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = ReadFile(out_file);
    r.err = ReadFile(err_file);
    return r;
  }

  std::string Profile(const std::string& rel) const { return home / ("profile/" + rel); }

  TempDir home;
  std::map<std::string, std::string> env_;
  std::atomic<int> calls_{0};
};

}  // namespace glimra::testing
