/*
 * Exercises the POSIX FileSystem from NewPosixFileSystem on real files under a TempDir that each
 * FileSystemTest owns. Each test builds files, folders, links, FIFOs or permission bits with
 * std::filesystem and POSIX calls. It then checks what the FileSystem reports, or the automation
 * error number it raises, read through ErrorOf or Raised. Calls that could hang or change the host
 * run in a separate copy of the test through RunIsolated, and checks that root would pass run
 * under a lowered effective uid. LexicallyNormal, IsSameOrAncestor and RaiseErrno are tested as
 * free functions without the fixture.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/error.h"
#include "platform/errors.h"
#include "platform/path_text.h"
#include "platform/posix/posix_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/helpers.h"
#include "tests/support/isolated_call.h"

namespace glimra::platform {
namespace {

using glimra::testing::Raised;
using glimra::testing::ErrorOf;
using glimra::testing::Isolation;
using glimra::testing::RunIsolated;
using glimra::testing::BinaryBytes;

using automation::AutomationError;
namespace err = automation::err;
using glimra::testing::ReadFile;
using glimra::testing::TempDir;
using glimra::testing::WriteFile;

// Follows links and keeps the setuid, setgid and sticky bits with the permission bits; gives 0
// when stat fails, a mode that no expectation here wants, so a missing path fails its comparison.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class FileSystemTest : public ::testing::Test {
 protected:
  // Every path a test makes is spelled as dir_ / "name", so the tests never touch anything outside
  // this folder except through links they create.
  TempDir dir_;
  std::unique_ptr<FileSystem> fs_ = NewPosixFileSystem();
};

TEST_F(FileSystemTest, ExistsTellsFilesFromFolders) {
  WriteFile(dir_ / "file.txt", "x");
  WriteFile(dir_ / "empty.txt", "");
  std::filesystem::create_directory(dir_ / "folder");
  // A link to a file counts as that file, and a dangling link counts as neither, as the table
  // below expects.
  std::filesystem::create_symlink(dir_ / "file.txt", dir_ / "link-to-file");
  std::filesystem::create_symlink(dir_ / "gone", dir_ / "dangling");

  struct Case {
    std::string path;
    bool file;
    bool folder;
  };
  // A trailing separator after a file name names no folder, so "file.txt/" is neither; the empty
  // path and paths under a missing folder are neither too.
  const std::vector<Case> cases = {
      {dir_ / "file.txt", true, false},    {dir_ / "empty.txt", true, false},
      {dir_ / "folder", false, true},      {dir_ / "folder/", false, true},
      {dir_ / "missing", false, false},    {dir_ / "missing/deeper", false, false},
      {dir_ / "file.txt/", false, false},  {dir_ / "link-to-file", true, false},
      {dir_ / "dangling", false, false},   {"", false, false},
      {dir_.path().string(), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fs_->FileExists(c.path), c.file);
    EXPECT_EQ(fs_->FolderExists(c.path), c.folder);
  }
}

TEST_F(FileSystemTest, CreateFolderMakesOneLevel) {
  // Only one level is made: the case with a missing parent fails with kPathNotFound and leaves the
  // parent uncreated, as the last check shows.
  fs_->CreateFolder(dir_ / "new");
  EXPECT_TRUE(fs_->FolderExists(dir_ / "new"));

  WriteFile(dir_ / "file.txt", "x");
  struct Case {
    std::string path;
    int error;
  };
  // An existing name is kFileAlreadyExists whether it is a folder or a file, while a file used as
  // a parent gives kPathNotFound, like a missing one.
  const std::vector<Case> cases = {
      {dir_ / "new", err::kFileAlreadyExists},
      {dir_ / "file.txt", err::kFileAlreadyExists},
      {dir_ / "missing/child", err::kPathNotFound},
      {dir_ / "file.txt/child", err::kPathNotFound},
      {"", err::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ErrorOf([&] { fs_->CreateFolder(c.path); }), c.error);
  }
  EXPECT_FALSE(fs_->FolderExists(dir_ / "missing"));
}

TEST_F(FileSystemTest, APrivateFolderIs0700WhateverTheUmaskAndAnOldOneStaysAsItIs) {
  // The masks run from none to all bits, so the folder must come out 0700 even when 0277 or 0777
  // would strip the owner's own bits.
  for (mode_t mask : {mode_t{000}, mode_t{022}, mode_t{0277}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    const std::string path = dir_ / ("private-" + std::to_string(mask));
    // The umask is process-wide, so it is put back after each call and the next mask and later
    // tests start from the old one.
    const mode_t old = ::umask(mask);
    fs_->CreatePrivateFolder(path);
    ::umask(old);
    EXPECT_EQ(ModeOf(path), 0700u);
  }
  std::filesystem::create_directory(dir_ / "old");
  ::chmod((dir_ / "old").c_str(), 0755);
  // An existing folder is not taken over: the call fails and leaves its 0755 mode as it was, not
  // tightened.
  EXPECT_EQ(ErrorOf([&] { fs_->CreatePrivateFolder(dir_ / "old"); }), err::kFileAlreadyExists);
  EXPECT_EQ(ModeOf(dir_ / "old"), 0755u);
  EXPECT_EQ(ErrorOf([&] { fs_->CreatePrivateFolder(dir_ / "missing/child"); }), err::kPathNotFound);
  EXPECT_EQ(ErrorOf([&] { fs_->CreatePrivateFolder(""); }), err::kPathNotFound);
}

TEST_F(FileSystemTest, CopyFileCopiesBytesAndMode) {
  const mode_t old_umask = ::umask(022);
  // 200 KiB plus 7 bytes is no multiple of a power of two, so a copy done in blocks ends with a
  // short one.
  const std::string content = BinaryBytes(200 * 1024 + 7, 1);
  WriteFile(dir_ / "tool.sh", content);
  ::chmod((dir_ / "tool.sh").c_str(), 0750);

  fs_->CopyFile(dir_ / "tool.sh", dir_ / "copy.sh", false);
  ::umask(old_umask);
  // The comparison is made in EXPECT_TRUE, so a failure prints no 200 KiB of binary bytes.
  EXPECT_TRUE(ReadFile(dir_ / "copy.sh") == content);
  EXPECT_EQ(ModeOf(dir_ / "copy.sh"), 0750u);
  EXPECT_TRUE(ReadFile(dir_ / "tool.sh") == content);
}

TEST_F(FileSystemTest, CopyFileReplacesOnlyWhenAllowed) {
  WriteFile(dir_ / "short.txt", "new");
  WriteFile(dir_ / "long.txt", "an older and much longer content");

  // Without leave to replace, the call fails, the target keeps its content, and the error text
  // names the target.
  auto e = Raised([&] { fs_->CopyFile(dir_ / "short.txt", dir_ / "long.txt", false); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), err::kFileAlreadyExists);
  EXPECT_NE(e->description().find("long.txt"), std::string::npos) << e->description();
  EXPECT_EQ(ReadFile(dir_ / "long.txt"), "an older and much longer content");

  // The shorter source shows the difference: writing "new" over the old bytes without truncating
  // would leave the tail of the longer text behind.
  fs_->CopyFile(dir_ / "short.txt", dir_ / "long.txt", true);
  EXPECT_EQ(ReadFile(dir_ / "long.txt"), "new");  // replaced, not overwritten in place
}

TEST_F(FileSystemTest, CopyFileFailures) {
  WriteFile(dir_ / "a.txt", "a");
  std::filesystem::create_directory(dir_ / "folder");
  struct Case {
    const char* what;
    std::string from;
    std::string to;
    int error;
  };
  // A folder as the source counts as a missing file. Replacing is allowed in all three cases, so
  // none of the failures comes from an existing target.
  const std::vector<Case> cases = {
      {"missing source", dir_ / "missing.txt", dir_ / "b.txt", err::kFileNotFound},
      {"a folder as source", dir_ / "folder", dir_ / "b.txt", err::kFileNotFound},
      {"missing target folder", dir_ / "a.txt", dir_ / "nowhere/b.txt", err::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ErrorOf([&] { fs_->CopyFile(c.from, c.to, true); }), c.error);
  }
  // No failed copy leaves a partial b.txt behind.
  EXPECT_FALSE(fs_->FileExists(dir_ / "b.txt"));
}

// Copying a file onto itself must fail without touching it; truncating the
// target first would destroy the only copy of the data.
TEST_F(FileSystemTest, CopyFileOntoItselfKeepsTheContent) {
  // "./only.txt" names the same file by another spelling, so the check must tell by the file
  // reached, not by comparing text.
  for (const std::string& to : {dir_ / "only.txt", dir_ / "./only.txt"}) {
    SCOPED_TRACE(to);
    WriteFile(dir_ / "only.txt", "precious");
    // The copy is refused with kPermissionDenied even though replacing is allowed.
    EXPECT_EQ(ErrorOf([&] { fs_->CopyFile(dir_ / "only.txt", to, true); }), err::kPermissionDenied);
    EXPECT_EQ(ReadFile(dir_ / "only.txt"), "precious");
  }
}

TEST_F(FileSystemTest, DeleteFileRemovesFilesOnly) {
  WriteFile(dir_ / "a.txt", "a");
  std::filesystem::create_directory(dir_ / "folder");

  fs_->DeleteFile(dir_ / "a.txt");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a.txt"));

  // A second delete of the same file and a delete of a folder both give kFileNotFound, and the
  // folder stays.
  EXPECT_EQ(ErrorOf([&] { fs_->DeleteFile(dir_ / "a.txt"); }), err::kFileNotFound);
  EXPECT_EQ(ErrorOf([&] { fs_->DeleteFile(dir_ / "folder"); }), err::kFileNotFound);
  EXPECT_TRUE(fs_->FolderExists(dir_ / "folder"));
}

TEST_F(FileSystemTest, MoveFileNeverReplaces) {
  WriteFile(dir_ / "a.txt", "a");
  WriteFile(dir_ / "b.txt", "b");
  // There is no flag to allow replacing, so an existing target always fails and keeps its content.
  EXPECT_EQ(ErrorOf([&] { fs_->MoveFile(dir_ / "a.txt", dir_ / "b.txt"); }),
            err::kFileAlreadyExists);
  EXPECT_EQ(ReadFile(dir_ / "b.txt"), "b");
  // A missing source is kFileNotFound and a missing target folder is kPathNotFound, as for
  // CopyFile.
  EXPECT_EQ(ErrorOf([&] { fs_->MoveFile(dir_ / "gone", dir_ / "c.txt"); }), err::kFileNotFound);
  EXPECT_EQ(ErrorOf([&] { fs_->MoveFile(dir_ / "a.txt", dir_ / "no/c.txt"); }), err::kPathNotFound);
  fs_->MoveFile(dir_ / "a.txt", dir_ / "c.txt");
  EXPECT_EQ(ReadFile(dir_ / "c.txt"), "a");
  EXPECT_FALSE(fs_->FileExists(dir_ / "a.txt"));
}

TEST_F(FileSystemTest, ReadOnlyFilesAndLinks) {
  WriteFile(dir_ / "ro.txt", "keep");
  ::chmod((dir_ / "ro.txt").c_str(), 0444);
  std::filesystem::create_hard_link(dir_ / "ro.txt", dir_ / "hard.txt");
  std::filesystem::create_symlink(dir_ / "ro.txt", dir_ / "soft.txt");
  EXPECT_TRUE(fs_->IsReadOnly(dir_ / "ro.txt"));
  // A missing path is reported as not read-only rather than raising an error.
  EXPECT_FALSE(fs_->IsReadOnly(dir_ / "missing"));
  // SameFile goes by the file reached: a hard link and a symlink both match ro.txt, while a
  // missing path matches nothing, not even itself.
  EXPECT_TRUE(fs_->SameFile(dir_ / "ro.txt", dir_ / "hard.txt"));
  EXPECT_TRUE(fs_->SameFile(dir_ / "soft.txt", dir_ / "./ro.txt"));
  EXPECT_FALSE(fs_->SameFile(dir_ / "missing", dir_ / "missing"));
  // Read-only holds for root too; deleting it is allowed.
  EXPECT_EQ(ErrorOf([&] { fs_->CreateOrTruncate(dir_ / "ro.txt"); }), err::kPermissionDenied);
  WriteFile(dir_ / "w.txt", "w");
  // Copying onto a hard link of a read-only file is refused even with replacing allowed, and the
  // shared content stays, as the check on ro.txt shows.
  EXPECT_EQ(ErrorOf([&] { fs_->CopyFile(dir_ / "w.txt", dir_ / "hard.txt", true); }),
            err::kPermissionDenied);
  EXPECT_EQ(ReadFile(dir_ / "ro.txt"), "keep");
  // Deleting depends on the folder's rights, not on the file's mode, so the read-only file still
  // goes.
  fs_->DeleteFile(dir_ / "ro.txt");
  EXPECT_FALSE(fs_->FileExists(dir_ / "ro.txt"));
}

TEST_F(FileSystemTest, FoldersListedAndDeletedWhole) {
  std::filesystem::create_directories(dir_ / "f/sub/deeper");
  WriteFile(dir_ / "f/a.txt", "a");
  WriteFile(dir_ / "f/sub/deeper/b.txt", "b");
  std::filesystem::create_symlink(dir_ / "f/sub", dir_ / "f/link-to-folder");
  std::filesystem::create_symlink(dir_ / "f/a.txt", dir_ / "f/link-to-file");
  std::filesystem::create_symlink(dir_ / "f/gone", dir_ / "f/dangling");
  ::chmod((dir_ / "f/sub/deeper/b.txt").c_str(), 0444);
  ::chmod((dir_ / "f/sub/deeper").c_str(), 0555);
  // Only plain names of entries directly in the folder come back: the link to a file is listed,
  // but the link to a folder, the dangling link, the subfolder and anything deeper are not.
  auto names = fs_->ListFiles(dir_ / "f");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "link-to-file"}));
  EXPECT_EQ(ErrorOf([&] { fs_->ListFiles(dir_ / "missing"); }), err::kPathNotFound);

  std::filesystem::create_symlink(dir_ / "f", dir_ / "link");
  // On a link, only the link goes; the tree it pointed to stays, down to b.txt.
  fs_->DeleteFolder(dir_ / "link");
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "link"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "f/sub/deeper/b.txt"));
  // The whole tree goes, even with b.txt read-only inside a 0555 folder.
  fs_->DeleteFolder(dir_ / "f");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "f"));
  EXPECT_EQ(ErrorOf([&] { fs_->DeleteFolder(dir_ / "f"); }), err::kPathNotFound);
}

TEST_F(FileSystemTest, DeleteFolderOfALinkHoweverSpelledRemovesTheLink) {
  std::filesystem::create_directory(dir_ / "target");
  WriteFile(dir_ / "target/keep.txt", "x");
  // Each tail spells the link's own name with extra separators or "." steps. None of them may send
  // the delete into target, so keep.txt must survive every round, and the link is made anew each
  // time.
  for (const char* tail : {"", "/", "//", "/.", "/./", "/.//."}) {
    SCOPED_TRACE(tail);
    std::filesystem::create_directory_symlink(dir_ / "target", dir_ / "link");
    fs_->DeleteFolder(dir_ / "link" + tail);
    EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "link"));
    EXPECT_EQ(ReadFile(dir_ / "target/keep.txt"), "x");
  }
  // Spelled with a trailing "." or separators, a folder goes as without.
  std::filesystem::create_directories(dir_ / "f/sub");
  fs_->DeleteFolder(dir_ / "f/sub/./");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "f/sub"));
  fs_->DeleteFolder(dir_ / "f//");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "f"));
}

TEST_F(FileSystemTest, ProtectedFoldersAreTheRootAndTheWorkingFolderWithItsAncestors) {
  // The working folder and its parent are where the links below point, so protection can be
  // checked both by direct spelling and through links.
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::create_directory(dir_ / "sub");
  const std::filesystem::path above = std::filesystem::path(cwd).parent_path();
  std::filesystem::create_directory_symlink("/", dir_ / "link-to-root");
  std::filesystem::create_directory_symlink(cwd, dir_ / "link-to-here");
  std::filesystem::create_directory_symlink(above, dir_ / "link-above-here");
  struct Case {
    std::string path;
    bool is_protected;
  };
  // Text is normalized first: "cwd/x/.." means cwd whether or not x exists, and
  // "link-to-root/tmp/.." becomes link-to-root, a link in the last place, so it is not protected.
  const std::vector<Case> cases = {
      {"/", true},
      {"//", true},
      {"/.", true},
      {"/..", true},
      {"/tmp/..", true},
      {".", true},
      {"./", true},
      {"..", true},
      {"../..", true},
      {cwd, true},
      {cwd + "/", true},
      {cwd + "/x/..", true},
      {above.string(), true},
      // Reached through a link among the parents: the same folder.
      {(dir_.path() / "link-above-here" / std::filesystem::path(cwd).filename()).string(), true},
      // A link in the last place is only a name, however spelled.
      {dir_ / "link-to-root", false},
      {dir_ / "link-to-root/", false},
      {dir_ / "link-to-root/tmp/..", false},
      {dir_ / "link-to-here/.", false},
      {dir_ / "sub", false},
      {dir_ / "missing", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fs_->IsProtectedFolder(c.path), c.is_protected);
  }
}

// Each spelling of the root or of the working folder goes to DeleteFolder in
// a copy of the test that runs as nobody under a filter that kills it at the
// first attempt to delete or change anything.
TEST_F(FileSystemTest, DeleteFolderRefusesTheRootAndTheWorkingFolderHoweverSpelled) {
  // work lies two levels under dir_, so after the chdir below "..", "../" and dir_/up are its
  // ancestors and "../work" spells it again.
  std::filesystem::create_directories(dir_ / "up/work");
  ::chmod(dir_.path().c_str(), 0755);  // nobody may work there
  ::chmod((dir_ / "up").c_str(), 0777);
  ::chmod((dir_ / "up/work").c_str(), 0777);
  const std::string work = dir_ / "up/work";
  // The long chain of ".." climbs past the root and still means the root; "//./..//" mixes doubled
  // separators with dot steps.
  const std::vector<std::string> paths = {
      "/", "//", "///", "/.", "/./", "/..", "/../", "//./..//", "/tmp/..",
      "../../../../../../../../../../../../../../../../../../../../../../../..",
      ".", "./", "..", "../", "../work", work, work + "/", dir_ / "up",
  };
  // The copy runs as an unprivileged, read-only process. Any real delete ends it before the loop
  // can report, so a returned value shows that every path was refused before anything changed.
  Isolation isolation;
  isolation.unprivileged = true;
  isolation.read_only = true;
  auto first = RunIsolated(
      [&] {
        // -2 marks a failed chdir; the failure message prints "no working folder" for any negative
        // result.
        if (::chdir(work.c_str()) != 0) return -2;
        for (std::size_t i = 0; i < paths.size(); ++i) {
          if (ErrorOf([&] { fs_->DeleteFolder(paths[i]); }) != err::kPermissionDenied) {
            // The index is returned plus one, so 0 can mean every path was refused; the message
            // maps it back with paths[*first - 1].
            return static_cast<int>(i) + 1;
          }
        }
        return 0;
      },
      isolation);
  ASSERT_TRUE(first.has_value()) << "the copy did not finish: killed for a change, or hung";
  EXPECT_EQ(*first, 0) << (*first > 0 ? paths[*first - 1] : "no working folder");
  // The working folder must still exist after the run.
  EXPECT_TRUE(std::filesystem::is_directory(work));
}

// A FIFO or a device is no file: opening a FIFO would wait for its other end
// forever, so each call runs in a copy of the test that is ended if it waits.
TEST_F(FileSystemTest, FifosAndDevicesAreNoFiles) {
  WriteFile(dir_ / "a.txt", "a");
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::function<void()> call;
    int error;
  };
  // Reading from or copying out of a FIFO or a device gives kFileNotFound, as a folder does, while
  // writing to or copying onto a FIFO gives kPathFileAccessError.
  const std::vector<Case> cases = {
      {"read a FIFO", [&] { fs_->OpenForReading(fifo); }, err::kFileNotFound},
      {"read a device", [&] { fs_->OpenForReading("/dev/null"); }, err::kFileNotFound},
      {"copy from a FIFO", [&] { fs_->CopyFile(fifo, dir_ / "b.txt", true); }, err::kFileNotFound},
      {"copy onto a FIFO", [&] { fs_->CopyFile(dir_ / "a.txt", fifo, true); }, err::kPathFileAccessError},
      {"write a FIFO", [&] { fs_->CreateOrTruncate(fifo); }, err::kPathFileAccessError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy that never returns gives nullopt, which becomes -1, and no case expects -1.
    EXPECT_EQ(RunIsolated([&] { return ErrorOf(c.call); }).value_or(-1), c.error);
  }
  // The FIFO is still a FIFO, so the failed write did not replace it with a regular file, and no
  // copy target was made.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b.txt"));
}

TEST(LexicallyNormalTest, SeparatorsDotsAndDotDots) {
  // Only the text is used. At the root ".." is dropped ("/.." is "/"), but in a relative path it
  // is kept ("a/../.." is ".."). A result that would be empty is "." ("a/.." gives "."), though
  // empty input stays empty. "..." and "..a" are ordinary names.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},           {"/", "/"},           {"//", "/"},           {"///", "/"},
      {"/.", "/"},        {"/..", "/"},         {"/../a", "/a"},       {"/tmp/..", "/"},
      {"//./..//", "/"},  {"a", "a"},           {"a/", "a"},           {"a//b", "a/b"},
      {"./a", "a"},       {"a/.", "a"},         {"a/..", "."},         {".", "."},
      {"./", "."},        {"..", ".."},         {"../..", "../.."},    {"a/../..", ".."},
      {"../a/../b", "../b"}, {"/a/./b/../c/", "/a/c"}, {"a/b/../../..", ".."},
      {"...", "..."},     {"..a", "..a"},       {"a/..b", "a/..b"},
  };
  for (const auto& [path, normal] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(LexicallyNormal(path), normal);
  }
  // Whole components are compared: "/a/b" is no ancestor of "/a/bc", and a path counts as its own
  // ancestor.
  EXPECT_TRUE(IsSameOrAncestor("/", "/a"));
  EXPECT_TRUE(IsSameOrAncestor("/a", "/a/b"));
  EXPECT_TRUE(IsSameOrAncestor("/a/b", "/a/b"));
  EXPECT_FALSE(IsSameOrAncestor("/a/b", "/a/bc"));
  EXPECT_FALSE(IsSameOrAncestor("/a/b", "/a"));
}

TEST_F(FileSystemTest, ReadAndWriteStreams) {
  const std::string content = BinaryBytes(300 * 1024 + 3, 4);
  auto out = fs_->CreateOrTruncate(dir_ / "s.bin");
  out->Append(content.substr(0, 1000));
  out->Append(content.substr(1000));
  out->Close();
  auto in = fs_->OpenForReading(dir_ / "s.bin");
  EXPECT_EQ(in->Size(), content.size());
  std::string back(content.size() + 10, '\0');
  std::size_t have = 0;
  while (std::size_t got = in->Read(back.data() + have, back.size() - have)) have += got;
  back.resize(have);
  EXPECT_EQ(back, content);

  std::filesystem::create_directory(dir_ / "folder");
  EXPECT_EQ(ErrorOf([&] { fs_->OpenForReading(dir_ / "folder"); }), err::kFileNotFound);
  EXPECT_EQ(ErrorOf([&] { fs_->OpenForReading(dir_ / "missing"); }), err::kFileNotFound);
  EXPECT_EQ(ErrorOf([&] { fs_->OpenForReading(""); }), err::kFileNotFound);
  EXPECT_EQ(ErrorOf([&] { fs_->CreateOrTruncate(dir_ / "no/x"); }), err::kPathNotFound);
}

// Root writes into any folder, so as root the checks run as user nobody.
class Unprivileged {
 public:
  // Only the effective uid changes, so the destructor can switch back to root; a test started
  // without root runs unchanged.
  Unprivileged() : was_root_(::geteuid() == 0) {
    if (was_root_) {
      EXPECT_EQ(::seteuid(65534), 0);
    }
  }
  ~Unprivileged() {
    if (was_root_) {
      EXPECT_EQ(::seteuid(0), 0);
    }
  }

 private:
  bool was_root_;
};

TEST_F(FileSystemTest, WritesIntoAReadOnlyFolderAreDenied) {
  std::filesystem::create_directory(dir_ / "ro");
  WriteFile(dir_ / "ro/inside.txt", "x");
  WriteFile(dir_ / "a.txt", "a");
  ::chmod((dir_ / "ro").c_str(), 0555);
  ::chmod(dir_.path().c_str(), 0755);  // nobody may pass through to the folder
  // The chmod calls come first, while the rights are still those of the owner. This object is
  // destroyed at the end of the test body, before the fixture's dir_, so cleanup runs under the
  // old uid.
  Unprivileged as_nobody;

  // Making a subfolder, copying in and deleting from the 0555 folder each change its entries, so
  // all three give kPermissionDenied.
  EXPECT_EQ(ErrorOf([&] { fs_->CreateFolder(dir_ / "ro/sub"); }), err::kPermissionDenied);
  EXPECT_EQ(ErrorOf([&] { fs_->CopyFile(dir_ / "a.txt", dir_ / "ro/b.txt", false); }),
            err::kPermissionDenied);
  EXPECT_EQ(ErrorOf([&] { fs_->DeleteFile(dir_ / "ro/inside.txt"); }), err::kPermissionDenied);
}

TEST(RaiseErrnoTest, MapsErrnoToRunTimeErrors) {
  struct Case {
    int error_number;
    Operand operand;
    int want;
  };
  // ENOENT and ENOTDIR depend on the operand: file not found for a file, path not found for a
  // folder. EEXIST, EACCES, EPERM and EROFS do not depend on it. The other listed codes map to
  // kPathFileAccessError, except ENOSPC, which has its own number.
  const std::vector<Case> cases = {
      {ENOENT, Operand::File, err::kFileNotFound},
      {ENOENT, Operand::Folder, err::kPathNotFound},
      {ENOTDIR, Operand::File, err::kFileNotFound},
      {ENOTDIR, Operand::Folder, err::kPathNotFound},
      {EEXIST, Operand::File, err::kFileAlreadyExists},
      {EEXIST, Operand::Folder, err::kFileAlreadyExists},
      {EACCES, Operand::File, err::kPermissionDenied},
      {EPERM, Operand::Folder, err::kPermissionDenied},
      {EROFS, Operand::File, err::kPermissionDenied},
      {ENOSPC, Operand::File, 61},
      {EIO, Operand::File, err::kPathFileAccessError},
      {EISDIR, Operand::Folder, err::kPathFileAccessError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_number);
    auto e = Raised([&] { RaiseErrno(c.error_number, c.operand, "/some/where.txt"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->number(), c.want);
    // The text starts with the standard description and names the path.
    EXPECT_EQ(e->description().rfind(automation::ErrorDescription(c.want), 0), 0u)
        << e->description();
    EXPECT_NE(e->description().find("/some/where.txt"), std::string::npos) << e->description();
  }
}

}  // namespace
}  // namespace glimra::platform
