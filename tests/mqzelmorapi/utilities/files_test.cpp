#include "utilities/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "automation/error.h"
#include "tests/mqzelmorapi/core/object_fixture.h"
#include "tests/support/forwarding_file_system.h"
#include "tests/support/helpers.h"
#include "tests/support/isolated_call.h"
#include "tests/support/scratch_file_system.h"

namespace glimra::testing {
namespace {

namespace fs = std::filesystem;
using automation::AutomationError;
using automation::Variant;

class FilesTest : public ObjectTest {
 protected:
  FilesTest() : o(NewObject()) { fs::create_directory(profile.path() / "t"); }

  std::string T(const std::string& name) const { return profile / ("t/" + name); }
  static void MakeReadOnly(const std::string& path) { ::chmod(path.c_str(), 0444); }

  std::unique_ptr<zelmor::GlimraTest> o;
};

TEST_F(FilesTest, WaitForFileChecksOnceMoreThanItPauses) {
  std::int16_t two = 2, zero = 0, forty = 40, thirty_two = 32, longest = 32767;
  WriteFile(T("here.txt"), "x");
  // Invalid counts or pauses: -1 before looking, even for a present file.
  EXPECT_EQ(o->files().WaitForFile(T(""), "here.txt", 0, two), -1);
  EXPECT_EQ(o->files().WaitForFile(T(""), "here.txt", 3, zero), -1);
  EXPECT_TRUE(platform.sleeper->pauses.empty());

  // Folder with or without the separator; found at once.
  EXPECT_EQ(o->files().WaitForFile(profile / "t", "here.txt", 3, two), 1);
  EXPECT_EQ(o->files().WaitForFile(T(""), "here.txt", 3, two), 1);
  EXPECT_TRUE(platform.sleeper->pauses.empty());

  EXPECT_EQ(o->files().WaitForFile(T(""), "never.txt", 3, two), 0);
  EXPECT_EQ(platform.sleeper->pauses, (std::vector<std::uint32_t>{2000, 2000, 2000}));

  // Pauses of 33 s and more: their milliseconds do not fit 16 bits, and need not.
  platform.sleeper->pauses.clear();
  EXPECT_EQ(o->files().WaitForFile(T(""), "never.txt", 3, forty), 0);
  EXPECT_EQ(o->files().WaitForFile(T(""), "here.txt", 3, forty), 1);
  EXPECT_EQ(o->files().WaitForFile(T(""), "never.txt", 1, thirty_two), 0);
  EXPECT_EQ(o->files().WaitForFile(T(""), "never.txt", 1, longest), 0);
  EXPECT_EQ(platform.sleeper->pauses,
            (std::vector<std::uint32_t>{40000, 40000, 40000, 32000, 32767000}));
  // A folder of that name is no file.
  fs::create_directory(T("dir"));
  EXPECT_EQ(o->files().WaitForFile(T(""), "dir", 1, two), 0);
}

TEST_F(FilesTest, DeleteFileAlsoReadOnly) {
  WriteFile(T("ro.txt"), "x");
  MakeReadOnly(T("ro.txt"));
  fs::create_directory(T("dir"));
  Variant ro(T("ro.txt")), missing(T("missing")), empty(""), absent = Variant::Missing(),
      dir(T("dir")), null = Variant::Null();
  EXPECT_EQ(o->files().DeleteFile(ro), 1);
  EXPECT_FALSE(fs::exists(T("ro.txt")));
  EXPECT_EQ(o->files().DeleteFile(missing), 0);
  EXPECT_EQ(o->files().DeleteFile(empty), 0);
  EXPECT_EQ(o->files().DeleteFile(absent), 0);
  EXPECT_EQ(o->files().DeleteFile(dir), 0);
  EXPECT_TRUE(fs::is_directory(T("dir")));
  EXPECT_EQ(o->files().DeleteFile(null), -1);  // Null has no text
}

TEST_F(FilesTest, CopyFileChecksInOrder) {
  WriteFile(T("a.txt"), "lower");
  WriteFile(T("A.TXT"), "upper");
  fs::create_hard_link(T("a.txt"), T("link.txt"));
  struct Case {
    std::string src, dst;
    int result;
  };
  const std::vector<Case> cases = {
      {"", "", -3},
      {"", T("x"), -4},
      {" " + T("a.txt"), T("a.txt"), -5},
      {T("a.txt") + "  ", " " + T("a.txt"), -5},
      {T("link.txt"), T("a.txt"), -5},  // two names of one file
      {profile / "t//./missing", T("missing") + "/", -5},  // one name spelled twice
      {T("missing"), T("x"), 0},
      {T("t-is-no-file"), T(""), 0},
      {T("a.txt"), T("no/such/folder/x"), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src + " -> " + c.dst);
    Variant src(c.src), dst(c.dst);
    EXPECT_EQ(o->files().CopyFile(src, dst), c.result);
  }
  EXPECT_EQ(ReadFile(T("a.txt")), "lower");

  // Names differ in case only: two files here, and the copy overwrites.
  Variant upper(T("A.TXT")), lower(T("a.txt"));
  EXPECT_EQ(o->files().CopyFile(upper, lower), 1);
  EXPECT_EQ(ReadFile(T("a.txt")), "upper");
  // A read-only destination is not overwritten.
  WriteFile(T("ro.txt"), "keep");
  MakeReadOnly(T("ro.txt"));
  Variant ro(T("ro.txt"));
  EXPECT_EQ(o->files().CopyFile(upper, ro), -1);
  EXPECT_EQ(ReadFile(T("ro.txt")), "keep");
}

TEST_F(FilesTest, MoveNeverReplacesRenameDoes) {
  WriteFile(T("src.txt"), "new");
  WriteFile(T("dst.txt"), "old");
  Variant src(T("src.txt")), dst(T("dst.txt")), missing(T("missing")), empty("");
  EXPECT_EQ(o->files().MoveFile(src, dst), -1);
  EXPECT_EQ(ReadFile(T("src.txt")), "new");
  EXPECT_EQ(ReadFile(T("dst.txt")), "old");
  EXPECT_EQ(o->files().MoveFile(missing, dst), 0);
  EXPECT_EQ(o->files().MoveFile(empty, dst), 0);
  EXPECT_EQ(o->files().MoveFile(src, empty), 0);

  EXPECT_EQ(o->files().RenameFile(missing, dst), 0);
  EXPECT_EQ(ReadFile(T("dst.txt")), "old");
  EXPECT_EQ(o->files().RenameFile(src, dst), 1);
  EXPECT_FALSE(fs::exists(T("src.txt")));
  EXPECT_EQ(ReadFile(T("dst.txt")), "new");

  Variant moved(T("moved.txt"));
  EXPECT_EQ(o->files().MoveFile(dst, moved), 1);
  EXPECT_EQ(ReadFile(T("moved.txt")), "new");

  // A read-only destination stays; the source too.
  WriteFile(T("ro.txt"), "keep");
  MakeReadOnly(T("ro.txt"));
  Variant ro(T("ro.txt"));
  EXPECT_EQ(o->files().RenameFile(moved, ro), -1);
  EXPECT_EQ(ReadFile(T("ro.txt")), "keep");
  EXPECT_EQ(ReadFile(T("moved.txt")), "new");
}

// The destination is deleted before a rename: when it is the source under
// another name, nothing may happen at all, and the rename says so (-5). A
// move never goes over an existing file: onto itself it is refused as over
// any other (-1), a code of its own being CopyFile's.
TEST_F(FilesTest, RenameOrMoveOntoItselfKeepsTheFile) {
  WriteFile(T("a.txt"), "only copy");
  fs::create_hard_link(T("a.txt"), T("hard.txt"));
  fs::create_symlink(T("a.txt"), T("soft.txt"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {T("a.txt"), T("a.txt")},
      {T("a.txt"), T("./a.txt")},
      {T("a.txt"), profile / "t//a.txt"},
      {T("a.txt"), T("sub/../a.txt")},  // no folder "sub": still one name as text
      {T("a.txt"), T("hard.txt")},
      {T("soft.txt"), T("a.txt")},
      {T("a.txt"), T("soft.txt")},
  };
  for (const auto& [src, dst] : cases) {
    SCOPED_TRACE(src + " -> " + dst);
    Variant from(src), to(dst);
    EXPECT_EQ(o->files().RenameFile(from, to), -5);
    EXPECT_EQ(o->files().MoveFile(from, to), -1);
    EXPECT_EQ(ReadFile(T("a.txt")), "only copy");
    EXPECT_TRUE(fs::is_symlink(T("soft.txt")));
    EXPECT_EQ(ReadFile(T("hard.txt")), "only copy");
  }
}

// Fails the deletion of one file, the way a locked file would on other systems.
class OneLockedFile final : public ForwardingFileSystem {
 public:
  OneLockedFile(std::shared_ptr<platform::FileSystem> target, std::string locked)
      : ForwardingFileSystem(std::move(target)), locked_(std::move(locked)) {}
  void DeleteFile(std::string_view path) override {
    if (path == locked_) throw AutomationError(automation::err::kPermissionDenied);
    ForwardingFileSystem::DeleteFile(path);
  }

 private:
  std::string locked_;
};

TEST_F(FilesTest, DeleteAllFilesGoesPastAFileThatStays) {
  for (const char* name : {"a.txt", "b.txt", "locked.txt", "z.txt"}) WriteFile(T(name), "x");
  MakeReadOnly(T("z.txt"));
  fs::create_directories(T("sub/deeper"));
  WriteFile(T("sub/kept.txt"), "x");

  platform::Platform p = platform.Make();
  p.file_system = std::make_shared<OneLockedFile>(p.file_system, T("locked.txt"));
  zelmor::GlimraTest locked_object(p);
  Variant folder(T(""));
  EXPECT_EQ(locked_object.files().DeleteAllFiles(folder), -1);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(profile.path() / "t")) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"locked.txt", "sub"}));
  EXPECT_TRUE(fs::exists(T("sub/kept.txt")));

  // Without the lock: everything directly in it goes, subfolders stay.
  Variant no_slash(profile / "t");
  EXPECT_EQ(o->files().DeleteAllFiles(no_slash), 1);
  EXPECT_FALSE(fs::exists(T("locked.txt")));
  EXPECT_EQ(o->files().DeleteAllFiles(no_slash), 1);  // also when empty
  Variant missing(T("missing")), file(T("sub/kept.txt")), empty("");
  EXPECT_EQ(o->files().DeleteAllFiles(missing), 0);
  EXPECT_EQ(o->files().DeleteAllFiles(file), 0);
  EXPECT_EQ(o->files().DeleteAllFiles(empty), 0);
}

