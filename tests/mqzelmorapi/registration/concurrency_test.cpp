// Agent processes registering into one results database: several at the
// same time, and one killed at any moment.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "tests/mqzelmorapi/registration/results_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/helpers.h"
#include "tests/support/xvfb.h"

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

TEST_F(ConcurrencyTest, ReportKilledAtAnyMomentLeavesAllOfItOrNothing) {
  Xvfb xvfb(320, 200);
  auto o = NewObjectWithDatabase();
  const std::string shots = ScreenshotFolder(*o);
  ScopedEnv user_profile("USERPROFILE", profile.path().string());

  // A process with one report with a picture takes about 1.5 s (the capture's
  // and the save's pauses), longer under sanitizers or load: measured first,
  // so that the kills are spread over that time and more, each with jitter.
  const auto begun = std::chrono::steady_clock::now();
  ChildProcess whole({ChildBinary(), "whole", "1", "screenshot"}, {}, profile / "child.out",
                     profile / "child.err");
  ASSERT_EQ(whole.Wait(), 0) << ReadFile(profile / "child.err");
  const double one_report_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
  const std::int64_t before = Count("SYS_REGLOG");

  constexpr int kRounds = 10;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> jitter(0, 150);
  for (int round = 0; round < kRounds; ++round) {
    ChildProcess child({ChildBinary(), std::to_string(round), "1000", "screenshot"}, {},
                       profile / "child.out", profile / "child.err");
    const double at_ms = one_report_ms * (0.1 + 1.4 * round / (kRounds - 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(at_ms) + jitter(random)));
    child.Signal(SIGKILL);
    EXPECT_EQ(child.Wait(), 128 + SIGKILL) << ReadFile(profile / "child.err");
  }

  // The late kills came after whole reports; every row that is there belongs to one.
  EXPECT_GT(Count("SYS_REGLOG"), before);
  auto none = [&](const std::string& sql) { return platform::AsInt(Rows(sql)[0][0]) == 0; };
  EXPECT_TRUE(none("SELECT COUNT(*) FROM SYS_REGLOG WHERE TESTCASE NOT IN "
                   "(SELECT MQ_ID FROM MQT_TESTCASES)"));
  EXPECT_TRUE(none("SELECT COUNT(*) FROM SYS_REGLOG WHERE REGID NOT IN "
                   "(SELECT REGID FROM MQC_EXECUTED_TEST_CASES)"));
  EXPECT_TRUE(none("SELECT COUNT(*) FROM MQC_EXECUTED_TEST_CASES WHERE REGID NOT IN "
                   "(SELECT REGID FROM SYS_REGLOG)"));
  EXPECT_TRUE(none("SELECT COUNT(*) FROM SYS_REGLOG r WHERE NOT EXISTS (SELECT 1 FROM "
                   "MQC_EXECUTED_TEST_SCRIPTS s WHERE s.TESTRUNID = r.RUNREGID)"));
  // A picture has the name of a row that is there, or is one kept aside.
  const std::regex picture(R"((\d+)\.png)"), aside(R"(\.glimra-shot-[A-Za-z0-9]{6})");
  for (const auto& entry : std::filesystem::directory_iterator(shots)) {
    const std::string name = entry.path().filename();
    std::smatch m;
    if (std::regex_match(name, m, picture)) {
      EXPECT_EQ(platform::AsInt(Rows("SELECT COUNT(*) FROM SYS_REGLOG WHERE REGID = ?",
                                     {std::stoll(m[1])})[0][0]),
                1)
          << name;
    } else {
      EXPECT_TRUE(std::regex_match(name, aside)) << name;
    }
  }
}

}  // namespace
}  // namespace glimra::testing
