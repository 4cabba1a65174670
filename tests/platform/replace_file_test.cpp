// The one whole-file replace, through the file system the services use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/posix/posix_file_system.h"
#include "tests/support/helpers.h"
#include "tests/support/temp_dir.h"

namespace glimra::platform {
namespace {

using glimra::testing::ErrorOf;
using glimra::testing::ReadFile;
using glimra::testing::TempDir;
using glimra::testing::WriteFile;

std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  // The names are sorted so that comparisons do not depend on directory order.
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  // The mask keeps the permission bits, including setuid, setgid and sticky. It gives 0 when stat
  // fails.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  // Replaces `path` by `content`, appended in small pieces as a streaming writer does.
  void Replace(const std::string& path, const std::string& content, const ReplaceOptions& options = {}) {
    fs_->ReplaceFile(path, options, [&](OutputFile& out) {
      // For 300000 bytes this makes 74 appends: 73 of 4096 bytes and one of 992.
      for (std::size_t at = 0; at < content.size(); at += 4096) out.Append(content.substr(at, 4096));
    });
  }

  TempDir dir_;
  // Each test gets a fresh folder and its own file system object.
  std::unique_ptr<FileSystem> fs_ = NewPosixFileSystem();
};

TEST_F(ReplaceFileTest, AReaderSeesTheOldFileOrTheNewNeverATornOne) {
  const std::string path = dir_ / "data.txt";
  // The two contents differ in length and letter, so any mixture or cut is caught by the
  // comparison.
  const std::string a(300000, 'a'), b(200000, 'b');
  Replace(path, a);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) Replace(path, i % 2 ? a : b);
    done = true;
  });
  int reads = 0;
  // The reader keeps reading until the writer is done, and it reads at least once even if the
  // writer finishes first.
  while (!done || reads == 0) {
    const std::string seen = ReadFile(path);
    ASSERT_TRUE(seen == a || seen == b) << "torn: " << seen.size() << " bytes";
    ++reads;
  }
  writer.join();
  // Two hundred replaces left no temporary behind.
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"data.txt"});
}

TEST_F(ReplaceFileTest, TheModeIsAppliedWhateverTheUmask) {
  struct Case {
    mode_t umask;
    mode_t mode;
    bool under_umask;
    mode_t expected;
  };
  // With under_umask false the mode is applied exactly, whatever the umask. With true, the umask
  // is taken out: 0666 & ~0022 = 0644 and 0666 & ~0077 = 0600.
  const Case cases[] = {
      {0077, 0644, false, 0644}, {0000, 0600, false, 0600}, {0022, 0640, false, 0640},
      {0022, 0666, true, 0644},  {0077, 0666, true, 0600},
  };
  // umask returns the previous mask, which is restored after the loop.
  const mode_t saved = ::umask(0);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << "umask " << c.umask << " mode " << c.mode);
    ::umask(c.umask);
    const std::string path = dir_ / ("f" + std::to_string(n++));
    ReplaceOptions options;
    options.mode = c.mode;
    options.under_umask = c.under_umask;
    Replace(path, "new", options);  // a new file...
    EXPECT_EQ(ModeOf(path), c.expected);
    ::chmod(path.c_str(), 0604);
    Replace(path, "again", options);  // ...and one replaced: the options decide, not the old file
    EXPECT_EQ(ModeOf(path), c.expected);
    EXPECT_EQ(ReadFile(path), "again");
  }
  ::umask(saved);
}

TEST_F(ReplaceFileTest, AFailureLeavesTheOldFileAndNoTemporary) {
  const std::string path = dir_ / "keep.txt";
  WriteFile(path, "old");
  std::filesystem::create_directories(dir_ / "folder/inside");

  struct Case {
    const char* what;
    std::string target;
    std::function<void(OutputFile&)> write;
    int error;
  };
  // A file error thrown mid-write gives 61. An exception of another kind passes through as it is,
  // marked by -1. A folder at the target gives 75, and a missing parent folder gives 76.
  const Case cases[] = {
      {"the disk fills up halfway", path,
       [&](OutputFile& out) {
         out.Append("half of the new");
         RaiseErrno(ENOSPC, Operand::File, path);
       },
       61},
      {"the writer fails otherwise", path,
       [](OutputFile& out) {
         out.Append("partial");
         throw std::runtime_error("encoder failed");
       },
       -1},
      {"a folder has the name", dir_ / "folder", [](OutputFile& out) { out.Append("x"); }, 75},
      {"the folder is missing", dir_ / "missing/new.txt", [](OutputFile& out) { out.Append("x"); }, 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto call = [&] { fs_->ReplaceFile(c.target, ReplaceOptions{}, c.write); };
    if (c.error < 0) {
      EXPECT_THROW(call(), std::runtime_error);
    } else {
      EXPECT_EQ(ErrorOf(call), c.error);
    }
    // After each failure the old file must be unchanged, no temporary may remain, and nothing may
    // be created inside the folder.
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"folder", "keep.txt"}));
    EXPECT_EQ(Names(dir_.path() / "folder"), std::vector<std::string>{"inside"});
  }
}

TEST_F(ReplaceFileTest, StaleTemporariesOfTheSameTargetAreSweptWhenAsked) {
  const std::string path = dir_ / "t.ini";
  // Killed writers' leftovers: one stale, one fresh (a live writer's), one of another file.
  for (const char* name : {".t.ini.Ab12Cd", ".t.ini.Xy34Zw", ".u.ini.Ab12Cd"}) WriteFile(dir_ / name, "x");
  // Access and modification times are set 120 s back for the two leftovers meant to be stale.
  const utimbuf old{::time(nullptr) - 120, ::time(nullptr) - 120};
  for (const char* name : {".t.ini.Ab12Cd", ".u.ini.Ab12Cd"}) ::utime((dir_ / name).c_str(), &old);

  Replace(path, "1");  // not asked: all stay
  // The three leftovers plus t.ini.
  EXPECT_EQ(Names(dir_.path()).size(), 4u);
  ReplaceOptions options;
  options.sweep_stale = true;
  Replace(path, "2", options);
  // Only the stale temporary of t.ini is removed. The fresh one stays, and so does the stale one
  // of u.ini.
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{".t.ini.Xy34Zw", ".u.ini.Ab12Cd", "t.ini"}));
  EXPECT_EQ(ReadFile(path), "2");
}

}  // namespace
}  // namespace glimra::platform
