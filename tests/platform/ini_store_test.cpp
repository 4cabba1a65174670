/*
 * Checks the POSIX INI store against real files in a temporary directory, through its Read, Write,
 * WriteKeys, DeleteKey and DeleteSection calls. Most tests are tables of cases. Each case runs on
 * its own file from FreshFile, then compares the returned value or the exact bytes left on disk.
 * Later groups cover refused input and errno, file modes and owners, a 64 MiB size limit, stale
 * temporaries, symlinks, cache invalidation after outside edits, and concurrent writers in threads
 * and in spawned child processes. Many checks read through a second store from NewPosixIniStore,
 * so what they see comes from the file and the shared cache rather than from one instance's own
 * state.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix_ini_store.h"
#include "tests/support/helpers.h"
#include "tests/support/temp_dir.h"

// posix_spawn receives this process's environment through environ, so the children see the same
// variables as the test.
extern char** environ;

namespace glimra::platform {
namespace {

using glimra::testing::ReadFile;
using glimra::testing::TempDir;
using glimra::testing::WriteFile;

// The UTF-8 byte-order mark. Read cases expect it to be skipped before the first header, and write
// and delete cases expect it to be kept at the start of the file.
const std::string kBom = "\xEF\xBB\xBF";

// Each test gets its own temporary directory and store. Members are destroyed in reverse order, so
// store_ goes before dir_.
class IniStoreTest : public ::testing::Test {
 protected:
  // Only builds the name of a file inside the test's temporary directory; it does not create the
  // file.
  std::string Path(const std::string& name = "a.ini") const { return dir_ / name; }

  // A fresh file per case, so that no case sees another case's cached copy.
  std::string FreshFile(const std::optional<std::string>& content) {
    // The counter gives case0.ini, case1.ini and so on. When content is nullopt no file is
    // written, so the case starts with the file missing.
    std::string path = Path("case" + std::to_string(next_file_++) + ".ini");
    if (content) WriteFile(path, *content);
    return path;
  }

  TempDir dir_;
  std::unique_ptr<IniStore> store_ = NewPosixIniStore();
  // Counts FreshFile calls in this test, so every call gets a new name.
  int next_file_ = 0;
};

// Uses EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void. A
// failed stat is recorded and a zeroed struct is returned.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Sets both the access time and the modification time to the same whole second.
void SetMtime(const std::string& path, time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// ---------------------------------------------------------------------------
// Reading

struct ReadCase {
  // The label that SCOPED_TRACE attaches to any failure in the case.
  const char* what;
  std::string text;
  std::string section;
  std::string key;
  // The value Read must return; an empty string also stands for "not found".
  std::string want;
};

// The table fixes the parsing rules. A value is trimmed of space, tab and VT, then loses one pair
// of matching enclosing quotes. There are no inline comments. A line is a comment when ';' is its
// first non-blank. Key text keeps its leading blanks but drops blanks before '='. The first key
// and the first block of a section win, and names fold ASCII case only. Example: "k=  'x'  " trims
// to "'x'", then unquotes to "x".
TEST_F(IniStoreTest, ParsesLikeClassicProfileFiles) {
  const ReadCase cases[] = {
      // Value trimming and quotes.
      {"blanks trimmed", "[s]\nk=  v  \n", "s", "k", "v"},
      {"tab and VT trimmed", "[s]\nk=\t v \v\n", "s", "k", "v"},
      {"quoted blanks kept", "[s]\nk=\" v \"\n", "s", "k", " v "},
      {"single quotes", "[s]\nk='v'\n", "s", "k", "v"},
      {"one pair only", "[s]\nk=\"\"v\"\"\n", "s", "k", "\"v\""},
      {"trim then unquote", "[s]\nk=  'x'  \n", "s", "k", "x"},
      {"mixed quotes kept", "[s]\nk=\"v'\n", "s", "k", "\"v'"},
      {"open quote kept", "[s]\nk=\"v\n", "s", "k", "\"v"},
      {"close quote kept", "[s]\nk=v\"\n", "s", "k", "v\""},
      {"quote not enclosing", "[s]\nk=\"a\" b\n", "s", "k", "\"a\" b"},
      {"lone quote", "[s]\nk=\"\n", "s", "k", "\""},
      {"no inline comment", "[s]\nk=v ;note\n", "s", "k", "v ;note"},
      {"hash in value", "[s]\nk=#x\n", "s", "k", "#x"},
      {"split at first =", "[s]\nk=a=b\n", "s", "k", "a=b"},
      {"empty value", "[s]\nk=\nj=1\n", "s", "k", ""},
      // Comments, '#', lines without '='.
      {"comment skipped", "[s]\n;k=v\nk=w\n", "s", "k", "w"},
      {"indented comment", "[s]\n \t;k=v\n", "s", " \t;k", ""},
      {"hash is a key", "[s]\n#k=v\n", "s", "#k", "v"},
      {"no = is not a key", "[s]\nk\nk=v\n", "s", "k", "v"},
      {"no = alone", "[s]\nk\n", "s", "k", ""},
      // Duplicates.
      {"first key wins", "[s]\nk=1\nk=2\n", "s", "k", "1"},
      {"first block wins", "[s]\na=1\n[t]\n[s]\na=2\nb=3\n", "s", "a", "1"},
      {"later block invisible", "[s]\na=1\n[t]\n[s]\na=2\nb=3\n", "s", "b", ""},
      {"keys stay in their section", "[s]\nk=v\n[t]\n", "t", "k", ""},
      // Names: ASCII case folding, otherwise exact.
      {"case-insensitive", "[Sec]\nKey=Val\n", "sEC", "kEY", "Val"},
      {"no folding beyond ASCII", "[\xC3\x84]\nk=v\n", "\xC3\xA4", "k", ""},
      {"leading space in section", "[ login-X]\nk=v\n", " login-X", "k", "v"},
      {"section spaces not ignored", "[ login-X]\nk=v\n", "login-X", "k", ""},
      {"argument spaces not ignored", "[login-X]\nk=v\n", " login-X", "k", ""},
      {"trailing space in section", "[s ]\nk=v\n", "s", "k", ""},
      {"blanks before [", " \t[s]\nk=v\n", "s", "k", "v"},
      {"text after ] ignored", "[s] ; c\nk=v\n", "s", "k", "v"},
      {"name ends at first ]", "[s]x]\nk=v\n", "s", "k", "v"},
      {"missing ]", "[s\nk=v\n", "s", "k", "v"},
      {"leading blanks of key kept", "[s]\n k=v\n", "s", " k", "v"},
      {"indented key is another key", "[s]\n k=v\n", "s", "k", ""},
      {"hand-edited key = value", "[s]\nkey = value\n", "s", "key", "value"},
      {"tab before =", "[s]\nkey\t=v\n", "s", "key", "v"},
      // Line breaks, BOM, text before the first header.
      {"CR only", "[a]\rx=1\r[b]\ry=2\r", "b", "y", "2"},
      {"CR only first", "[a]\rx=1\r[b]\ry=2\r", "a", "x", "1"},
      {"CRLF", "[a]\r\nx=1\r\ny=2\r\n", "a", "x", "1"},
      {"mixed, no final break", "[a]\nx=1\r\ny=2\rz=3", "a", "z", "3"},
      {"UTF-8 BOM skipped", kBom + "[s]\nk=v\n", "s", "k", "v"},
      {"before first header", "k=v\n[s]\n", "s", "k", ""},
      {"empty section argument", "[]\n=v\n", "", "", ""},
      {"empty key argument", "[s]\n=v\n", "s", "", ""},
  };
  // Every case gets a new path, so a value cached for an earlier case cannot answer a later one.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(store_->Read(FreshFile(c.text), c.section, c.key), c.want);
  }
}

// A missing file, a directory (with or without a trailing slash) and an empty path all read as an
// empty value rather than as an error.
TEST_F(IniStoreTest, ReadsEmptyWithoutAFile) {
  EXPECT_EQ(store_->Read(Path("missing.ini"), "s", "k"), "");
  EXPECT_EQ(store_->Read(dir_.path().string(), "s", "k"), "");
  EXPECT_EQ(store_->Read(dir_.path().string() + "/", "s", "k"), "");
  EXPECT_EQ(store_->Read("", "s", "k"), "");
}

// ---------------------------------------------------------------------------
// Writing

struct WriteCase {
  const char* what;
  // The file is not created at all, which differs from an empty file.
  std::optional<std::string> before;  // nullopt: no file yet
  std::string section;
  std::string key;
  std::string value;
  std::string after;
};

// New lines copy the line break the file already uses, and fall back to CRLF when it has none. A
// new key goes right after the last key line of the first block of its section, ahead of trailing
// blanks, comments and later blocks. A replaced line keeps the key's spelling and the blanks after
// '=', but the rest of its value is overwritten. For example, "KEY = old" becomes "KEY = new", and
// "k=\"old\" " becomes "k=new".
TEST_F(IniStoreTest, WritesInTheRightPlace) {
  const WriteCase cases[] = {
      // New text takes CRLF, as the platform writes; existing text keeps its breaks.
      {"new file", std::nullopt, "s", "k", "v", "[s]\r\nk=v\r\n"},
      {"empty file", "", "s", "k", "v", "[s]\r\nk=v\r\n"},
      {"BOM-only file", kBom, "s", "k", "v", kBom + "[s]\r\nk=v\r\n"},
      {"no break yet", "[a]", "a", "y", "2", "[a]\r\ny=2\r\n"},
      {"new section at end", "[a]\nx=1\n", "b", "y", "2", "[a]\nx=1\n[b]\ny=2\n"},
      {"break added before new section", "[a]\nx=1", "b", "y", "2", "[a]\nx=1\n[b]\ny=2\n"},
      {"CRLF kept for new section", "[a]\r\nx=1\r\n", "b", "y", "2",
       "[a]\r\nx=1\r\n[b]\r\ny=2\r\n"},
      {"CR kept for new key", "[a]\rx=1\r", "a", "y", "2", "[a]\rx=1\ry=2\r"},
      {"new key after last key", "[a]\nx=1\n\n; note\n[b]\nz=3\n", "a", "y", "2",
       "[a]\nx=1\ny=2\n\n; note\n[b]\nz=3\n"},
      {"after last key past junk", "[a]\nx=1\njunk\nw=0\n\n", "a", "y", "2",
       "[a]\nx=1\njunk\nw=0\ny=2\n\n"},
      {"comment with = is not a key", "[a]\nx=1\n;c=d\n", "a", "y", "2", "[a]\nx=1\ny=2\n;c=d\n"},
      {"right after a bare header", "[a]\n\n[b]\n", "a", "y", "2", "[a]\ny=2\n\n[b]\n"},
      {"last key without break", "[a]\nx=1", "a", "y", "2", "[a]\nx=1\ny=2\n"},
      {"replace keeps spelling and CRLF", "[Sec]\r\nKEY = old\r\nother=1\r\n; c\r\n", "sec", "key",
       "new", "[Sec]\r\nKEY = new\r\nother=1\r\n; c\r\n"},
      {"replace quoted value", "[a]\nk=\"old\" \n", "a", "k", "new", "[a]\nk=new\n"},
      {"replace first duplicate key", "[a]\nk=1\nk=2\n", "a", "k", "3", "[a]\nk=3\nk=2\n"},
      {"new key in first block", "[a]\nx=1\n[b]\n[a]\nx=9\n", "a", "y", "2",
       "[a]\nx=1\ny=2\n[b]\n[a]\nx=9\n"},
      {"replace in first block", "[a]\nx=1\n[b]\n[a]\nx=9\n", "a", "x", "5",
       "[a]\nx=5\n[b]\n[a]\nx=9\n"},
      {"BOM kept", kBom + "[a]\nx=1\n", "a", "x", "2", kBom + "[a]\nx=2\n"},
      {"leading blank key is its own key", "[a]\nk=1\n", "a", " k", "2", "[a]\nk=1\n k=2\n"},
      {"section spaces are exact", "[login-X]\nk=1\n", " login-X", "k", "2",
       "[login-X]\nk=1\n[ login-X]\nk=2\n"},
      {"lines before first header kept", "x=0\n", "a", "x", "1", "x=0\n[a]\nx=1\n"},
      {"value verbatim", "[a]\n", "a", "k", " 'q' ;x", "[a]\nk= 'q' ;x\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = FreshFile(c.before);
    // ASSERT stops the test at the first failed write, since comparing the bytes after a refused
    // write would only add noise.
    ASSERT_TRUE(store_->Write(path, c.section, c.key, c.value));
    EXPECT_EQ(ReadFile(path), c.after);
  }
}

// The values are chosen to read back unchanged despite trimming and unquoting: '=', ';' and '#'
// are kept, and the quotes do not enclose the whole value. Names with a leading blank must match
// exactly, while their case may differ. The 100,000-character value checks that long lines are not
// cut.
TEST_F(IniStoreTest, ReadsBackWhatItWrote) {
  const std::string values[] = {"", "a=b ;c #d", "\"quoted\" rest",
                                std::string(100'000, 'x') + "end"};
  std::string path = Path();
  for (const std::string& v : values) {
    ASSERT_TRUE(store_->Write(path, " login-X", " k", v));
    EXPECT_EQ(store_->Read(path, " login-X", " k"), v);
    EXPECT_EQ(NewPosixIniStore()->Read(path, " LOGIN-x", " K"), v);
  }
  // Without the leading blanks, the names are different ones and nothing is found.
  EXPECT_EQ(store_->Read(path, "login-X", "k"), "");
}

// Every case must return false and leave the file byte for byte as it was. Refused input includes
// CR, LF or NUL in any name or value, and empty names. Also refused are a ']' in a section name
// and a key whose line would parse as a header or comment. A key holding '=' is refused too, as is
// a key ending in a blank, which a read would trim and so could never find.
TEST_F(IniStoreTest, RefusesTextThatWouldForgeLinesAndLeavesTheFile) {
  const std::string before = "[s]\nk=1\n[t]\nx=2\n";
  // The length argument keeps the embedded NUL, which a plain literal would end at.
  const std::string nul_section("s\0t", 3);
  const std::string nul_key("k\0x", 3);
  const std::string nul_value("v\0w", 3);
  struct Case {
    const char* what;
    std::function<bool(IniStore&, const std::string&)> op;
  };
  const Case cases[] = {
      {"LF in value",
       [](IniStore& s, const std::string& f) { return s.Write(f, "s", "k", "v\n[t]\nx=evil"); }},
      {"CR in value",
       [](IniStore& s, const std::string& f) { return s.Write(f, "s", "k", "v\rx=evil"); }},
      {"NUL in value",
       [&](IniStore& s, const std::string& f) { return s.Write(f, "s", "k", nul_value); }},
      {"LF in key", [](IniStore& s, const std::string& f) { return s.Write(f, "s", "k\nx", "v"); }},
      {"CR in key", [](IniStore& s, const std::string& f) { return s.Write(f, "s", "k\r", "v"); }},
      {"NUL in key",
       [&](IniStore& s, const std::string& f) { return s.Write(f, "s", nul_key, "v"); }},
      {"LF in section",
       [](IniStore& s, const std::string& f) { return s.Write(f, "s\n", "k", "v"); }},
      {"CR in section",
       [](IniStore& s, const std::string& f) { return s.Write(f, "t\rs", "k", "v"); }},
      {"NUL in section",
       [&](IniStore& s, const std::string& f) { return s.Write(f, nul_section, "k", "v"); }},
      {"empty section", [](IniStore& s, const std::string& f) { return s.Write(f, "", "k", "v"); }},
      {"empty key", [](IniStore& s, const std::string& f) { return s.Write(f, "s", "", "v"); }},
      {"] in section",
       [](IniStore& s, const std::string& f) { return s.Write(f, "t]x", "k", "v"); }},
      {"key that reads as a header",
       [](IniStore& s, const std::string& f) { return s.Write(f, "s", " [t]", "v"); }},
      {"key that reads as a comment",
       [](IniStore& s, const std::string& f) { return s.Write(f, "s", ";k", "v"); }},
      {"= in key", [](IniStore& s, const std::string& f) { return s.Write(f, "s", "k=2", "v"); }},
      {"trailing blank in key",
       [](IniStore& s, const std::string& f) { return s.Write(f, "s", "k ", "v"); }},
      {"DeleteKey LF in key",
       [](IniStore& s, const std::string& f) { return s.DeleteKey(f, "s", "k\n"); }},
      {"DeleteKey NUL in section",
       [&](IniStore& s, const std::string& f) { return s.DeleteKey(f, nul_section, "k"); }},
      {"DeleteKey empty key",
       [](IniStore& s, const std::string& f) { return s.DeleteKey(f, "s", ""); }},
      {"DeleteKey empty section",
       [](IniStore& s, const std::string& f) { return s.DeleteKey(f, "", "k"); }},
      {"DeleteSection LF",
       [](IniStore& s, const std::string& f) { return s.DeleteSection(f, "s\n"); }},
      {"DeleteSection CR",
       [](IniStore& s, const std::string& f) { return s.DeleteSection(f, "s\r"); }},
      {"DeleteSection NUL",
       [&](IniStore& s, const std::string& f) { return s.DeleteSection(f, nul_section); }},
      {"DeleteSection empty",
       [](IniStore& s, const std::string& f) { return s.DeleteSection(f, ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = FreshFile(before);
    EXPECT_FALSE(c.op(*store_, path));
    EXPECT_EQ(ReadFile(path), before);
  }
  // The same text in a missing file creates nothing.
  EXPECT_FALSE(store_->Write(Path("new.ini"), "s", "k", "v\nx=1"));
  EXPECT_FALSE(std::filesystem::exists(Path("new.ini")));
  EXPECT_FALSE(store_->Write("", "s", "k", "v"));
}

// Writers neither create the missing folder nor treat a directory as a file. The directory must
// stay a directory and stay empty.
TEST_F(IniStoreTest, NeedsAnExistingFolderAndAFilePath) {
  std::string in_missing = Path("no-such-folder/a.ini");
  EXPECT_FALSE(store_->Write(in_missing, "s", "k", "v"));
  EXPECT_FALSE(store_->DeleteKey(in_missing, "s", "k"));
  EXPECT_FALSE(store_->DeleteSection(in_missing, "s"));
  EXPECT_FALSE(std::filesystem::exists(Path("no-such-folder")));

  std::string folder = Path("sub");
  std::filesystem::create_directory(folder);
  EXPECT_EQ(store_->Read(folder, "s", "k"), "");
  EXPECT_FALSE(store_->Write(folder, "s", "k", "v"));
  EXPECT_FALSE(store_->Write(folder + "/", "s", "k", "v"));
  EXPECT_FALSE(store_->DeleteKey(folder, "s", "k"));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// The mode bits decide, for root too (who may write anything).
TEST_F(IniStoreTest, ReadOnlyFileIsNotReplaced) {
  // Modes 0400, 0444 and 0000 each remove the owner's write bit.
  for (mode_t mode : {0400, 0444, 0000}) {
    std::string path = FreshFile("[s]\nk=1\n");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    // errno is cleared first, so the check can only see a value set by this call.
    errno = 0;
    EXPECT_FALSE(store_->Write(path, "s", "k", "2")) << std::oct << mode;
    EXPECT_EQ(errno, EACCES);  // the reason, for a caller that reports it
    // The existing key would let DeleteKey change the file, so this checks that the refusal covers
    // deletes too.
    EXPECT_FALSE(store_->DeleteKey(path, "s", "k"));
    EXPECT_EQ(ReadFile(path), "[s]\nk=1\n");
  }
}

// A failed write tells why in errno, for callers that report the reason.
TEST_F(IniStoreTest, AFailedWriteSaysWhyInErrno) {
  // A missing folder gives ENOENT, and text or names the store refuses give EINVAL.
  const std::string path = Path("a.ini");
  errno = 0;
  EXPECT_FALSE(store_->Write(Path("no-such-folder/a.ini"), "s", "k", "v"));
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_FALSE(store_->Write(path, "s", "k", "line\nbreak"));
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_FALSE(store_->Write(path, "", "k", "v"));
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_FALSE(store_->DeleteKey(path, "s", ""));
  EXPECT_EQ(errno, EINVAL);
}

// Entries are applied in order to one section. "X" replaces the existing "x" line and keeps its
// spelling. New keys are appended after the last key in entry order. Of the two "w" entries, the
// later one wins and only one line is written.
TEST_F(IniStoreTest, WritesSeveralKeysAtOnce) {
  std::string path = FreshFile("[a]\nx=1\ny=2\n[b]\n");
  const IniEntry entries[] = {{"y", "20"}, {"z", "30"}, {"X", "10"}, {"w", "0"}, {"w", "40"}};
  ASSERT_TRUE(store_->WriteKeys(path, "a", entries));
  EXPECT_EQ(ReadFile(path), "[a]\nx=10\ny=20\nz=30\nw=40\n[b]\n");

  // One refused entry refuses all of them.
  const IniEntry bad[] = {{"ok", "1"}, {"k", "v\nforged=1"}};
  // The batch is checked before anything is written, so the valid "ok" entry from the same call
  // never reaches the file.
  EXPECT_FALSE(store_->WriteKeys(path, "a", bad));
  EXPECT_EQ(store_->Read(path, "a", "ok"), "");

  std::string fresh = Path("fresh.ini");
  // In a new file there is no existing spelling to keep, so "X" is written as given, with CRLF
  // breaks.
  ASSERT_TRUE(store_->WriteKeys(fresh, "n", entries));
  EXPECT_EQ(ReadFile(fresh), "[n]\r\ny=20\r\nz=30\r\nX=10\r\nw=40\r\n");
}

// UTF-16LE text with a byte-order mark.
std::string Utf16(const std::u16string& text) {
  std::string out = "\xFF\xFE";
  for (char16_t u : text) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// Read returns UTF-8 from a UTF-16 file and matches names given in UTF-8. Both writes keep the
// file in UTF-16 with CRLF breaks.
TEST_F(IniStoreTest, Utf16FilesAreReadAndWrittenInUtf16) {
  std::string path = FreshFile(Utf16(u"[s]\r\nk=v\r\n\u00E4=\U0001F600\r\n"));
  EXPECT_EQ(store_->Read(path, "s", "k"), "v");
  EXPECT_EQ(NewPosixIniStore()->Read(path, "s", "\xC3\xA4"), "\xF0\x9F\x98\x80");

  ASSERT_TRUE(store_->Write(path, "s", "k", "w"));
  ASSERT_TRUE(store_->Write(path, "t", "n", "\xC3\xA9"));
  EXPECT_EQ(ReadFile(path), Utf16(u"[s]\r\nk=w\r\n\u00E4=\U0001F600\r\n[t]\r\nn=\u00E9\r\n"));
  EXPECT_EQ(NewPosixIniStore()->Read(path, "t", "n"), "\xC3\xA9");
}

TEST_F(IniStoreTest, NeverWritesAFileItsReadsWouldRefuse) {
  // 64 << 20 is 67,108,864 bytes.
  constexpr std::size_t kLimit = std::size_t{64} << 20;
  // A value that takes the file to the limit exactly is written and read back.
  const std::string path = FreshFile(std::nullopt);
  // "[s]\r\nk=\r\n" is 9 bytes, so the value is kLimit minus 9 bytes and the new file comes to
  // exactly kLimit.
  const std::string fill(kLimit - std::string("[s]\r\nk=\r\n").size(), 'v');
  ASSERT_TRUE(store_->Write(path, "s", "k", fill));
  ASSERT_EQ(std::filesystem::file_size(path), kLimit);
  EXPECT_EQ(NewPosixIniStore()->Read(path, "s", "k").size(), fill.size());

  // One byte more, through any change: error 7, and the file stays readable.
  const std::string utf16 = FreshFile(Utf16(u"[s]\r\nk=v\r\n"));
  // Each change would take a file past the limit. The test expects ErrorOf to report 7 for each
  // one, and the bool results are discarded with (void).
  const struct {
    const char* what;
    std::function<void()> change;
  } over[] = {
      {"longer value", [&] { (void)store_->Write(path, "s", "k", fill + "v"); }},
      {"new key", [&] { (void)store_->Write(path, "s", "n", "1"); }},
      {"new section", [&] { (void)store_->Write(path, "t", "n", ""); }},
      {"utf-16 counts its own bytes", [&] { (void)store_->Write(utf16, "s", "k", std::string(kLimit / 2, 'w')); }},
  };
  for (const auto& c : over) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(glimra::testing::ErrorOf(c.change), 7);
  }
  // After every refused change, the file must keep its size and contents.
  EXPECT_EQ(std::filesystem::file_size(path), kLimit);
  EXPECT_EQ(NewPosixIniStore()->Read(path, "s", "k").size(), fill.size());
  EXPECT_EQ(NewPosixIniStore()->Read(utf16, "s", "k"), "v");
  // The limit applies to the resulting size, so a write that shrinks a full file goes through.
  EXPECT_TRUE(store_->Write(path, "s", "k", "short"));  // a change that shrinks it is fine

  // A file already over the limit is not changed either.
  const std::string huge = FreshFile("[s]\r\nk=v\r\n");
  // resize_file pads the file with zero bytes to one past the limit. Both Write and DeleteKey are
  // then refused, even though a delete would shrink the file.
  std::filesystem::resize_file(huge, kLimit + 1);
  EXPECT_EQ(glimra::testing::ErrorOf([&] { (void)store_->Write(huge, "s", "k", "w"); }), 7);
  EXPECT_EQ(glimra::testing::ErrorOf([&] { (void)store_->DeleteKey(huge, "s", "k"); }), 7);
  EXPECT_EQ(std::filesystem::file_size(huge), kLimit + 1);
}

// Temporaries are named "." + file name + "." + six characters. Only the one with that exact
// pattern and a mtime 120 seconds old is removed. A recent one, one of another file, and one with
// a seven-character suffix all survive.
TEST_F(IniStoreTest, AWriterRemovesStaleTemporariesOfItsFile) {
  std::string path = FreshFile("[s]\nk=1\n");
  const std::string name = std::filesystem::path(path).filename().string();
  std::string stale = Path("." + name + ".Ab12Cd");
  std::string fresh = Path("." + name + ".Xy34Zw");
  std::string other = Path(".other.ini.Ab12Cd");
  std::string longer = Path("." + name + ".Ab12Cde");
  for (const std::string& f : {stale, fresh, other, longer}) WriteFile(f, "x");
  for (const std::string& f : {stale, other, longer}) SetMtime(f, std::time(nullptr) - 120);

  ASSERT_TRUE(store_->Write(path, "s", "k", "2"));
  EXPECT_FALSE(std::filesystem::exists(stale));
  for (const std::string& f : {fresh, other, longer}) EXPECT_TRUE(std::filesystem::exists(f)) << f;
}

TEST_F(IniStoreTest, WritesThroughASymlink) {
  std::string real = Path("real.ini");
  std::string link = Path("link.ini");
  WriteFile(real, "[s]\nk=1\n");
  // The relative target is resolved from the link's folder, so it points at real.ini beside it.
  std::filesystem::create_symlink("real.ini", link);
  ASSERT_TRUE(store_->Write(link, "s", "k", "2"));
  // The write goes to the target, and the link is not replaced by a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(real), "[s]\nk=2\n");
  EXPECT_EQ(store_->Read(link, "s", "k"), "2");
}

TEST_F(IniStoreTest, NewFileIsPrivateAndExistingModeIsKept) {
  // With the umask at 0, the mode checked below can only come from the store. The umask is
  // restored before the ASSERT, so a failure cannot leave it at 0 for later tests.
  mode_t old_umask = ::umask(0);
  std::string fresh = Path("fresh.ini");
  bool written = store_->Write(fresh, "s", "token", "secret");
  ::umask(old_umask);
  ASSERT_TRUE(written);
  EXPECT_EQ(StatOf(fresh).st_mode & 07777, 0600u);

  std::string shared = Path("shared.ini");
  WriteFile(shared, "[s]\nk=1\n");
  ASSERT_EQ(::chmod(shared.c_str(), 0640), 0);
  ASSERT_TRUE(store_->Write(shared, "s", "k", "2"));
  // An existing file keeps its group-read bit after the rewrite, rather than being reset to 0600.
  EXPECT_EQ(StatOf(shared).st_mode & 07777, 0640u);
}

TEST_F(IniStoreTest, OwnerIsKeptWhenAPrivilegedProcessWrites) {
  // Only root can chown the file to another user, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  std::string path = Path();
  WriteFile(path, "[s]\nk=1\n");
  ASSERT_EQ(::chown(path.c_str(), 4321, 4321), 0);
  ASSERT_TRUE(store_->Write(path, "s", "k", "2"));
  EXPECT_EQ(StatOf(path).st_uid, 4321u);
  EXPECT_EQ(StatOf(path).st_gid, 4321u);
}

// ---------------------------------------------------------------------------
// Deleting

struct DeleteCase {
  const char* what;
  std::string before;
  std::string section;
  // When key is nullopt, the case deletes the whole section.
  std::optional<std::string> key;  // nullopt: delete the section
  std::string after;
};

// DeleteKey removes only the first matching line of the first block of the section. DeleteSection
// removes the header, keys, bare words and blank lines of every block with that name, folding
// ASCII case. Comment lines, text before the first header and the BOM are kept.
TEST_F(IniStoreTest, DeletesKeysAndSections) {
  const DeleteCase cases[] = {
      {"key", "[a]\nx=1\ny=2\n", "A", "X", "[a]\ny=2\n"},
      {"last key without break", "[a]\nx=1\ny=2", "a", "y", "[a]\nx=1\n"},
      {"first of duplicate keys", "[a]\nx=1\nx=2\n", "a", "x", "[a]\nx=2\n"},
      {"key in CRLF file", "[a]\r\nx=1\r\ny=2\r\n", "a", "x", "[a]\r\ny=2\r\n"},
      {"key of the named section only", "[a]\nx=1\n[b]\nx=2\n", "b", "x", "[a]\nx=1\n[b]\n"},
      {"key in a later block is not found", "[a]\n[b]\n[a]\nx=1\n", "a", "x",
       "[a]\n[b]\n[a]\nx=1\n"},
      {"section keeps comments", "[a]\nx=1\n; keep\nj\n\ny=2\n[b]\nz=3\n", "A", std::nullopt,
       "; keep\n[b]\nz=3\n"},
      {"last section", "[b]\nz=3\n[a]\nx=1", "a", std::nullopt, "[b]\nz=3\n"},
      {"every block of the section", "[a]\nx=1\n[b]\n[A]\ny=2\n", "a", std::nullopt, "[b]\n"},
      {"text before first header kept", "top=1\n[a]\nx=1\n", "a", std::nullopt, "top=1\n"},
      {"BOM kept", kBom + "[a]\nx=1\n[b]\n", "a", std::nullopt, kBom + "[b]\n"},
      {"exact section name", "[ a]\nx=1\n[a]\ny=2\n", " a", std::nullopt, "[a]\ny=2\n"},
  };
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = FreshFile(c.before);
    EXPECT_TRUE(c.key ? store_->DeleteKey(path, c.section, *c.key)
                      : store_->DeleteSection(path, c.section));
    EXPECT_EQ(ReadFile(path), c.after);
    // Since every block of the section was removed, neither x nor y can be found afterwards.
    if (!c.key) {
      // No block of the section stays readable.
      EXPECT_EQ(store_->Read(path, c.section, "x"), "");
      EXPECT_EQ(store_->Read(path, c.section, "y"), "");
    }
  }
}

// When nothing matches, deletes return true and leave the file alone. An unchanged inode shows the
// file was not rewritten, and a missing file is not created.
TEST_F(IniStoreTest, DeletingNothingSucceedsWithoutRewriting) {
  std::string path = Path();
  WriteFile(path, "[a]\nx=1\n");
  ino_t inode = StatOf(path).st_ino;
  EXPECT_TRUE(store_->DeleteKey(path, "a", "y"));
  EXPECT_TRUE(store_->DeleteKey(path, "b", "x"));
  EXPECT_TRUE(store_->DeleteSection(path, "b"));
  EXPECT_EQ(StatOf(path).st_ino, inode);
  EXPECT_EQ(ReadFile(path), "[a]\nx=1\n");

  // A delete on a missing file counts as success.
  EXPECT_TRUE(store_->DeleteKey(Path("missing.ini"), "a", "x"));
  EXPECT_TRUE(store_->DeleteSection(Path("missing.ini"), "a"));
  EXPECT_FALSE(std::filesystem::exists(Path("missing.ini")));
}

// ---------------------------------------------------------------------------
// Cache

TEST_F(IniStoreTest, SeesChangesMadeBehindItsBack) {
  // Each step changes one thing a cache could compare: contents at a recent mtime, mtime only,
  // inode only, then size. Finally the file is removed.
  std::string path = Path();

  // Rewritten in place with the same size and the same recent mtime, as a
  // coarse file-system clock gives: size, inode and mtime all match.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  WriteFile(path, "[s]\nk=aaa\n");
  SetMtime(path, now.tv_sec);
  ASSERT_EQ(store_->Read(path, "s", "k"), "aaa");
  WriteFile(path, "[s]\nk=bbb\n");
  SetMtime(path, now.tv_sec);
  EXPECT_EQ(store_->Read(path, "s", "k"), "bbb");

  // An old file (cached as settled) changed in place: only the mtime differs.
  SetMtime(path, 1'500'000'000);
  ASSERT_EQ(store_->Read(path, "s", "k"), "bbb");
  WriteFile(path, "[s]\nk=ccc\n");
  SetMtime(path, 1'500'000'001);
  EXPECT_EQ(store_->Read(path, "s", "k"), "ccc");

  // Replaced by rename with the same size and mtime: only the inode differs.
  SetMtime(path, 1'500'000'000);
  ASSERT_EQ(store_->Read(path, "s", "k"), "ccc");
  std::string temp = Path("temp.ini");
  WriteFile(temp, "[s]\nk=ddd\n");
  SetMtime(temp, 1'500'000'000);
  // rename puts a different inode at the same path, while size and mtime match the cached copy.
  ASSERT_EQ(::rename(temp.c_str(), path.c_str()), 0);
  EXPECT_EQ(store_->Read(path, "s", "k"), "ddd");

  // Grown by another writer, then removed.
  WriteFile(path, "[s]\nk=ddd\nj=1\n");
  EXPECT_EQ(store_->Read(path, "s", "j"), "1");
  std::filesystem::remove(path);
  // Once the file is gone, a cached value must not be returned.
  EXPECT_EQ(store_->Read(path, "s", "k"), "");
}

// A write through one store must be visible to a read through another, in both directions.
TEST_F(IniStoreTest, StoresShareWhatTheyWrote) {
  std::string path = Path();
  auto other = NewPosixIniStore();
  ASSERT_TRUE(store_->Write(path, "s", "k", "1"));
  EXPECT_EQ(other->Read(path, "s", "k"), "1");
  ASSERT_TRUE(other->Write(path, "s", "k", "2"));
  EXPECT_EQ(store_->Read(path, "s", "k"), "2");
}

// ---------------------------------------------------------------------------
// Concurrent writers

std::string ChildBinary() {
  // A non-empty GLIMRA_BIN_DIR chooses the folder. Otherwise the helper binary is looked for
  // beside the running test executable, found through /proc/self/exe.
  const char* dir = std::getenv("GLIMRA_BIN_DIR");
  std::filesystem::path base = (dir != nullptr && *dir != '\0')
                                   ? std::filesystem::path(dir)
                                   : std::filesystem::read_symlink("/proc/self/exe").parent_path();
  return (base / "ini_writer_child").string();
}

// Every non-empty line is a header or key=value; returns the key lines.
std::vector<std::string> KeyLines(const std::string& text) {
  std::vector<std::string> keys;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // CR is stripped so CRLF and LF files are checked the same way. The header line and blank
    // lines are not counted.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line == "[s]") continue;
    EXPECT_NE(line.find('='), std::string::npos) << "torn line: " << line;
    keys.push_back(line);
  }
  return keys;
}

// Eight child processes each write 500 keys to one file while this process keeps reading a key
// written before they start. The test expects child id to have written p<id>-k<i> = v<id>-<i>. In
// the end the file should hold 1 + 8 × 500 = 4001 key lines and no temporaries.
TEST_F(IniStoreTest, ConcurrentProcessesLoseNoKeys) {
  constexpr int kChildren = 8;
  constexpr int kKeys = 500;
  const std::string binary = ChildBinary();
  // X_OK fails the test early if the helper binary is absent or cannot be run.
  ASSERT_EQ(::access(binary.c_str(), X_OK), 0) << binary;
  const std::string path = Path("shared.ini");
  ASSERT_TRUE(store_->Write(path, "s", "fixed", "stable"));

  std::vector<pid_t> children;
  for (int id = 0; id < kChildren; ++id) {
    std::string id_text = std::to_string(id);
    std::string count = std::to_string(kKeys);
    // posix_spawn takes char* const[], hence the const_cast. The strings outlive the call, which
    // is all argv needs.
    char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>(path.c_str()),
                    id_text.data(), count.data(), nullptr};
    pid_t pid = 0;
    // No file actions and no attributes are given, so each child inherits this process's state
    // apart from its own argv.
    ASSERT_EQ(::posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv, environ), 0);
    children.push_back(pid);
  }

  // Readers do not lock: while the children write, every read must see a
  // whole file.
  int torn_reads = 0;
  int reads = 0;
  std::set<pid_t> running(children.begin(), children.end());
  // WNOHANG lets reads continue while any child still runs. Children are reaped as they finish,
  // and each must exit with status 0.
  while (!running.empty()) {
    // Any value other than "stable" means a read saw a half-written or missing file.
    if (store_->Read(path, "s", "fixed") != "stable") ++torn_reads;
    ++reads;
    for (auto it = running.begin(); it != running.end();) {
      int status = 0;
      pid_t done = ::waitpid(*it, &status, WNOHANG);
      if (done == *it) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        it = running.erase(it);
      } else {
        ++it;
      }
    }
  }
  EXPECT_EQ(torn_reads, 0) << "of " << reads << " reads";

  const std::string text = ReadFile(path);
  // 1 + 8 × 500 = 4001 lines: the fixed key plus every child's keys, with none lost.
  EXPECT_EQ(KeyLines(text).size(), 1u + kChildren * kKeys);
  auto reader = NewPosixIniStore();
  for (int id = 0; id < kChildren; ++id) {
    for (int i = 0; i < kKeys; ++i) {
      std::string key = "p" + std::to_string(id) + "-k" + std::to_string(i);
      std::string want = "v" + std::to_string(id) + "-" + std::to_string(i);
      ASSERT_EQ(reader->Read(path, "s", key), want) << key;
    }
  }
  // No temporary files left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// Four threads each write 100 keys to a file that starts missing, each through its own store.
// Every key is read back at once, and the file must end with 4 × 100 = 400 key lines.
TEST_F(IniStoreTest, ConcurrentThreadsLoseNoKeys) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 100;
  const std::string path = Path();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value so each thread keeps its own id. The other captures are by reference
    // and stay valid, because every thread is joined before the test returns.
    threads.emplace_back([&, t] {
      auto store = NewPosixIniStore();  // one store per thread, one shared cache
      for (int i = 0; i < kKeys; ++i) {
        std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(store->Write(path, "s", key, key));
        EXPECT_EQ(store->Read(path, "s", key), key);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(KeyLines(ReadFile(path)).size(), static_cast<std::size_t>(kThreads * kKeys));
}

}  // namespace
}  // namespace glimra::platform