TEST_F(FilesTest, KillFolderRemovesEverything) {
  fs::create_directories(T("k/sub/deeper"));
  WriteFile(T("k/sub/deeper/ro.txt"), "x");
  MakeReadOnly(T("k/sub/deeper/ro.txt"));
  ::chmod(T("k/sub").c_str(), 0555);  // a read-only folder too
  EXPECT_TRUE(o->files().KillFolder(T("k/")));
  EXPECT_FALSE(fs::exists(T("k")));
  EXPECT_FALSE(o->files().KillFolder(T("k")));
  fs::create_directory(T("k2"));
  EXPECT_TRUE(o->files().KillFolder(T("k2")));
  WriteFile(T("file"), "x");
  EXPECT_FALSE(o->files().KillFolder(T("file")));
  EXPECT_FALSE(o->files().KillFolder(""));
}

// Root folder spellings reach the object only in a forked copy of the test
// that runs as nobody, through a file system that lets no change out of the
// scratch folder: a fault is seen as a refused call, never made.
class FilesGuardedTest : public FilesTest {
 protected:
  FilesGuardedTest() {
    platform::Platform p = platform.Make();
    guard = std::make_shared<ScratchOnlyFileSystem>(p.file_system, T(""));
    p.file_system = guard;
    guarded = std::make_unique<zelmor::GlimraTest>(p);
    WriteFile(canary / "keep.txt", "canary");
  }

