// The file, comparison and registry chores through the glimra host, as a
// script calls them by name with text arguments.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/glimra_cli_fixture.h"

namespace glimra::testing {
namespace {

namespace fs = std::filesystem;

class UtilitiesCliTest : public GlimraCliTest {
 protected:
  UtilitiesCliTest() { fs::create_directory(home.path() / "t"); }
  std::string T(const std::string& name) const { return home / ("t/" + name); }

  // The plain result of one call, or the error text.
  std::string Call(const std::vector<std::string>& args) {
    std::vector<std::string> all{"call"};
    all.insert(all.end(), args.begin(), args.end());
    Outcome r = Glimra(all);
    return r.exit_code == 0 ? r.out : "exit " + std::to_string(r.exit_code) + ": " + r.err;
  }
};

TEST_F(UtilitiesCliTest, SearchFileStringExamples) {
  struct Case {
    std::string line, case_sens, exact, result;
  };
  const std::vector<Case> cases = {
      {"foo bar", "1", "1", "1\n"}, {"a foo b", "1", "1", "1\n"}, {"a foo", "1", "1", "0\n"},
      {"foobar x", "1", "1", "0\n"}, {"foo", "1", "1", "1\n"},    {"afoob", "1", "0", "1\n"},
      {"FOO", "0", "0", "1\n"},     {"xFOOx", "0", "0", "0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteFile(T("s.txt"), "first\r\n" + c.line + "\r\nlast\r\n");
    EXPECT_EQ(Call({"SearchFileString", T("s.txt"), "foo", c.case_sens, c.exact}), c.result);
  }
  EXPECT_EQ(Call({"SearchFileString", T("missing"), "foo", "1", "1"}), "-1\n");
}

TEST_F(UtilitiesCliTest, CopyMoveRenameExamples) {
  WriteFile(T("a.txt"), "lower");
  WriteFile(T("A.TXT"), "upper");
  fs::create_hard_link(T("a.txt"), T("hard.txt"));
  EXPECT_EQ(Call({"CopyFile", " " + T("a.txt"), T("a.txt")}), "-5\n");
  EXPECT_EQ(Call({"CopyFile", T("hard.txt"), T("a.txt")}), "-5\n");
  EXPECT_EQ(Call({"CopyFile", T("A.TXT"), T("a.txt")}), "1\n");
  EXPECT_EQ(ReadFile(T("a.txt")), "upper");

  WriteFile(T("dst.txt"), "old");
  EXPECT_EQ(Call({"MoveFile", T("A.TXT"), T("dst.txt")}), "-1\n");
  EXPECT_EQ(ReadFile(T("A.TXT")), "upper");
  EXPECT_EQ(ReadFile(T("dst.txt")), "old");
  EXPECT_EQ(Call({"RenameFile", T("A.TXT"), T("dst.txt")}), "1\n");
  EXPECT_FALSE(fs::exists(T("A.TXT")));
  EXPECT_EQ(ReadFile(T("dst.txt")), "upper");
}

TEST_F(UtilitiesCliTest, NamesWaitsAndFolders) {
  EXPECT_EQ(Call({"NameFromFullPath", "/dir/file.txt"}), "file.txt\n");
  EXPECT_EQ(Call({"NameFromFullPath", "file.txt"}), "");
  EXPECT_EQ(Call({"NameFromFullPath", "/dir/"}), "");
  EXPECT_EQ(Call({"WaitForFile", T(""), "x", "0", "1"}), "-1\n");
  EXPECT_EQ(Call({"VerifyFolderExists", T("new")}), "0\n");
  Outcome r = Glimra({"call", "--json", "VerifyFolderExists", T("new"), "1"});
  EXPECT_EQ(r.out, "{\"result\": 2, \"args\": [\"" + T("new") + "\", 1]}\n");
  EXPECT_TRUE(fs::is_directory(T("new")));
  EXPECT_EQ(Call({"KillFolder", T("new/")}), "True\n");
}

TEST_F(UtilitiesCliTest, CompareFilesExamples) {
  WriteFile(T("a.txt"), "b\nB\na\n10\n9\n");
  WriteFile(T("b.txt"), "9\n10\na\nB\nb");  // reordered, no final line break
  EXPECT_EQ(Call({"CompareFiles", T("a.txt"), T("b.txt")}), "0\n");
  EXPECT_EQ(Call({"CompareFiles", T("a.txt"), T("b.txt"), "1"}), "1\n");
  EXPECT_EQ(ReadFile(T("a.txt_krv")), "10\r\n9\r\nB\r\na\r\nb\r\n");
  EXPECT_EQ(ReadFile(T("b.txt_krv")), ReadFile(T("a.txt_krv")));
  EXPECT_EQ(Call({"CompareFiles", T("base/new.txt"), T("b.txt")}), "1\n");
  EXPECT_EQ(ReadFile(T("base/new.txt")), ReadFile(T("b.txt")));
  EXPECT_EQ(Call({"CompareFiles", T("a.txt"), T("missing.txt"), "1"}), "-1\n");
}

}  // namespace
}  // namespace glimra::testing
