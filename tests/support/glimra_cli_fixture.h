// A test fixture that runs the glimra host as scripts do: a real process, a
// real class registry and the real library, with a profile folder of its own
// per test. Glimra() may be called from several threads at once.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace glimra::testing {

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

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
    std::string lib = ClassLibrary();
    Outcome r = Glimra({"register", lib});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  Outcome Glimra(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = launcher_;
    argv.push_back(BinDir() + "/glimra");
    argv.insert(argv.end(), args.begin(), args.end());
    // Own files per call, so that tests may run several hosts at once.
    const std::string n = std::to_string(calls_.fetch_add(1));
    std::string out_file = home / ("stdout." + n), err_file = home / ("stderr." + n),
                in_file = home / ("stdin." + n);
    WriteFile(in_file, input);
    Outcome r;
    r.exit_code = ChildProcess(argv, env_, out_file, err_file, in_file).Wait();
    r.out = ReadFile(out_file);
    r.err = ReadFile(err_file);
    return r;
  }

  std::string Profile(const std::string& rel) const { return home / ("profile/" + rel); }

  TempDir home;
  std::map<std::string, std::string> env_;
  // Run before glimra, with glimra and its arguments as its own (empty: none).
  std::vector<std::string> launcher_;
  std::atomic<int> calls_{0};
};

}  // namespace glimra::testing