  // Runs `check` for each path in a forked copy; 0 when every check held,
  // else 1 + the index of the first path that failed.
  int FirstFailing(const std::vector<std::string>& paths,
                   const std::function<bool(const std::string&)>& check, Isolation isolation) {
    auto result = RunIsolated(
        [&] {
          for (std::size_t i = 0; i < paths.size(); ++i) {
            if (!check(paths[i]) || !guard->refused.empty()) return static_cast<int>(i) + 1;
          }
          return 0;
        },
        isolation);
    return result.value_or(-1);
  }

  TempDir canary;  // outside the scratch folder
  std::shared_ptr<ScratchOnlyFileSystem> guard;
  std::unique_ptr<zelmor::GlimraTest> guarded;
};

TEST_F(FilesGuardedTest, KillFolderAndDeleteAllFilesNeverTakeTheRoot) {
  const std::vector<std::string> roots = {
      "/", "//", "///", "/.", "/./", "/..", "/../..", "//./..//", "/tmp/..", "/tmp/../",
      "../../../../../../../../../../../../../../../../../../../../../../../..",
  };
  Isolation as_nobody;
  as_nobody.unprivileged = true;
  // From a folder nobody may pass, so that the relative spelling reaches the root.
  const int killed = FirstFailing(
      roots,
      [&](const std::string& path) {
        return ::chdir("/tmp") == 0 && !guarded->files().KillFolder(path);
      },
      as_nobody);
  EXPECT_EQ(killed, 0) << (killed > 0 ? roots[killed - 1] : "the copy did not finish");
  const int emptied = FirstFailing(
      roots,
      [&](const std::string& path) {
        Variant folder(path);
        return ::chdir("/tmp") == 0 && guarded->files().DeleteAllFiles(folder) == -1;
      },
      as_nobody);
  EXPECT_EQ(emptied, 0) << (emptied > 0 ? roots[emptied - 1] : "the copy did not finish");
}

