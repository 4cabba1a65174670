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
  EXPECT_EQ(config.rfind("[setting]\r\nsDevMode=1\r\n", 0), 0u) << config;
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

TEST_F(GlimraCliTest, StartUpFailuresAreAutomationErrors) {
  // A huge sparse configuration file: refused with a clear error, no abort.
  ASSERT_EQ(Glimra({"call", "sDevMode"}).exit_code, 0);
  std::filesystem::resize_file(Profile("zelmor/config.ini"), std::uintmax_t{1} << 40);
  Outcome r = Glimra({"call", "GetUserName"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("error 7: Out of memory: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("config.ini is larger than 64 MiB"), std::string::npos) << r.err;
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

TEST_F(GlimraCliTest, BatchKeepsOneObjectAndGoesOnAfterErrors) {
  std::string config = Profile("zelmor/config.ini");
  std::string ini = home / "b.ini";
  Outcome r = Glimra({"batch"},
                     "{\"call\": \"ReadIni\", \"args\": [\"setting\", \"sDevMode\", \"" + config +
                         "\"]}\n"
                         "{\"set\": {\"sDevMode\": \"0\", \"sZRToken\": 7}}\n"
                         "{\"call\": \"sDevMode\"}\n"
                         "not json\n"
                         "\n"
                         "{\"call\": \"ReadIni\", \"args\": [null, \"k\", \"f\"]}\n"
                         "{\"call\": \"sZRToken\"}\n"
                         "{\"new\": true, \"call\": \"sDevMode\"}\n"
                         "{\"call\": \"GetSystemEnvironmentVariable\", \"args\": [{\"missing\": true}]}\n"
                         "{\"call\": \"writeini\", \"args\": [\"s\", \"k\", 2.5, \"" + ini + "\"]}\n"
                         "{\"call\": \"ReadIni\", \"args\": [\"s\", \"k\", \"" + ini + "\"]}\n"
                         "{\"call\": \"ReadIn\", \"args\": []}\n");
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::string expected =
      "{\"result\": \"1\", \"args\": [\"setting\", \"sDevMode\", \"" + config + "\"]}\n"
      "{\"result\": null, \"args\": []}\n"
      "{\"result\": \"0\", \"args\": []}\n"
      "{\"error\": {\"number\": 5, \"description\": \"Invalid procedure call or argument: not a "
      "JSON object: not json\"}}\n"
      "{\"error\": {\"number\": 94, \"description\": \"Invalid use of Null\"}}\n"
      "{\"result\": \"7\", \"args\": []}\n"
      "{\"result\": \"1\", \"args\": []}\n"
      "{\"result\": \"\", \"args\": [null]}\n"
      "{\"result\": 1, \"args\": [\"s\", \"k\", 2.5, \"" + ini + "\"]}\n"
      "{\"result\": \"2.5\", \"args\": [\"s\", \"k\", \"" + ini + "\"]}\n"
      "{\"error\": {\"number\": 438, \"description\": \"Object doesn't support this property or "
      "method (did you mean ReadIni?)\"}}\n";
  EXPECT_EQ(r.out, expected);

  r = Glimra({"batch"}, "{\"call\": \"GetUserName\"}\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "{\"result\": \"ALICE\", \"args\": []}\n");
}

TEST_F(GlimraCliTest, VersionAndNearestMembers) {
  Outcome r = Glimra({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("glimra ", 0), 0u) << r.out;

  r = Glimra({"call", "writeIn", "a"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error 438: Object doesn't support this property or method (did you mean "
                   "writeini?)\n");
  r = Glimra({"call", "--set", "sDevMod=1", "GetUserName"});
  EXPECT_NE(r.err.find("(did you mean sDevMode?)"), std::string::npos) << r.err;
  r = Glimra({"call", "Zzzzzzzzzz"});
  EXPECT_EQ(r.err, "error 438: Object doesn't support this property or method\n");
}

// Several agents starting for the first time on one profile at once.
TEST_F(GlimraCliTest, ConcurrentFirstStartsAllSucceed) {
  constexpr int kRounds = 10;
  constexpr int kProcesses = 8;
  const std::string program = BuildDir("GLIMRA_BIN_DIR", ".") + "/glimra";
  for (int round = 0; round < kRounds; ++round) {
    std::string fresh = home / ("fresh" + std::to_string(round));
    std::filesystem::create_directory(fresh);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (kv.rfind("USERPROFILE=", 0) != 0 && kv.rfind("GLIMRA_CLASS_REGISTRY=", 0) != 0) {
        env_s.push_back(kv);
      }
    }
    env_s.push_back("USERPROFILE=" + fresh);
    env_s.push_back("GLIMRA_CLASS_REGISTRY=" + env_["GLIMRA_CLASS_REGISTRY"]);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string call = "call", member = "sDevMode";
    char* argv[] = {const_cast<char*>(program.c_str()), call.data(), member.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    std::vector<pid_t> pids;
    for (int i = 0; i < kProcesses; ++i) {
      pid_t pid = 0;
      ASSERT_EQ(posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv, envp.data()), 0);
      pids.push_back(pid);
    }
    posix_spawn_file_actions_destroy(&quiet);
    for (pid_t pid : pids) {
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    std::string config = ReadFile(fresh + "/zelmor/config.ini");
    EXPECT_EQ(std::count(config.begin(), config.end(), '='), 9) << config;
  }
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
