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

  EXPECT_EQ(Count("SYS_REGLOG"), kChildren * kReports);
  EXPECT_EQ(platform::AsInt(Rows("SELECT COUNT(DISTINCT REGID) FROM SYS_REGLOG")[0][0]),
            kChildren * kReports);
  // Every find-or-create made its row once, however the agents interleaved.
  EXPECT_EQ(Count("MQC_SUITE"), 1);
  EXPECT_EQ(Count("MQC_BUILD"), 1);
  EXPECT_EQ(Count("MQC_BUILD_DATES"), 1);
  EXPECT_EQ(Count("MQC_TESTPLANS"), 1);
  EXPECT_EQ(Count("MQC_EXECUTED_TEST_SCRIPTS"), 1);
  EXPECT_EQ(Count("MQT_TESTCASES"), 5);
  EXPECT_EQ(Count("MQC_EXECUTED_TEST_CASES"), kChildren * kReports);
  EXPECT_EQ(platform::AsInt(Rows("SELECT COUNT(*) FROM SYS_REGLOG WHERE TESTCASE NOT IN "
                                 "(SELECT MQ_ID FROM MQT_TESTCASES)")[0][0]),
            0);
}

}  // namespace
}  // namespace glimra::testing