TEST_F(FilesGuardedTest, KillFolderNeverTakesTheWorkingFolderOrOneAbove) {
  fs::create_directories(T("up/here/sub"));
  WriteFile(T("up/here/sub/f.txt"), "x");
  WriteFile(T("up/g.txt"), "x");
  const std::vector<std::string> folders = {
      ".", "./", ".//", "..", "../", "../here", "sub/..", "sub/../..", "../..",
      T("up/here"), T("up/here/"), T("up/here/."), T("up/here/sub/.."), T("up"), T("up//"), T(""),
  };
  const std::string here = T("up/here");
  const int first =
      FirstFailing(folders,
                   [&](const std::string& path) {
                     return ::chdir(here.c_str()) == 0 && !guarded->files().KillFolder(path) &&
                            fs::exists(T("up/here/sub/f.txt")) && fs::exists(T("up/g.txt"));
                   },
                   {});
  EXPECT_EQ(first, 0) << (first > 0 ? folders[first - 1] : "the copy did not finish");
  EXPECT_EQ(ReadFile(canary / "keep.txt"), "canary");
  // A folder below the working folder goes as any other.
  auto below = RunIsolated([&] {
    return ::chdir(here.c_str()) == 0 && guarded->files().KillFolder("sub/") &&
                   guard->refused.empty()
               ? 1
               : 0;
  });
  EXPECT_EQ(below.value_or(-1), 1);
  EXPECT_FALSE(fs::exists(T("up/here/sub")));
}

TEST_F(FilesGuardedTest, KillFolderOfALinkRemovesOnlyTheLink) {
  for (const std::string spelling : {"link", "link/", "link//", "link/.", "link/./", ".//link//."}) {
    SCOPED_TRACE(spelling);
    fs::create_directory_symlink(canary.path(), T("link"));
    const std::string path = spelling.starts_with(".") ? T("") + spelling : T(spelling);
    EXPECT_TRUE(guarded->files().KillFolder(path));
    EXPECT_FALSE(fs::is_symlink(T("link")));
    EXPECT_EQ(ReadFile(canary / "keep.txt"), "canary");
    EXPECT_EQ(guard->refused, std::vector<std::string>{});
    guard->refused.clear();
    fs::remove(T("link"));
  }
}

