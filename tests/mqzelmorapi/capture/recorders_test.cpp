// Recorder control through the INI keys, and finding and ending processes,
// with real files and real child processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "text/ascii.h"
#include "capture/processes.h"
#include "tests/mqzelmorapi/core/object_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/helpers.h"

namespace glimra::testing {
namespace {

using automation::Variant;

// Each row pairs an executable name with a searched name, compared without regard to case. A name
// holding a point matches as a suffix: "screen.exe" reaches "krvscreen.exe", and so does ".exe". A
// name without a point must equal the whole executable name, so "sh" reaches neither "bash" nor
// "ssh", and "bash-test" does not reach "xbash-test". An empty name matches nothing.
TEST(ProcessNameTest, SuffixWithAPointWholeNameWithoutOneBothWithoutCase) {
  struct Case {
    const char* executable;
    const char* name;
    bool match;
  };
  const Case cases[] = {{"KRVSCREEN.EXE", "krvscreen.exe", true},
                        {"oldkrvscreen.exe", "krvscreen.exe", true},
                        {"krvscreen.exe", "screen.exe", true},
                        {"krvscreen.exe", ".exe", true},
                        {"krvscreen.exe", "xkrvscreen.exe", false},
                        {"krvscreen.exe.bak", "krvscreen.exe", false},
                        {"bash", "sh", false},
                        {"ssh", "sh", false},
                        {"sh", "SH", true},
                        {"xbash-test", "bash-test", false},
                        {"bash-test", "bash-test", true},
                        {"bash-test", "bash-tes", false},
                        {"krvscreen.exe", "", false}};
  // Every row is checked, and a failure names both strings, so one bad row does not hide the
  // others.
  for (const auto& c : cases) {
    EXPECT_EQ(zelmor::MatchesProcessName(c.executable, c.name), c.match)
        << c.executable << " / " << c.name;
  }
}

// The victim program's name holds this process's pid, so a suffix search in this test cannot reach
// a program started by another run.
class ProcessesTest : public ObjectTest {
 protected:
  // Unique per test run, so no other process on the machine matches.
  std::string program = "Glimra-" + std::to_string(getpid()) + "-victim.exe";
  TempDir bin;
};

// Three children run the same program, so a kill that stopped at the first match would leave two
// of them running and fail the SIGKILL checks below.
TEST_F(ProcessesTest, FindMatchesBySuffixAndKillEndsEveryMatch) {
  MakeSleeperProgram(bin / program);
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) pids.push_back(StartChild(bin / program, {"30"}));
  auto o = NewObject();

  // The suffix is upper case and still matches "Glimra-<pid>-victim.exe", because the comparison
  // ignores case. "-victim.ex" holds a point but is not a suffix of the program name, so it finds
  // nothing.
  std::string empty, suffix = std::to_string(getpid()) + "-VICTIM.EXE", other = "-victim.ex";
  EXPECT_FALSE(o->processes().FindProcess(empty));
  EXPECT_TRUE(o->processes().FindProcess(suffix));
  EXPECT_FALSE(o->processes().FindProcess(other));

