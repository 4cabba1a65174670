// The glimra host as scripts use it: a real process, a real class registry
// and the real library, with a profile folder of its own per test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/glimra_cli_fixture.h"
#include "tests/support/http_server.h"

namespace glimra::testing {
namespace {

TEST_F(GlimraCliTest, FirstCallCreatesTheConfigurationAndReadsAProperty) {
  Outcome r = Glimra({"call", "sDevMode"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "1\n");
  std::string config = ReadFile(Profile("zelmor/config.ini"));
  EXPECT_EQ(config.rfind("[setting]\n", 0), 0u) << config;
  EXPECT_EQ(std::count(config.begin(), config.end(), '='), 9);
  EXPECT_TRUE(std::filesystem::is_directory(Profile("zelmor/validations")));

  // Property names are found without regard to case; --set applies in order.
  r = Glimra({"call", "--set", "sZRToken=a=b", "--set", "SZRTOKEN=c", "szrtoken"});
  EXPECT_EQ(r.out, "c\n");
}

TEST_F(GlimraCliTest, JsonShowsResultAndArgumentsAfterTheCall) {
  HttpServer server;
  server.server().Get("/f/data.csv", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("1,2\n", "text/csv");
  });
  server.Start();
  std::string dir = home / "dl";
  Outcome r = Glimra({"call", "--json", "DownloadFile", server.Url("/f/data.csv"), dir + "/"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"result\": 1, \"args\": [\"" + server.Url("/f/data.csv") + "\", \"" + dir +
                       "\"]}\n");
  EXPECT_EQ(ReadFile(dir + "/data.csv"), "1,2\n");

  std::string other = home / "unreachable";
  r = Glimra({"call", "--json", "DownloadFile", "http://127.0.0.1:1/x.bin", other + "/"});
  EXPECT_EQ(r.out, "{\"result\": 0, \"args\": [\"http://127.0.0.1:1/x.bin\", \"" + other + "\"]}\n");
  EXPECT_TRUE(std::filesystem::is_directory(other));
}

TEST_F(GlimraCliTest, AutomationErrorsExitOneInBothForms) {
  Outcome r = Glimra({"call", "GoSleep", "33"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error 6: Overflow\n");
  EXPECT_EQ(r.out, "");

  r = Glimra({"call", "--json", "GoSleep", "33"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "{\"error\": {\"number\": 6, \"description\": \"Overflow\"}}\n");

  r = Glimra({"call", "NoSuchMember"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("error 438: ", 0), 0u) << r.err;

  r = Glimra({"call", "GetUserName", "extra"});
  EXPECT_EQ(r.err.rfind("error 450: ", 0), 0u) << r.err;

  Glimra({"register", "--unregister"});
  r = Glimra({"call", "sDevMode"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("error 429: ", 0), 0u) << r.err;
}

TEST_F(GlimraCliTest, IniValuesThroughTheHost) {
  std::string file = home / "values.ini";
  WriteFile(file, "[s]\nlong=" + std::string(300, 'v') + "\n");
  Outcome r = Glimra({"call", "--json", "ReadIni", "s", "long", file});
  EXPECT_EQ(r.out, "{\"result\": \"" + std::string(254, 'v') + "\", \"args\": [\"s\", \"long\", \"" +
                       file + "\"]}\n");

  std::string before = ReadFile(file);
  for (std::vector<std::string> evil : {std::vector<std::string>{"s\n[x]", "k", "v"},
                                        std::vector<std::string>{"s", "k\nj", "v"},
                                        std::vector<std::string>{"s", "k", "v\nforged=1"}}) {
    r = Glimra({"call", "writeini", evil[0], evil[1], evil[2], file});
    EXPECT_EQ(r.out, "0\n");
  }
  EXPECT_EQ(ReadFile(file), before);

  r = Glimra({"call", "writeini", "s", "k", "v", file});
  EXPECT_EQ(r.out, "1\n");
}

TEST_F(GlimraCliTest, UsageErrorsExitTwo) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"call"}, {"call", "--set", "novalue", "sDevMode"},
        {"call", "--bogus", "sDevMode"}, {"nosuchcommand"}}) {
    EXPECT_EQ(Glimra(args).exit_code, 2) << (args.empty() ? "" : args.back());
  }
  // After MEMBER everything is an argument, signs and dashes included.
  Outcome r = Glimra({"call", "--json", "GetSystemEnvironmentVariable", "--json"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "{\"result\": \"\", \"args\": [\"--json\"]}\n");
}

TEST_F(GlimraCliTest, MembersListsTheTableInOrder) {
  Outcome r = Glimra({"members"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("get    sSERIAL_ID -> String\nput    sSERIAL_ID(value: String val)\n", 0), 0u);
  EXPECT_NE(r.out.find("method ReadIni(sSection: Variant ref, sKeyName: Variant ref, "
                       "sIniPath: Variant ref) -> String\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("const  RegValueType.REG_BINARY = 1\n"), std::string::npos);
}

}  // namespace
}  // namespace glimra::testing