TEST_F(FilesTest, VerifyExistenceAndCreation) {
  std::int16_t yes = 1, no = 0;
  std::string folder = T("new");
  EXPECT_EQ(o->files().VerifyFolderExists(folder, no), 0);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(o->files().VerifyFolderExists(folder, yes), 2);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(o->files().VerifyFolderExists(folder, no), 1);
  EXPECT_EQ(o->files().VerifyFolderExists(T("a/b"), yes), -1);  // one level only
  EXPECT_FALSE(fs::exists(T("a")));

  WriteFile(T("f.txt"), "x");
  std::string file = T("f.txt"), dir = T("new"), missing = T("missing"), empty;
  EXPECT_EQ(o->files().VerifyFileExists(file), 1);
  EXPECT_EQ(o->files().VerifyFileExists(dir), 0);
  EXPECT_EQ(o->files().VerifyFileExists(missing), 0);
  EXPECT_EQ(o->files().VerifyFileExists(empty), 0);
  EXPECT_EQ(o->files().VerifyFolderExists(file, yes), -1);  // a file is in the way
}

TEST_F(FilesTest, GenerateFileCopyOverwritesWithoutChecks) {
  WriteFile(T("src"), "new");
  WriteFile(T("dst"), "old content");
  std::string src = T("src"), dst = T("dst"), missing = T("missing"), nowhere = T("no/x");
  EXPECT_EQ(o->files().GenerateFileCopy(src, dst), 1);
  EXPECT_EQ(ReadFile(T("dst")), "new");
  EXPECT_EQ(o->files().GenerateFileCopy(missing, dst), -1);
  EXPECT_EQ(o->files().GenerateFileCopy(src, nowhere), -1);
  EXPECT_EQ(o->files().GenerateFileCopy(src, src), -1);  // would empty the source
  EXPECT_EQ(ReadFile(T("src")), "new");
}

TEST_F(FilesTest, NameFromFullPath) {
  for (auto [path, name] : std::vector<std::pair<std::string, std::string>>{
           {"/dir/file.txt", "file.txt"}, {"file.txt", ""}, {"/dir/", ""}, {"", ""},
           {"a/b/c", "c"}, {"C:\\dir\\file.txt", ""}}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(o->files().NameFromFullPath(path), name);
  }
}

class SearchFileStringTest : public FilesTest {
 protected:
  int Search(const std::string& content, const std::string& s, std::int16_t case_sens,
             std::int16_t exact) {
    WriteFile(T("s.txt"), content);
    return o->files().SearchFileString(T("s.txt"), s, case_sens, exact);
  }
};