  // An empty name matches no process, so this call must not end any of the children before the
  // real kill below.
  o->processes().KillProcess(empty);  // does nothing
  o->processes().KillProcess(suffix);
  // Each child must report SIGKILL, so KillProcess has to send that signal to every match and not
  // only to the first one.
  for (pid_t pid : pids) EXPECT_EQ(WaitForSignal(pid), SIGKILL);
  // The children were reaped by WaitForSignal, so the same suffix no longer finds any process.
  EXPECT_FALSE(o->processes().FindProcess(suffix));
}

TEST_F(ProcessesTest, ANameWithoutAPointMatchesWholeProgramNamesOnly) {
  // As "sh" must not reach bash, "bash-test-N" must not reach xbash-test-N.
  const std::string whole = "bash-test-" + std::to_string(getpid()), longer = "x" + whole;
  MakeSleeperProgram(bin / whole);
  MakeSleeperProgram(bin / longer);
  // Both programs run at once, so a whole-name match and a suffix match would give different
  // results here.
  const pid_t whole_pid = StartChild(bin / whole, {"30"});
  const pid_t longer_pid = StartChild(bin / longer, {"30"});
  auto o = NewObject();

  struct Case {
    std::string name;
    bool found;
  };
  // Upper case still finds the process. Dropping the first letter would match only as a suffix,
  // and names without a point do not get suffix matching. Dropping the last letter is no longer
  // the whole name, so it finds nothing.
  const Case cases[] = {{whole, true},
                        {text::AsciiUpper(whole), true},
                        {whole.substr(1), false},
                        {whole.substr(0, whole.size() - 1), false}};
  for (const auto& c : cases) {
    // The case member is const, so it is copied into a local string before being passed to
    // FindProcess.
    std::string name = c.name;
    EXPECT_EQ(o->processes().FindProcess(name), c.found) << c.name;
  }

  std::string name = whole;
  o->processes().KillProcess(name);
  EXPECT_EQ(WaitForSignal(whole_pid), SIGKILL);
  // Ended by this SIGTERM, unless a SIGKILL of the call came first.
  kill(longer_pid, SIGTERM);
  EXPECT_EQ(WaitForSignal(longer_pid), SIGTERM) << "the longer name was ended too";
}

// The real process list, but ends nothing: the starts end recorders by name
// machine-wide, and a test must not reach other runs' recorders. It records
// which processes would have been ended instead.
class RecordingProcessTable final : public platform::ProcessTable {
 public:
  // Listing is forwarded to the real POSIX table, so the code under test finds the processes that
  // are really running.
  std::vector<platform::ProcessInfo> List(Detail detail) const override {
    return real->List(detail);
  }
  // Nothing is signalled here. The pid is recorded in call order and success is reported, so the
  // caller proceeds as if the process ended.
  bool Terminate(int pid) override {
    ended.push_back(pid);
    return true;
  }
  // A linear search of the recorded pids. The children stay alive, so the fixture's destructor
  // still has to end them.
  bool Ended(pid_t pid) const { return std::find(ended.begin(), ended.end(), pid) != ended.end(); }

  std::shared_ptr<platform::ProcessTable> real = platform::Platform::Posix().processes;
  std::vector<int> ended;
};

// The recorder programs are replaced by scripts in a temporary folder. The object is built on a
// platform whose process table records ends instead of performing them.
class RecordersTest : public ObjectTest {
 protected:
  RecordersTest() {
    // Stand-ins for the recorders: they note that they ran, then end.
    WriteScript(bin / "krvscreen.exe", "touch " + (bin / "screen-ran"));
    WriteScript(bin / "krvwexavc.exe", "touch " + (bin / "video-ran"));
    // The recording table is put in place before the object is constructed, so every find and kill
    // that the object makes goes through it.
    platform::Platform p = platform.Make();
    p.processes = processes;
    o = std::make_unique<zelmor::GlimraTest>(p);
    // The object's recorder paths are pointed at the scripts, and the tests below change these
    // paths to missing or unrunnable files.
    o->state().slocalkrvscreen = bin / "krvscreen.exe";
    o->state().slocalvideoexe = bin / "krvwexavc.exe";
  }

  // Reads the "setting-wexa" section of the config file through a fresh platform, so each call
  // sees what is on disk at that moment.
  std::string Key(const std::string& key) {
    return platform.Make().ini->Read(ConfigFile(), "setting-wexa", key);
  }
  // The scripts run apart from the test. The marker is polled 250 times at 20 ms intervals, which
  // is about 5 seconds, before the run counts as missing.
  bool Ran(const std::string& marker) {
    for (int i = 0; i < 250; ++i) {
      if (std::filesystem::exists(bin / marker)) return true;
      usleep(20000);
    }
    return false;
  }
  std::string Shots() const { return Zelmor("validations/"); }

  // Running recorders of earlier runs, which each start must end.
  pid_t OldRecorder(const std::string& name) {
    // Old recorders live in their own folder and are remembered in the children list, so the
    // destructor can end them even when the start only recorded them.
    MakeSleeperProgram(old / name);
    pid_t pid = StartChild(old / name, {"30"});
    children.push_back(pid);
    return pid;
  }
  // Each old recorder is killed and reaped here, because the recording table never signals
  // anything.
  ~RecordersTest() override {
    for (pid_t pid : children) {
      kill(pid, SIGKILL);
      WaitForSignal(pid);
    }
  }

