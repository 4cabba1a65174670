#include "mqzelmorapi/utilities/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "automation/error.h"
#include "tests/mqzelmorapi/core/object_fixture.h"
#include "tests/support/forwarding_file_system.h"
#include "tests/support/helpers.h"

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
  std::int16_t two = 2, zero = 0, forty = 40, thirty_two = 32;
  WriteFile(T("here.txt"), "x");
  // Invalid counts or pauses: -1 before looking, even for a present file.
  EXPECT_EQ(o->WaitForFile(T(""), "here.txt", 0, two), -1);
  EXPECT_EQ(o->WaitForFile(T(""), "here.txt", 3, zero), -1);
  EXPECT_TRUE(platform.sleeper->pauses.empty());

  // Folder with or without the separator; found at once.
  EXPECT_EQ(o->WaitForFile(profile / "t", "here.txt", 3, two), 1);
  EXPECT_EQ(o->WaitForFile(T(""), "here.txt", 3, two), 1);
  EXPECT_TRUE(platform.sleeper->pauses.empty());

  EXPECT_EQ(o->WaitForFile(T(""), "never.txt", 3, two), 0);
  EXPECT_EQ(platform.sleeper->pauses, (std::vector<std::uint32_t>{2000, 2000, 2000}));

  // 40 s do not fit 16 bits of milliseconds: the first pause fails.
  platform.sleeper->pauses.clear();
  EXPECT_EQ(o->WaitForFile(T(""), "never.txt", 3, forty), -1);
  EXPECT_EQ(o->WaitForFile(T(""), "here.txt", 3, forty), 1);
  EXPECT_EQ(o->WaitForFile(T(""), "never.txt", 1, thirty_two), 0);
  EXPECT_EQ(platform.sleeper->pauses, (std::vector<std::uint32_t>{32000}));
  // A folder of that name is no file.
  fs::create_directory(T("dir"));
  EXPECT_EQ(o->WaitForFile(T(""), "dir", 1, two), 0);
}

TEST_F(FilesTest, DeleteFileAlsoReadOnly) {
  WriteFile(T("ro.txt"), "x");
  MakeReadOnly(T("ro.txt"));
  fs::create_directory(T("dir"));
  Variant ro(T("ro.txt")), missing(T("missing")), empty(""), absent = Variant::Missing(),
      dir(T("dir")), null = Variant::Null();
  EXPECT_EQ(o->DeleteFile(ro), 1);
  EXPECT_FALSE(fs::exists(T("ro.txt")));
  EXPECT_EQ(o->DeleteFile(missing), 0);
  EXPECT_EQ(o->DeleteFile(empty), 0);
  EXPECT_EQ(o->DeleteFile(absent), 0);
  EXPECT_EQ(o->DeleteFile(dir), 0);
  EXPECT_TRUE(fs::is_directory(T("dir")));
  EXPECT_EQ(o->DeleteFile(null), -1);  // Null has no text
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
      {T("missing"), T("x"), 0},
      {T("t-is-no-file"), T(""), 0},
      {T("a.txt"), T("no/such/folder/x"), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src + " -> " + c.dst);
    Variant src(c.src), dst(c.dst);
    EXPECT_EQ(o->CopyFile(src, dst), c.result);
  }
  EXPECT_EQ(ReadFile(T("a.txt")), "lower");

  // Names differ in case only: two files here, and the copy overwrites.
  Variant upper(T("A.TXT")), lower(T("a.txt"));
  EXPECT_EQ(o->CopyFile(upper, lower), 1);
  EXPECT_EQ(ReadFile(T("a.txt")), "upper");
  // A read-only destination is not overwritten.
  WriteFile(T("ro.txt"), "keep");
  MakeReadOnly(T("ro.txt"));
  Variant ro(T("ro.txt"));
  EXPECT_EQ(o->CopyFile(upper, ro), -1);
  EXPECT_EQ(ReadFile(T("ro.txt")), "keep");
}

