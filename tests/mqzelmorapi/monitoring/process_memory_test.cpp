// Readable sizes and the working set of the agent user's own processes.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "core/text.h"
#include "monitoring/monitoring.h"
#include "tests/mqzelmorapi/core/object_fixture.h"
#include "tests/support/child_process.h"

namespace glimra::testing {
namespace {

// Units step by 1024. Whole values drop their decimals ("50 MB", "1 KB"), and anything below one
// byte gives an empty string. "Bytes" is used even for 1.
TEST(FormatByteSizeTest, PicksTheUnitAndTheDecimals) {
  const std::pair<double, const char*> cases[] = {
      {1.5 * 1024, "1.5 KB"},
      {50.0 * 1024 * 1024, "50 MB"},
      {117.7371 * 1024 * 1024, "117.74 MB"},
      {1023, "1023 Bytes"},
      {1024, "1 KB"},
      {0.5, ""},
      {0, ""},
      {1, "1 Bytes"},
      {12.345 * 1024, "12.3 KB"},
      {5.0 * 1024 * 1024 * 1024 * 1024, "5 TB"},
  };
  for (auto [bytes, text] : cases) EXPECT_EQ(zelmor::FormatByteSize(bytes), text) << bytes;
}

// Halves round away from zero even where the double lies just below them: 1.005 gives 1.01 and
// 100.125 gives 100.13.
TEST(FormatByteSizeTest, SizeDecimalsRoundHalvesAwayFromZero) {
  const std::pair<double, double> cases[] = {{1.005, 1.01}, {1.004, 1.0},   {9.995, 10.0},
                                             {10.05, 10.1}, {99.94, 99.9},  {100.125, 100.13},
                                             {2.5, 2.5},    {123.456, 123.46}};
  for (auto [value, rounded] : cases) EXPECT_DOUBLE_EQ(zelmor::SizeDecimals(value), rounded) << value;
}

class ProcessMemoryTest : public ObjectTest {
 protected:
  // The login name of the real user running the test, which is what the child process runs as.
  std::string Login() const { return getpwuid(getuid())->pw_name; }
};

// A child started from memprobe.exe sleeps for 30 seconds. The name matches in upper case but not
// without its extension, an empty name finds nothing, and an object whose USERNAME is another user
// does not see the child.
TEST_F(ProcessMemoryTest, ReportsOnlyTheUsersOwnProcess) {
  const std::string program = profile / "memprobe.exe";
  MakeSleeperProgram(program);
  pid_t pid = StartChild(program, {"30"});
  platform.environment->vars["USERNAME"] = Login();
  auto o = NewObject();
  std::string size = o->monitoring().GetProcessMemory("MEMPROBE.EXE");
  EXPECT_TRUE(zelmor::EndsWith(size, " KB") || zelmor::EndsWith(size, " MB")) << size;
  EXPECT_EQ(o->monitoring().GetProcessMemory("memprobe"), "");
  EXPECT_EQ(o->monitoring().GetProcessMemory(""), "");

  platform.environment->vars["USERNAME"] = "someone-else";
  EXPECT_EQ(NewObject()->monitoring().GetProcessMemory("memprobe.exe"), "");
  // The child is killed and reaped so it does not outlive the test.
  kill(pid, SIGKILL);
  WaitForSignal(pid);
}

}  // namespace
}  // namespace glimra::testing
