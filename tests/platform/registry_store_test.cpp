/*
 * Tests a REGEDIT4 text document and a POSIX registry store that keeps its keys in such a file.
 * The document's Format output is checked byte for byte and must survive a Parse round trip, and
 * damaged text must raise an error naming the file and the line. The store tests run against files
 * in a temporary folder and check the status codes of the four calls. They also check the limits
 * on path depth and name length, that a file that fails to parse is left as it is, and that an old
 * store which lists every ancestor level is shrunk. A last test checks which temporary files a
 * writer removes.
 */
#include "platform/registry_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "automation/error.h"
#include "platform/posix/posix_registry_store.h"
#include "platform/reg_file.h"
#include "tests/support/helpers.h"
#include "tests/support/temp_dir.h"

namespace glimra::platform {
namespace {

using glimra::testing::ReadFile;
using glimra::testing::Raised;
using glimra::testing::TempDir;
using glimra::testing::WriteFile;

// The data carries one trailing NUL byte, which Format writes out (the 00 at the end of the hex(1)
// list). Parsed values must be compared against data built the same way.
RegistryValue Sz(const std::string& text) { return {kRegSz, text + std::string(1, '\0')}; }

TEST(RegFileTest, WritesRegeditFourAndReadsItBack) {
  RegDocument doc;
  RegDocument::Key& key = doc.Create(RegistryRoot::CurrentUser, "Software\\App");
  RegDocument::SetValue(key, "", Sz("default"));
  RegDocument::SetValue(key, "Path", Sz("C:\\Data\\in \"quotes\""));
  // A DWORD is four little-endian bytes, so "\x0a\0\0\0" is 10. The length 4 is needed because the
  // literal holds NULs.
  RegDocument::SetValue(key, "Count", {kRegDword, std::string("\x0a\0\0\0", 4)});
  RegDocument::SetValue(key, "Multi", Sz("a\r\nb"));
  // "count" differs from "Count" only in case, so it replaces that value in place. The expected
  // text keeps the first spelling and position with dword:0000000b, which is 11.
  RegDocument::SetValue(key, "count", {kRegDword, std::string("\x0b\0\0\0", 4)});  // same name
  doc.Create(RegistryRoot::LocalMachine, "Empty\\Key");
  const std::string text = doc.Format();
  // Lines end in CRLF and the default value is written as @. Backslashes and quotes are escaped. A
  // string holding CR LF is written as a hex(1) byte list that includes its NUL. A key without
  // values still gets its own block.
  EXPECT_EQ(text,
            "REGEDIT4\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\App]\r\n"
            "@=\"default\"\r\n"
            "\"Path\"=\"C:\\\\Data\\\\in \\\"quotes\\\"\"\r\n"
            "\"Count\"=dword:0000000b\r\n"
            "\"Multi\"=hex(1):61,0d,0a,62,00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Empty\\Key]\r\n\r\n");
  // The second argument is the name that Parse errors report. Formatting the parsed text must
  // reproduce it exactly.
  RegDocument back = RegDocument::Parse(text, "test");
  EXPECT_EQ(back.Format(), text);
  // Key paths and value names are looked up without regard to case.
  RegDocument::Key* app = back.Find(RegistryRoot::CurrentUser, "SOFTWARE\\app");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(RegDocument::FindValue(*app, "path")->data, Sz("C:\\Data\\in \"quotes\"").data);
  EXPECT_EQ(RegDocument::FindValue(*app, "MULTI")->data, Sz("a\r\nb").data);
  EXPECT_NE(back.Find(RegistryRoot::LocalMachine, "empty\\key"), nullptr);
  // A block implies the levels above it; a value gives a level a block of its own.
  EXPECT_NE(back.Find(RegistryRoot::LocalMachine, "Empty"), nullptr);
  // Empty had no block in the text but was found through its child. Once it has a value, Format
  // writes its block ahead of Empty\Key.
  RegDocument::SetValue(*back.Find(RegistryRoot::LocalMachine, "Empty"), "v", Sz("1"));
  EXPECT_NE(back.Format().find("[HKEY_LOCAL_MACHINE\\Empty]\r\n\"v\"=\"1\"\r\n\r\n"
                               "[HKEY_LOCAL_MACHINE\\Empty\\Key]\r\n"),
            std::string::npos)
      << back.Format();
}

TEST(RegFileTest, DamagedTextIsAnErrorNamingTheLine) {
  struct Case {
    std::string text;
    std::string where;
  };
  const std::vector<Case> cases = {
      {"", "line 0"},
      {"Windows Registry Editor Version 5.00\r\n", "line 1"},
      {"REGEDIT4\r\n\r\n\"v\"=\"x\"\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=\"unterminated\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A\r\n", "line 2"},
      {"REGEDIT4\r\n[HKEY_CURRENT_CONFIG\\A]\r\n", "line 2"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\\\A]\r\n", "line 2"},
      {"REGEDIT4\r\n[-HKEY_CURRENT_USER\\A]\r\n", "line 2"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=-\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=dword:123456789\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=dword:\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=hex:de,ad,\\\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=hex:1ff\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=\"x\" trailing\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\nstray text\r\n", "line 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Raised yields the error if one was thrown. Its description must hold both the name given to
    // Parse and the line.
    auto e = Raised([&] { RegDocument::Parse(c.text, "store.reg"); });
    ASSERT_TRUE(e.has_value());
    EXPECT_NE(e->description().find("store.reg"), std::string::npos) << e->description();
    EXPECT_NE(e->description().find(c.where), std::string::npos) << e->description();
  }
  // Comments, blank lines, LF line ends, a byte order mark and spaces are fine.
  RegDocument ok = RegDocument::Parse(
      "\xEF\xBB\xBFREGEDIT4\n; note\n\n[hkey_current_user\\A]\n  \"v\" = dword:1  \n", "s");
  ASSERT_NE(ok.Find(RegistryRoot::CurrentUser, "a"), nullptr);
}

TEST(PosixRegistryStoreTest, KeysValuesAndADamagedFileLeftAlone) {
  TempDir dir;
  const std::string file = dir / "registry.reg";
  auto store = NewPosixRegistryStore();
  RegistryValue v;
  // The file does not exist yet, so key A is not found. The empty path, the root itself, still
  // opens.
  EXPECT_EQ(store->OpenKey(file, RegistryRoot::CurrentUser, "A"), kRegNotFound);
  EXPECT_EQ(store->OpenKey(file, RegistryRoot::CurrentUser, ""), kRegSuccess);
  // SetValue does not create a missing key.
  EXPECT_EQ(store->SetValue(file, RegistryRoot::CurrentUser, "A", "n", Sz("x")), kRegNotFound);
  EXPECT_EQ(store->CreateKey(file, RegistryRoot::CurrentUser, "A\\B"), kRegSuccess);
  // Creating A\B also made A exist, and it is found here under a different case.
  EXPECT_EQ(store->OpenKey(file, RegistryRoot::CurrentUser, "a"), kRegSuccess);
  EXPECT_EQ(store->SetValue(file, RegistryRoot::CurrentUser, "A\\B", "n", Sz("x")), kRegSuccess);
  EXPECT_EQ(store->QueryValue(file, RegistryRoot::CurrentUser, "a\\b", "N", v), kRegSuccess);
  EXPECT_EQ(v.data, Sz("x").data);
  // The empty name asks for the default value, which was never set.
  EXPECT_EQ(store->QueryValue(file, RegistryRoot::CurrentUser, "A\\B", "", v), kRegNotFound);
  // Keys under one root are not seen under another.
  EXPECT_EQ(store->QueryValue(file, RegistryRoot::Users, "A\\B", "n", v), kRegNotFound);
  // A trailing backslash leaves an empty last level, which is rejected rather than trimmed.
  EXPECT_EQ(store->CreateKey(file, RegistryRoot::CurrentUser, "A\\"), kRegInvalidParameter);

  // Cutting the last six bytes leaves text that no longer parses.
  const std::string broken = ReadFile(file).substr(0, ReadFile(file).size() - 6);
  WriteFile(file, broken);
  for (auto call : std::vector<std::function<void()>>{
           [&] { (void)store->CreateKey(file, RegistryRoot::CurrentUser, "C"); },
           [&] { (void)store->SetValue(file, RegistryRoot::CurrentUser, "A", "m", Sz("y")); },
           [&] { (void)store->OpenKey(file, RegistryRoot::CurrentUser, "A"); },
           [&] { (void)store->QueryValue(file, RegistryRoot::CurrentUser, "A\\B", "n", v); }}) {
    // On a file that fails to parse, every call raises this error, whether it reads or writes,
    // instead of returning a status.
    EXPECT_EQ(glimra::testing::ErrorOf(call), automation::err::kPathFileAccessError);
  }
  // No call rewrote the file it could not parse.
  EXPECT_EQ(ReadFile(file), broken);

  // Without the profile folder nothing can be written.
  EXPECT_EQ(glimra::testing::ErrorOf(
                [&] { (void)store->CreateKey(dir / "missing/registry.reg", RegistryRoot::Users, "K"); }),
            automation::err::kPathNotFound);
}

// A key path of `levels` levels, each named by `length` letters.
std::string DeepPath(std::size_t levels, std::size_t length) {
  std::string path;
  // DeepPath(3, 2) gives "kk\kk\kk".
  for (std::size_t i = 0; i < levels; ++i) path.append(i ? "\\" : "").append(length, 'k');
  return path;
}

TEST(PosixRegistryStoreTest, KeyPathsStopAtTheRegistryLimits) {
  TempDir dir;
  const std::string file = dir / "registry.reg";
  auto store = NewPosixRegistryStore();
  struct Case {
    std::size_t levels;
    std::size_t length;
    long status;
  };
  // A path of up to 512 levels, each of up to 255 characters, is accepted. One more level, or one
  // more character in any level, makes all four calls return kRegInvalidParameter. The {3, 256}
  // case shows that the name limit holds at any depth.
  const std::vector<Case> cases = {
      {512, 1, kRegSuccess}, {513, 1, kRegInvalidParameter},
      {1, 255, kRegSuccess}, {1, 256, kRegInvalidParameter},
      {512, 255, kRegSuccess}, {3, 256, kRegInvalidParameter},
  };
  RegistryValue v;
  // All cases share one file, so the keys of the accepted cases pile up in it.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.levels) + " levels of " + std::to_string(c.length));
    const std::string path = DeepPath(c.levels, c.length);
    EXPECT_EQ(store->CreateKey(file, RegistryRoot::Users, path), c.status);
    EXPECT_EQ(store->OpenKey(file, RegistryRoot::Users, path), c.status);
    EXPECT_EQ(store->SetValue(file, RegistryRoot::Users, path, "n", Sz("x")), c.status);
    EXPECT_EQ(store->QueryValue(file, RegistryRoot::Users, path, "n", v), c.status);
    if (c.status == kRegSuccess) {
      EXPECT_EQ(v.data, Sz("x").data);
    }
  }
  // Each path is written once. A block for every level above made the
  // deepest one (512 levels of 255 letters, 128 KB) a store of 33 MB.
  EXPECT_LT(ReadFile(file).size(), 2 * DeepPath(512, 255).size());
}

TEST(PosixRegistryStoreTest, AStoreListingEveryLevelIsReadAndShrinksOnTheNextWrite) {
  // As earlier versions wrote it: every level above a key in a block of its
  // own, here for a key deeper than the calls accept (another program's).
  TempDir dir;
  const std::string file = dir / "registry.reg";
  std::string text = "REGEDIT4\r\n\r\n", name = "HKEY_CURRENT_USER";
  // `name` grows by "\k" each time and ends as the 1000-level key. Summing all the blocks makes
  // the file about 1 MB.
  for (int level = 0; level < 1000; ++level) text += "[" + (name += "\\k") + "]\r\n\r\n";
  text += "[HKEY_CURRENT_USER\\Other]\r\n\"v\"=\"x\"\r\n";
  WriteFile(file, text);

  auto store = NewPosixRegistryStore();
  // Keys deeper than the calls accept are still read, and a 512-level prefix of the deep key
  // opens.
  EXPECT_EQ(store->OpenKey(file, RegistryRoot::CurrentUser, DeepPath(512, 1)), kRegSuccess);
  // A write to an unrelated key rewrites the whole file, dropping the blocks that only restate the
  // levels above a key.
  EXPECT_EQ(store->SetValue(file, RegistryRoot::CurrentUser, "Other", "w", Sz("y")), kRegSuccess);
  const std::string after = ReadFile(file);
  // What is left is about the deepest key's block plus Other's block, hence the bound of its name
  // length plus 100.
  EXPECT_LT(after.size(), name.size() + 100);  // from 1 MB
  EXPECT_NE(after.find("[" + name + "]\r\n\r\n"), std::string::npos);  // the deep key is kept
  // The rewritten file is already in the form that Format produces.
  EXPECT_EQ(RegDocument::Parse(after, "s").Format(), after);
}

TEST(PosixRegistryStoreTest, AWriterRemovesStaleTemporariesOfKilledWriters) {
  TempDir dir;
  const std::string file = dir / "registry.reg";
  // Temporaries are named as a dot, the target's file name, a dot and six characters. The backup
  // file does not follow that pattern.
  const std::string stale = dir / ".registry.reg.Ab12Cd", fresh = dir / ".registry.reg.Xy34Zw";
  const std::string backup = dir / "registry.reg.backup";  // the user's own file
  for (const std::string& f : {stale, fresh, backup}) WriteFile(f, "REGEDIT4\r\n");
  for (const std::string& f : {stale, backup}) {
    // The access time is left alone and the modification time is set 120 s back. The backup is
    // aged too, so only its name can spare it.
    const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 120, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  }

  auto store = NewPosixRegistryStore();
  ASSERT_EQ(store->CreateKey(file, RegistryRoot::CurrentUser, "A"), kRegSuccess);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  // Only the aged temporary of this target is gone. The fresh one, which may belong to a live
  // writer, is kept, and the write left no temporary of its own.
  EXPECT_EQ(left, (std::vector<std::string>{".registry.reg.Xy34Zw", "registry.reg",
                                             "registry.reg.backup"}));
}

}  // namespace
}  // namespace glimra::platform
