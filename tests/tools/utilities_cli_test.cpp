// The file, comparison and registry chores through the glimra host, as a
// script calls them by name with text arguments.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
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

TEST_F(UtilitiesCliTest, RegistryExamples) {
  const std::string cu = "HKEY_CURRENT_USER";
  EXPECT_EQ(Call({"SetRegKeyValue", "7", "DWORD", "Software\\X", cu, "n"}), "30063\n");
  EXPECT_EQ(Call({"SetRegKeyValue", "7", "DWORD", "Software\\X", cu, "n"}), "1\n");
  EXPECT_EQ(Call({"GetRegKeyValue", "Software\\X", cu, "n"}), "7\n");
  EXPECT_EQ(Call({"SetRegKeyValue", "7", "dword", "Software\\X", cu, "s"}), "1\n");
  EXPECT_EQ(Call({"SetRegKeyValue", "4294967295", "DWORD", "Software\\X", cu, "big"}), "-1\n");
  EXPECT_EQ(Call({"CheckRegKeyExists", "Software\\X", cu}), "0\n");  // no default value
  EXPECT_EQ(Call({"CheckRegKeyExists", "Software\\X", cu, "n"}), "1\n");
  const std::string store = ReadFile(Profile("zelmor/registry.reg"));
  EXPECT_NE(store.find("\"n\"=dword:00000007\r\n"), std::string::npos) << store;
  EXPECT_NE(store.find("\"s\"=\"7\"\r\n"), std::string::npos) << store;

  Outcome r = Glimra({"call", "--json", "GetRegKeyValue", "\\HKEY_CURRENT_USER\\Software\\X",
                      " hkey_current_user", "n"});
  EXPECT_EQ(r.out, "{\"result\": \"7\", \"args\": [\"Software\\\\X\", \" hkey_current_user\", \"n\"]}\n");
}

TEST_F(UtilitiesCliTest, EightProcessesSettingValuesLoseNone) {
  ASSERT_EQ(Call({"CreateRegKey", "Software\\Race", "HKEY_CURRENT_USER"}), "1\n");
  std::vector<std::thread> writers;
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      results[static_cast<std::size_t>(i)] =
          Call({"SetRegKeyValue", "value" + std::to_string(i), "STRING", "Software\\Race",
                "HKEY_CURRENT_USER", "n" + std::to_string(i)});
    });
  }
  for (auto& w : writers) w.join();
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[static_cast<std::size_t>(i)], "1\n");
    EXPECT_EQ(Call({"GetRegKeyValue", "Software\\Race", "HKEY_CURRENT_USER",
                    "N" + std::to_string(i)}),
              "value" + std::to_string(i) + "\n");
  }
}

}  // namespace
}  // namespace glimra::testing