  TempDir bin, old;
  std::shared_ptr<RecordingProcessTable> processes = std::make_shared<RecordingProcessTable>();
  std::vector<pid_t> children;
  std::unique_ptr<zelmor::GlimraTest> o;
};

TEST_F(RecordersTest, StartKrvWritesTheControlKeysAndStartsTheScreenRecorder) {
  // "old-KRVSCREEN.EXE" ends with "krvscreen.exe" once case is ignored, so the KRV start must end
  // it. The video recorder's process must be left alone.
  pid_t old_screen = OldRecorder("old-KRVSCREEN.EXE"), old_video = OldRecorder("krvwexavc.exe");
  std::int32_t lrec = 57;
  Variant limit = "600";
  EXPECT_EQ(o->recorders().StartKRVVideoCapture(lrec, limit), 1);
  EXPECT_TRUE(processes->Ended(old_screen));
  EXPECT_FALSE(processes->Ended(old_video));
  EXPECT_EQ(Key("TCVCPath"), "?");
  // The recording path is the shots folder, then the recording number, then ".wmv". For lrec 57
  // this gives ".../validations/57.wmv".
  EXPECT_EQ(Key("TCRECVCPath"), Shots() + "57.wmv");
  EXPECT_EQ(Key("TCMaxRecordTime"), "600");
  EXPECT_EQ(Key("ikill"), "0");
  EXPECT_TRUE(Ran("screen-ran"));
  EXPECT_FALSE(std::filesystem::exists(bin / "video-ran"));

  struct Case {
    Variant given;
    std::string stored;
    std::string after;
  };
  // Text that is no number and Null are both stored as 600, and "600" is written back into the
  // argument. "2.5" is stored as 2 and 3.5 as 4, so halves go to the even neighbour, and the
  // argument keeps what was given. An empty Variant is stored as 0.
  const Case cases[] = {{"abc", "600", "600"},
                        {Variant::Null(), "600", "600"},
                        {"2.5", "2", "2.5"},
                        {3.5, "4", "3.5"},
                        {Variant(), "0", ""}};
  for (const auto& c : cases) {
    Variant v = c.given;
    EXPECT_EQ(o->recorders().StartKRVVideoCapture(lrec, v), 1);
    EXPECT_EQ(Key("TCMaxRecordTime"), c.stored);
    EXPECT_EQ(v.ToString(), c.after);
  }
  // A limit that does not fit 32 bits is an error.
  Variant huge = "1e12";
  // 1e12 does not fit an int32, so this start answers -1 instead of storing a value.
  EXPECT_EQ(o->recorders().StartKRVVideoCapture(lrec, huge), -1);
}

// The screen recorder script exists and only the video recorder is missing, yet both starts give
// 0. An old screen recorder is running, and it is not ended.
TEST_F(RecordersTest, StartsReturnZeroAndWriteNothingWithoutTheVideoRecorder) {
  OldRecorder("krvscreen.exe");
  o->state().slocalvideoexe = bin / "missing.exe";
  std::int32_t lrec = 57;
  Variant limit = "600";
  EXPECT_EQ(o->recorders().StartKRVVideoCapture(lrec, limit), 0);
  EXPECT_EQ(o->recorders().StartWEXAVideoCapture(), 0);
  for (const char* key : {"TCVCPath", "TCRECVCPath", "TCMaxRecordTime", "ikill"}) {
    EXPECT_EQ(Key(key), "") << key;
  }
  // The WEXA start has named its file and made its folders by then.
  EXPECT_EQ(Key("WEXA_VIDEO"), "06122025_054640.wmv");
  EXPECT_TRUE(std::filesystem::is_directory(Shots() + "story/PC7/06122025"));
  EXPECT_TRUE(processes->ended.empty());
}

TEST_F(RecordersTest, StartWexaNamesTheFileAfterTheMomentAndHasNoLimit) {
  pid_t old_screen = OldRecorder("krvscreen.exe"), old_video = OldRecorder("krvwexavc.exe");
  EXPECT_EQ(o->recorders().StartWEXAVideoCapture(), 1);
  // Both old recorders are ended, and the positions in the call-order list show that the screen
  // recorder went first.
  ASSERT_TRUE(processes->Ended(old_screen) && processes->Ended(old_video));
  EXPECT_LT(std::find(processes->ended.begin(), processes->ended.end(), old_screen),
            std::find(processes->ended.begin(), processes->ended.end(), old_video));
  EXPECT_EQ(Key("WEXA_VIDEO"), "06122025_054640.wmv");
  EXPECT_EQ(Key("TCRECVCPath"), Shots() + "story/PC7/06122025/06122025_054640.wmv");
  // A WEXA recording is stored with the limit 0, where a KRV start stores the given limit.
  EXPECT_EQ(Key("TCMaxRecordTime"), "0");
  EXPECT_EQ(Key("TCVCPath"), "?");
  EXPECT_EQ(Key("ikill"), "0");
  EXPECT_TRUE(Ran("video-ran"));

  // The screenshot folder itself is made when missing; its parent must exist.
  o->state().mScreenshotFolder = bin / "fresh/";
  EXPECT_EQ(o->recorders().StartWEXAVideoCapture(), 1);
  EXPECT_TRUE(std::filesystem::is_directory(bin / "fresh/story/PC7/06122025"));
  o->state().mScreenshotFolder = bin / "no/such/";
  // The list is cleared so that only the ends made on the error path are checked.
  processes->ended.clear();
  EXPECT_EQ(o->recorders().StartWEXAVideoCapture(), -1);
  // The error path ends the video recorder only.
  EXPECT_TRUE(processes->Ended(old_video));
  EXPECT_FALSE(processes->Ended(old_screen));
}

TEST_F(RecordersTest, StopsSetTheKillKeyAndAnswerOneOrZero) {
  std::int32_t lrec = 1;
  Variant limit = "600";
  ASSERT_EQ(o->recorders().StartKRVVideoCapture(lrec, limit), 1);
  pid_t old_video = OldRecorder("krvwexavc.exe");
  Variant not_a_number = "x12";
  // "x12" is no number. The KRV stop answers 0, leaves ikill at "0" and still ends the video
  // recorder.
  EXPECT_EQ(o->recorders().StopKRVVideoCapture(not_a_number), 0);
  EXPECT_EQ(Key("ikill"), "0");  // the bad identifier stopped it before the write
  EXPECT_TRUE(processes->Ended(old_video));
  Variant id = 12;
  // A numeric identifier gets as far as writing ikill "1", yet the KRV stop still answers 0.
  EXPECT_EQ(o->recorders().StopKRVVideoCapture(id), 0);
  EXPECT_EQ(Key("ikill"), "1");

  ASSERT_EQ(o->recorders().StartWEXAVideoCapture(), 1);
  // The WEXA stop answers 1, empties WEXA_VIDEO and sets ikill.
  EXPECT_EQ(o->recorders().StopWEXAVideoCapture(), 1);
  EXPECT_EQ(Key("WEXA_VIDEO"), "");
  EXPECT_EQ(Key("ikill"), "1");
}

TEST_F(RecordersTest, StartScreenCaptureStartsTheProgramItChecked) {
  o->state().slocalkrvscreen = bin / "missing.exe";
  // With the program missing, the call returns an empty Variant and writes no ikill at all.
  EXPECT_TRUE(o->recorders().StartScreenCapture().IsEmpty());
  EXPECT_EQ(Key("ikill"), "");

  o->state().slocalkrvscreen = bin / "krvscreen.exe";
  EXPECT_TRUE(o->recorders().StartScreenCapture().IsEmpty());
  EXPECT_EQ(Key("ikill"), "0");
  EXPECT_TRUE(Ran("screen-ran"));

  // Nothing is trapped: a program that cannot be started reaches the caller.
  WriteFile(bin / "plain.exe", "data");
  o->state().slocalkrvscreen = bin / "plain.exe";
  EXPECT_EQ(ErrorOf([&] { o->recorders().StartScreenCapture(); }), 70);
}

}  // namespace
}  // namespace glimra::testing