TEST_F(FilesTest, MoveNeverReplacesRenameDoes) {
  WriteFile(T("src.txt"), "new");
  WriteFile(T("dst.txt"), "old");
  Variant src(T("src.txt")), dst(T("dst.txt")), missing(T("missing")), empty("");
  EXPECT_EQ(o->MoveFile(src, dst), -1);
  EXPECT_EQ(ReadFile(T("src.txt")), "new");
  EXPECT_EQ(ReadFile(T("dst.txt")), "old");
  EXPECT_EQ(o->MoveFile(missing, dst), 0);
  EXPECT_EQ(o->MoveFile(empty, dst), 0);
  EXPECT_EQ(o->MoveFile(src, empty), 0);

  EXPECT_EQ(o->RenameFile(missing, dst), 0);
  EXPECT_EQ(ReadFile(T("dst.txt")), "old");
  EXPECT_EQ(o->RenameFile(src, dst), 1);
  EXPECT_FALSE(fs::exists(T("src.txt")));
  EXPECT_EQ(ReadFile(T("dst.txt")), "new");

  Variant moved(T("moved.txt"));
  EXPECT_EQ(o->MoveFile(dst, moved), 1);
  EXPECT_EQ(ReadFile(T("moved.txt")), "new");

  // A read-only destination stays; the source too.
  WriteFile(T("ro.txt"), "keep");
  MakeReadOnly(T("ro.txt"));
  Variant ro(T("ro.txt"));
  EXPECT_EQ(o->RenameFile(moved, ro), -1);
  EXPECT_EQ(ReadFile(T("ro.txt")), "keep");
  EXPECT_EQ(ReadFile(T("moved.txt")), "new");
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
  EXPECT_EQ(locked_object.DeleteAllFiles(folder), -1);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(profile.path() / "t")) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"locked.txt", "sub"}));
  EXPECT_TRUE(fs::exists(T("sub/kept.txt")));

  // Without the lock: everything directly in it goes, subfolders stay.
  Variant no_slash(profile / "t");
  EXPECT_EQ(o->DeleteAllFiles(no_slash), 1);
  EXPECT_FALSE(fs::exists(T("locked.txt")));
  EXPECT_EQ(o->DeleteAllFiles(no_slash), 1);  // also when empty
  Variant missing(T("missing")), file(T("sub/kept.txt")), empty("");
  EXPECT_EQ(o->DeleteAllFiles(missing), 0);
  EXPECT_EQ(o->DeleteAllFiles(file), 0);
  EXPECT_EQ(o->DeleteAllFiles(empty), 0);
}

TEST_F(FilesTest, KillFolderRemovesEverything) {
  fs::create_directories(T("k/sub/deeper"));
  WriteFile(T("k/sub/deeper/ro.txt"), "x");
  MakeReadOnly(T("k/sub/deeper/ro.txt"));
  ::chmod(T("k/sub").c_str(), 0555);  // a read-only folder too
  EXPECT_TRUE(o->KillFolder(T("k/")));
  EXPECT_FALSE(fs::exists(T("k")));
  EXPECT_FALSE(o->KillFolder(T("k")));
  fs::create_directory(T("k2"));
  EXPECT_TRUE(o->KillFolder(T("k2")));
  WriteFile(T("file"), "x");
  EXPECT_FALSE(o->KillFolder(T("file")));
  EXPECT_FALSE(o->KillFolder(""));
  EXPECT_FALSE(o->KillFolder("/"));  // one separator removed leaves no name
}

TEST_F(FilesTest, VerifyExistenceAndCreation) {
  std::int16_t yes = 1, no = 0;
  std::string folder = T("new");
  EXPECT_EQ(o->VerifyFolderExists(folder, no), 0);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(o->VerifyFolderExists(folder, yes), 2);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(o->VerifyFolderExists(folder, no), 1);
  EXPECT_EQ(o->VerifyFolderExists(T("a/b"), yes), -1);  // one level only
  EXPECT_FALSE(fs::exists(T("a")));

  WriteFile(T("f.txt"), "x");
  std::string file = T("f.txt"), dir = T("new"), missing = T("missing"), empty;
  EXPECT_EQ(o->VerifyFileExists(file), 1);
  EXPECT_EQ(o->VerifyFileExists(dir), 0);
  EXPECT_EQ(o->VerifyFileExists(missing), 0);
  EXPECT_EQ(o->VerifyFileExists(empty), 0);
  EXPECT_EQ(o->VerifyFolderExists(file, yes), -1);  // a file is in the way
}

TEST_F(FilesTest, GenerateFileCopyOverwritesWithoutChecks) {
  WriteFile(T("src"), "new");
  WriteFile(T("dst"), "old content");
  std::string src = T("src"), dst = T("dst"), missing = T("missing"), nowhere = T("no/x");
  EXPECT_EQ(o->GenerateFileCopy(src, dst), 1);
  EXPECT_EQ(ReadFile(T("dst")), "new");
  EXPECT_EQ(o->GenerateFileCopy(missing, dst), -1);
  EXPECT_EQ(o->GenerateFileCopy(src, nowhere), -1);
  EXPECT_EQ(o->GenerateFileCopy(src, src), -1);  // would empty the source
  EXPECT_EQ(ReadFile(T("src")), "new");
}

TEST_F(FilesTest, NameFromFullPath) {
  for (auto [path, name] : std::vector<std::pair<std::string, std::string>>{
           {"/dir/file.txt", "file.txt"}, {"file.txt", ""}, {"/dir/", ""}, {"", ""},
           {"a/b/c", "c"}, {"C:\\dir\\file.txt", ""}}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(o->NameFromFullPath(path), name);
  }
}

class SearchFileStringTest : public FilesTest {
 protected:
  int Search(const std::string& content, const std::string& s, std::int16_t case_sens,
             std::int16_t exact) {
    WriteFile(T("s.txt"), content);
    return o->SearchFileString(T("s.txt"), s, case_sens, exact);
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
  EXPECT_EQ(o->SearchFileString(T("missing"), "x", 1, 0), -1);
  EXPECT_EQ(o->SearchFileString(profile / "t", "x", 1, 0), -1);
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