TEST_F(SearchFileStringTest, RuleTable) {
  struct Case {
    std::string line, s;
    std::int16_t case_sens, exact;
    int result;
  };
  const std::vector<Case> cases = {
      // Exact matching, case matters: a word at the start or between spaces.
      {"foo bar", "foo", 1, 1, 1},
      {"a foo b", "foo", 1, 1, 1},
      {"a foo", "foo", 1, 1, 0},
      {"foobar x", "foo", 1, 1, 0},
      {"foo", "foo", 1, 1, 1},
      {"Foo bar", "foo", 1, 1, 0},
      {"xfoo foo y", "foo", 1, 1, 1},  // P >= 2 and ' foo ' further on
      {"xfoo bar", "foo", 1, 1, 0},    // P >= 2 and no ' foo '
      // Without exact matching: anywhere, with case mattering.
      {"afoob", "foo", 1, 0, 1},
      {"aFOOb", "foo", 1, 0, 0},
      {"afoob", "foo", 0, 0, 1},
      // Case ignored: the whole line ignores case, contains does not.
      {"FOO", "foo", 0, 0, 1},
      {"xFOOx", "foo", 0, 0, 0},
      {"FOO", "foo", 0, 1, 1},
      {"FOO bar", "foo", 0, 1, 1},    // P = 0: 'foo ' ignoring case anywhere
      {"x FOO bar", "foo", 0, 1, 1},
      {"a FOO", "foo", 0, 1, 0},
      {"xfoo FOOx", "foo", 0, 1, 0},  // P >= 2 needs ' foo ' ignoring case
      {"xfoo a FOO b", "foo", 0, 1, 1},
      {"xFOO bar", "foo", 0, 1, 1},   // P = 0 and 'FOO ' anywhere
      // Empty search text: the first line matches, except in exact mode.
      {"abc", "", 1, 0, 1},
      {"abc", "", 1, 1, 0},
      {" a", "", 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.line + "' for '" + c.s + "' case " + std::to_string(c.case_sens) +
                 " exact " + std::to_string(c.exact));
    EXPECT_EQ(Search(c.line + "\r\n", c.s, c.case_sens, c.exact), c.result);
    // The same line among others, ended by a lone LF, a CR or nothing.
    EXPECT_EQ(Search("zz\n" + c.line + "\nyy", c.s, c.case_sens, c.exact), c.result);
    EXPECT_EQ(Search("zz\r" + c.line + "\ryy", c.s, c.case_sens, c.exact), c.result);
    EXPECT_EQ(Search("zz\r\n" + c.line, c.s, c.case_sens, c.exact), c.result);
  }
}

TEST_F(SearchFileStringTest, LinesAndBadInput) {
  // The match must lie in one line: line ends split 'foo bar' apart.
  EXPECT_EQ(Search("x\nfoo\r bar\n", "foo bar", 1, 0), 0);
  EXPECT_EQ(Search("x\nfoo\r bar\n", "foo\r bar", 1, 0), 0);
  EXPECT_EQ(Search("", "", 1, 0), 0);  // no lines at all
  EXPECT_EQ(Search("\n", "", 1, 0), 1);
  // Binary content is lines of bytes.
  std::string binary = BinaryBytes(3 << 20, 9);
  EXPECT_EQ(Search(binary + "\nneedle in binary\n" + binary, "needle in", 1, 0), 1);
  EXPECT_EQ(Search(std::string("a\0b foo", 7), std::string("a\0b", 3), 1, 1), 1);
  EXPECT_EQ(o->files().SearchFileString(T("missing"), "x", 1, 0), -1);
  EXPECT_EQ(o->files().SearchFileString(profile / "t", "x", 1, 0), -1);
}

// Opening a FIFO for reading waits for a writer that never comes; the call
// runs in a copy of the test that is ended if it waits.
TEST_F(SearchFileStringTest, AFifoIsNoFile) {
  ASSERT_EQ(::mkfifo(T("fifo").c_str(), 0600), 0);
  EXPECT_EQ(RunIsolated([&] {
              return int{o->files().SearchFileString(T("fifo"), "x", 1, 0)};
            }).value_or(-99),
            -1);
  EXPECT_EQ(o->files().SearchFileString("/dev/null", "", 1, 0), -1);  // nor is a device
}

TEST_F(SearchFileStringTest, LinesAcrossReadChunks) {
  // Lines that straddle the reader's 1 MiB chunks, a CRLF split between two
  // chunks, and one line longer than a chunk.
  std::string text(1 << 20, 'a');
  text[(1 << 20) - 1] = '\r';
  text += "\nfoo bar\n";
  EXPECT_EQ(Search(text, "foo", 1, 1), 1);
  std::string one_long(3 << 20, 'b');
  EXPECT_EQ(Search(one_long + "foo bar" + one_long + "\n", "foo", 1, 0), 1);
  EXPECT_EQ(Search(one_long + "foo bar\n", "foo", 1, 1), 0);  // P >= 2 and no ' foo '
  EXPECT_EQ(Search(one_long + " foo bar\nfoo x", "foo", 1, 1), 1);
}

}  // namespace
}  // namespace glimra::testing
