// The /proc process table and the detached launcher, with real child processes.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "platform/posix/proc_process_table.h"
#include "tests/support/child_process.h"
#include "tests/support/helpers.h"
#include "tests/support/temp_dir.h"

namespace glimra::testing {
namespace {

using platform::ProcessInfo;
using platform::ProcessTable;

// Each child runs a program named after the test's pid, so no other process on the machine can
// share the name. The name is longer than the 15 characters the kernel keeps in a process's comm
// field, so a table that reported that field would fail the name check.
TEST(ProcessTableTest, ListsFullNamesOwnerAndWorkingSetAndTerminates) {
  TempDir dir;
  const std::string name = "glimra-long-sleeper-" + std::to_string(getpid()) + ".exe";
  MakeSleeperProgram(dir / name);
  std::vector<pid_t> pids;
  // All three children are still alive when the table is read; they end only through the Terminate
  // calls below.
  for (int i = 0; i < 3; ++i) pids.push_back(StartChild(dir / name, {"30"}));
  auto table = platform::NewProcProcessTable();

  for (auto detail : {ProcessTable::Detail::Name, ProcessTable::Detail::Full}) {
    std::vector<ProcessInfo> mine;
    // Filtering on the pids started here ignores every other process, and exactly three must match
    // at each detail level, so a missing or doubled entry fails.
    for (const auto& p : table->List(detail)) {
      if (std::find(pids.begin(), pids.end(), p.pid) != pids.end()) mine.push_back(p);
    }
    ASSERT_EQ(mine.size(), 3u);
    for (const auto& p : mine) {
      EXPECT_EQ(p.name, name);
      if (detail == ProcessTable::Detail::Full) {
        // The children inherit the test's real uid, so the owner must be the login name for that
        // uid.
        EXPECT_EQ(p.user, getpwuid(getuid())->pw_name);
        // A program that has just started may have only a page or two resident yet.
        EXPECT_GT(p.working_set, 0u);
      }
    }
  }

  // The test process itself must not be terminated through the table; the call must return false.
  EXPECT_FALSE(table->Terminate(getpid()));
  for (pid_t pid : pids) {
    EXPECT_TRUE(table->Terminate(pid));
    // Reaping the child shows how it ended: SIGKILL is expected. After the reap the pid no longer
    // exists, so a second Terminate must return false.
    EXPECT_EQ(WaitForSignal(pid), SIGKILL);
    EXPECT_FALSE(table->Terminate(pid));  // gone
  }
}

TEST(ProcessTableTest, AnEndedProcessAwaitingItsParentIsNotListed) {
  TempDir dir;
  const std::string name = "glimra-short-lived-" + std::to_string(getpid()) + ".exe";
  MakeSleeperProgram(dir / name);
  pid_t pid = StartChild(dir / name, {"0"});
  // Not reaped yet: a zombie until the wait below.
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  // The state letter follows the parenthesised command name in /proc/<pid>/stat, so ") Z " marks a
  // zombie. The loop polls up to 250 times, 20 ms apart, which is about 5 s.
  for (int i = 0; i < 250 && ReadFile(stat).find(") Z ") == std::string::npos; ++i) usleep(20000);
  ASSERT_NE(ReadFile(stat).find(") Z "), std::string::npos);
  for (auto detail : {ProcessTable::Detail::Name, ProcessTable::Detail::Full}) {
    // A zombie must be absent at both detail levels, not only at the cheaper one.
    for (const auto& p : platform::NewProcProcessTable()->List(detail)) EXPECT_NE(p.pid, pid);
  }
  // The reap ends the zombie; 0 is expected here rather than a signal number.
  EXPECT_EQ(WaitForSignal(pid), 0);
}

TEST(LauncherTest, StartsDetachedWithNullStreamsAndLeavesNoZombie) {
  TempDir dir;
  const std::string out = dir / "out";
  // Field 6 of /proc/$$/stat is the session id. The line is written to a .tmp file and then
  // renamed, so once `out` exists the reader below sees the whole line.
  WriteScript(dir / "probe.exe",
              "echo \"$$ $(cut -d' ' -f6 /proc/$$/stat) $(readlink /proc/$$/fd/0) "
              "$(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\" > " + out + ".tmp && mv " +
                  out + ".tmp " + out);
  platform::NewPosixLauncher()->Start(dir / "probe.exe");
  for (int i = 0; i < 250 && !std::filesystem::exists(out); ++i) usleep(20000);
  std::istringstream fields(ReadFile(out));
  pid_t pid = 0, session = 0;
  std::string in, stdout_target, stderr_target;
  // If the file never appeared, pid stays 0 and the ASSERT_GT below stops the test.
  fields >> pid >> session >> in >> stdout_target >> stderr_target;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(session, pid);  // leads its own session
  EXPECT_EQ(in, "/dev/null");
  EXPECT_EQ(stdout_target, "/dev/null");
  EXPECT_EQ(stderr_target, "/dev/null");
  // A detached child that nobody reaps would stay in the table as a zombie, so its pid must
  // vanish.
  EXPECT_TRUE(GoneWithin(pid, 5000)) << "left as a zombie";
}

TEST(LauncherTest, MissingOrNonExecutableProgramRaises) {
  TempDir dir;
  auto launcher = platform::NewPosixLauncher();
  // A path that does not exist gives 53. A plain file without the execute bit and a directory both
  // give 70.
  EXPECT_EQ(ErrorOf([&] { launcher->Start(dir / "none.exe"); }), 53);
  WriteFile(dir / "plain.exe", "data");
  EXPECT_EQ(ErrorOf([&] { launcher->Start(dir / "plain.exe"); }), 70);
  EXPECT_EQ(ErrorOf([&] { launcher->Start(dir.path().string()); }), 70);
}

}  // namespace
}  // namespace glimra::testing
