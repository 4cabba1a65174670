// Several agent processes registering into one SQLite file at the same time.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "tests/mqzelmorapi/registration/results_fixture.h"
#include "tests/support/helpers.h"

extern char** environ;

namespace glimra::testing {
namespace {

using ConcurrencyTest = ResultsTest;

std::string ChildBinary() {
  return (std::filesystem::canonical("/proc/self/exe").parent_path() / "report_child").string();
}

TEST_F(ConcurrencyTest, FourAgentsReportingAtOnceLoseNothingAndShareOneRun) {
  auto o = NewObjectWithDatabase();
  ScopedEnv user_profile("USERPROFILE", profile.path().string());
  constexpr int kChildren = 4;
  constexpr int kReports = 250;
  const std::string binary = ChildBinary();
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    std::string id = std::to_string(c), count = std::to_string(kReports);
    char* argv[] = {const_cast<char*>(binary.c_str()), id.data(), count.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv, environ), 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }

  ExpectEveryReportAndOneOfEachCatalogueRow(kChildren * kReports);
}

}  // namespace
}  // namespace glimra::testing
