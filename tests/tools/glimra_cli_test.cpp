// The glimra host as scripts use it: a real process, a real class registry
// and the real library, with a profile folder of its own per test.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>
#include <vector>

#include "text/ascii.h"
#include "tests/support/child_process.h"
#include "tests/support/glimra_cli_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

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

// Under a umask that lets everything through, the profile's folders are
// still the owner's alone: nobody else may put a config.ini or a journal.db
// of their own there.
TEST_F(GlimraCliTest, TheProfileFoldersAreTheOwnersAloneUnderUmask000) {
  const mode_t old = ::umask(0);
  Outcome r = Glimra({"call", "sDevMode"});
  ::umask(old);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (const char* folder : {"zelmor", "zelmor/validations"}) {
    SCOPED_TRACE(folder);
    struct stat st {};
    ASSERT_EQ(::stat(Profile(folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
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

// glimra run as user `uid` with `env` over the test's environment. It runs
// from a copy in `dir`, which every user may read, as the build tree may be
// closed to other users; LIBRARY arguments may name `dir`/lib/libMQZelmorAPI.so.
Outcome GlimraAs(const TempDir& dir, uid_t uid, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  namespace fs = std::filesystem;
  if (!fs::exists(dir / "bin/glimra")) {
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "lib");
    fs::copy_file(BinDir() + "/glimra", dir / "bin/glimra");
    // The runtime under each of its names (the SONAME one is what glimra asks for).
    for (const auto& entry : fs::directory_iterator(LibDir())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("libglimra_automation.so")) fs::copy_file(entry.path(), dir.path() / "lib" / name);
    }
    WriteFile(dir / "lib/libMQZelmorAPI.so", "registered by path, never loaded here\n");
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  }
  std::vector<std::string> argv_s{dir / "bin/glimra"};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> env_s;
  for (const auto& [k, v] : vars) env_s.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  for (auto& e : env_s) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  const std::string out_file = dir / "stdout", err_file = dir / "stderr";
  const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::setgroups(0, nullptr) != 0 ||
        ::setgid(uid) != 0 || ::setuid(uid) != 0) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  Outcome r;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
  }
  r.out = ReadFile(out_file);
  r.err = ReadFile(err_file);
  return r;
}

TEST(GlimraRegisterTest, AnEmptyHomeCountsAsUnsetAndNoHomeAtAllIsAClearError) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs glimra as other users, which takes root";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t nobody_uid = nobody->pw_uid;
  const std::string nobody_file = std::string(nobody->pw_dir) + "/.config/glimra/classes.ini";
  // Nobody's home must not exist, so that nothing is written anywhere.
  ASSERT_FALSE(std::filesystem::exists(nobody->pw_dir)) << nobody->pw_dir;
  uid_t homeless = 54321;
  while (::getpwuid(homeless) != nullptr) ++homeless;

  TempDir dir;
  const std::string lib = dir / "lib/libMQZelmorAPI.so";
  const std::map<std::string, std::string> empty = {
      {"HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"GLIMRA_CLASS_REGISTRY", ""}};
  // The home folder comes from the password database, not from "/".
  Outcome r = GlimraAs(dir, nobody_uid, {"register", lib}, empty);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("error 75: cannot write the class registry " + nobody_file + ": ", 0), 0u)
      << r.err;
  // A user without any home is told what to set.
  r = GlimraAs(dir, homeless, {"register", lib}, empty);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "error 76: no home folder for the class registry: set HOME, XDG_CONFIG_HOME or "
            "GLIMRA_CLASS_REGISTRY\n");
  EXPECT_EQ(r.out, "");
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

// Lines with no request (empty, or only spaces, tabs and carriage returns, in
// any order, with LF or CRLF ends) get no answer: one answer per request, as
// `glimra batch --help` says.
TEST_F(GlimraCliTest, BatchSkipsBlankLinesAndSaysSo) {
  const std::string request = "{\"call\": \"GetUserName\"}";
  const std::string input = "\n" + request + "\n   \n\t\n\r\n" + request + "\r\n \r \n\r\r\n" +
                            "not json\r\n \t\r\n" + request;  // the last line has no end
  Outcome r = Glimra({"batch"}, input);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::string answer = "{\"result\": \"ALICE\", \"args\": []}\n";
  EXPECT_EQ(r.out, answer + answer +
                       "{\"error\": {\"number\": 5, \"description\": \"Invalid procedure call or "
                       "argument: not a JSON object: not json\"}}\n" +
                       answer);

  r = Glimra({"batch"}, " \r\n\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");

  r = Glimra({"batch", "--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("a blank line (only spaces,\ntabs or CR) is no request and gets no answer"),
            std::string::npos)
      << r.out;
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
  for (int round = 0; round < kRounds; ++round) {
    std::string fresh = home / ("fresh" + std::to_string(round));
    std::filesystem::create_directory(fresh);
    std::map<std::string, std::string> env = env_;
    env["USERPROFILE"] = fresh;
    std::vector<std::unique_ptr<ChildProcess>> starts;
    for (int i = 0; i < kProcesses; ++i) {
      starts.push_back(std::make_unique<ChildProcess>(
          std::vector<std::string>{BinDir() + "/glimra", "call", "sDevMode"}, env, "/dev/null",
          home / ("stderr.start" + std::to_string(i))));
    }
    for (auto& start : starts) EXPECT_EQ(start->Wait(), 0) << "round " << round;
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

// The published interface, pinned: any change of a member, slot, parameter or
// default shows as a diff against tests/tools/interface.json and the member
// list in docs/interface.md (the README links to it). After an intended
// change, GLIMRA_UPDATE_GOLDEN=1 rewrites both.
TEST_F(GlimraCliTest, PublishedInterfaceMatchesTheGoldenFileAndTheMemberList) {
  const std::filesystem::path source = std::getenv("GLIMRA_SOURCE_DIR");
  const bool update = std::getenv("GLIMRA_UPDATE_GOLDEN") != nullptr;
  Outcome json = Glimra({"members", "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const auto golden = source / "tests/tools/interface.json";
  if (update) WriteFile(golden, json.out);
  EXPECT_EQ(json.out, ReadFile(golden)) << "the published interface changed";

  Outcome text = Glimra({"members"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  const std::string begin = "<!-- members: generated from the member table -->\n```\n", end = "```\n";
  const auto list_page = source / "docs/interface.md";
  std::string page = ReadFile(list_page);
  const auto from = page.find(begin);
  ASSERT_NE(from, std::string::npos) << "docs/interface.md lacks the member list";
  const auto first = from + begin.size();
  auto last = page.find(end, first);
  ASSERT_NE(last, std::string::npos);
  if (update) {
    page.replace(first, last - first, text.out);
    last = first + text.out.size();
    WriteFile(list_page, page);
  }
  EXPECT_EQ(page.substr(first, last - first), text.out) << "docs/interface.md's member list is out of date";
}

// docs/members.md shows each date default in a form its member takes: the
// form a script would copy from there.
TEST_F(GlimraCliTest, TheDateDefaultsTheMemberReferenceShowsAreTakenByTheirMembers) {
  const std::filesystem::path source = std::getenv("GLIMRA_SOURCE_DIR");
  const std::string reference = ReadFile(source / "docs/members.md");
  int checked = 0;
  std::size_t at = 0;
  for (std::size_t end; (end = reference.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string row = reference.substr(at, end - at);
    // "| `Member` | `dFrom` Date val, optional = "…" | …": a date parameter
    // first, so that the default alone makes the call.
    const std::string head = "| `";
    const auto name_end = row.find("` | `");
    if (row.rfind(head, 0) != 0 || name_end == std::string::npos) continue;
    const std::string member = row.substr(head.size(), name_end - head.size());
    const auto param = row.substr(name_end + 5);
    const auto type = param.find("` Date ");
    const std::string optional = ", optional = \"";
    const auto shown = param.find(optional);
    if (type == std::string::npos || shown == std::string::npos ||
        param.find('`') != type || param.find(';') < shown) {
      continue;
    }
    const auto value_from = shown + optional.size();
    const std::string value = param.substr(value_from, param.find('"', value_from) - value_from);
    SCOPED_TRACE(member + " " + value);
    Outcome r = Glimra({"call", member, value});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    ++checked;
  }
  EXPECT_GE(checked, 1) << "no date default found in docs/members.md";

  // GetUnixTimeStamp's is the zero date: the present time.
  Outcome now = Glimra({"call", "GetUnixTimeStamp", "1899-12-30 00:00:00"});
  ASSERT_EQ(now.exit_code, 0) << now.err;
  const long long stamp = std::stoll(now.out);
  EXPECT_LT(std::llabs(stamp - static_cast<long long>(std::time(nullptr))), 60) << now.out;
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

// KillProcess spares the process that calls it and every ancestor of it,
// here a shell of a name of the test's own that started another shell of that
// name, which started the host (a copy with a name of its own too). Processes
// of the same names that are no ancestors, started by the test, are ended.
// Every file under `root` but the fixture's own stdin/stdout/stderr files.
std::vector<std::string> FilesUnder(const std::filesystem::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("stdout.") || name.starts_with("stderr.") || name.starts_with("stdin.")) continue;
    files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(GlimraCliTest, DoctorInAFreshHomeSaysOkAndCreatesNothing) {
  const std::vector<std::string> before = FilesUnder(home.path());
  const std::string library = std::filesystem::canonical(ClassLibrary()).string();  // as registered
  Outcome r = Glimra({"doctor"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ok   class registry:    MarlQuistZelmorAPI.GlimraTest → " + library +
                       ", from " + (home / "classes.ini")),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ok   class library:     " + library + " loads\n"), std::string::npos) << r.out;
  // Creating the object would lay out the profile: it is left alone.
  EXPECT_NE(r.out.find("ok   object:            not created: " + Profile("zelmor") + " is not there yet"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ok   settings:          " + Profile("zelmor/config.ini")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ok   service:           https://"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("fail "), std::string::npos) << r.out;

  r = Glimra({"doctor", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto json = nlohmann::json::parse(r.out);
  std::map<std::string, std::string> status;
  for (const auto& check : json.at("checks")) status[check.at("check")] = check.at("status");
  EXPECT_EQ(status["class library"], "ok");
  EXPECT_EQ(status["results database"], "warn");  // none yet: init-db makes it
  EXPECT_EQ(FilesUnder(home.path()), before);

  // Once an object has laid the profile out, doctor creates one too.
  ASSERT_EQ(Glimra({"call", "sDevMode"}).exit_code, 0);
  r = Glimra({"doctor"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("ok   object:            created and released\n"), std::string::npos) << r.out;
}

TEST_F(GlimraCliTest, DoctorFailsOnAUserRegistrationOfAMissingLibrary) {
  env_["GLIMRA_CLASS_REGISTRY"] = "";  // empty counts as unset: the user's file is read
  env_["XDG_CONFIG_HOME"] = home / "config";
  std::filesystem::create_directories(home.path() / "config/glimra");
  WriteFile(home / "config/glimra/classes.ini",
            "[classes]\nMarlQuistZelmorAPI.GlimraTest=" + (home / "gone/libMQZelmorAPI.so") + "\n");
  Outcome r = Glimra({"doctor"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("fail class registry:    MarlQuistZelmorAPI.GlimraTest → " +
                       (home / "gone/libMQZelmorAPI.so") + ", from " +
                       (home / "config/glimra/classes.ini") +
                       " (the user registry): that library does not exist\n"
                       "     to fix: run `glimra register --unregister`"),
            std::string::npos)
      << r.out;
}

TEST_F(GlimraCliTest, DoctorWarnsWhenOneGlimraOnPathShadowsAnother) {
  namespace fs = std::filesystem;
  for (const char* dir : {"first", "link", "copy"}) fs::create_directory(home.path() / dir);
  fs::create_symlink(BinDir() + "/glimra", home.path() / "first/glimra");
  fs::create_symlink(BinDir() + "/glimra", home.path() / "link/glimra");  // the same program
  fs::copy_file(BinDir() + "/glimra", home.path() / "copy/glimra");       // another installation
  const std::string program = fs::canonical(BinDir() + "/glimra").string();
  struct Case {
    std::string path;
    std::string line;
  };
  const Case cases[] = {
      {home / "first" + ":" + (home / "link"),
       "ok   glimra on PATH:    " + (home / "first/glimra") + " (→ " + program + ")\n"},
      {home / "first" + ":" + (home / "link") + ":" + (home / "copy"),
       "warn glimra on PATH:    `glimra` runs " + (home / "first/glimra") + " (→ " + program +
           "), which shadows " + (home / "copy/glimra") + "\n     to fix: rm " +
           (home / "first/glimra") + " to run " + (home / "copy/glimra")},
  };
  for (const Case& c : cases) {
    env_["PATH"] = c.path;
    Outcome r = Glimra({"doctor"});
    EXPECT_EQ(r.exit_code, 0) << r.out;  // a warning fails nothing
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.path << "\n" << r.out;
  }
}

TEST_F(GlimraCliTest, KillProcessSparesTheCallerAndItsAncestors) {
  const std::string id = std::to_string(getpid());
  const std::string shell_name = "glimra-ancestor-" + id, host_name = "glimra-caller-" + id;
  TempDir tree, others;
  const std::string host = CopyOfBuiltProgram(BinDir() + "/glimra", tree.path(), host_name);
  const std::string shell = tree / shell_name;
  std::filesystem::copy_file("/bin/sh", shell);
  MakeSleeperProgram(others / shell_name);
  MakeSleeperProgram(others / host_name);
  const pid_t other_shell = StartChild(others / shell_name, {"30"});
  const pid_t other_host = StartChild(others / host_name, {"30"});

  // Each command is followed by another, so that no shell hands its process
  // over to the command (exec) and leaves the chain.
  const std::string inner = "'" + host + "' call KillProcess " + shell_name + " > '" + (home / "kill1") +
                            "'; echo $? > '" + (home / "rc1") + "'; '" + host + "' call KillProcess " +
                            host_name + " > '" + (home / "kill2") + "'; echo $? > '" + (home / "rc2") + "'";
  const std::string outer = "'" + shell + "' -c \"" + inner + "\"; echo inner $? > '" + (home / "rc") + "'";
  ChildProcess chain({shell, "-c", outer}, env_, home / "out", home / "err");
  EXPECT_EQ(chain.Wait(), 0) << ReadFile(home / "err");
  EXPECT_EQ(ReadFile(home / "rc"), "inner 0\n");
  EXPECT_EQ(ReadFile(home / "rc1"), "0\n") << ReadFile(home / "kill1");
  EXPECT_EQ(ReadFile(home / "rc2"), "0\n") << ReadFile(home / "kill2");
  EXPECT_EQ(WaitForSignal(other_shell), SIGKILL);
  EXPECT_EQ(WaitForSignal(other_host), SIGKILL);
}

// A real recording: the built recorder started and stopped through the host
// under a private X server, the file checked by ffprobe. The recorder runs
// from a copy with a name of this test process's own, so that recorder starts
// and kills of other test runs on the machine cannot reach it; the copy sits
// in a tree laid out as the build's, so it finds the libraries as the
// original does, with no help from the environment.
class RecorderCliTest : public GlimraCliTest {
 protected:
  using Seconds = std::chrono::duration<double>;

  Outcome CallWithRecorder(const std::vector<std::string>& call) {
    std::vector<std::string> args{"call", "--set", "slocalkrvscreen=" + recorder, "--set",
                                  "slocalvideoexe=" + recorder};
    args.insert(args.end(), call.begin(), call.end());
    return Glimra(args);
  }
  double Duration(const std::string& file) {
    std::string out = home / "probe.txt";
    std::string cmd = "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file +
                      "' > '" + out + "'";
    if (std::system(cmd.c_str()) != 0) return -1;
    return std::stod(ReadFile(out));
  }
  std::string Video(const std::string& name) const { return Profile("zelmor/validations/" + name); }

  const std::string recorder_name = "krvscreen.exe-" + std::to_string(getpid());
  const std::string recorder =
      CopyOfBuiltProgram(RecorderDir() + "/krvscreen.exe", home / "tree", recorder_name);
  Xvfb xvfb{320, 240};
};

TEST_F(RecorderCliTest, StartAndStopRecordThePlayableTimeBetween) {
  auto start = std::chrono::steady_clock::now();
  Outcome r = CallWithRecorder({"StartKRVVideoCapture", "57"});
  ASSERT_EQ(r.out, "1\n") << r.err;
  std::this_thread::sleep_for(std::chrono::seconds(4));
  r = CallWithRecorder({"StopKRVVideoCapture"});
  EXPECT_EQ(r.out, "0\n") << r.err;
  double wanted = Seconds(std::chrono::steady_clock::now() - start).count();

  const std::string video = Video("57.wmv");
  EXPECT_TRUE(NoneLeftWithin(recorder_name, "", 15000));
  EXPECT_TRUE(NoneLeftWithin("ffmpeg", video, 5000));
  EXPECT_NEAR(Duration(video), wanted, 2.0);
}

TEST_F(RecorderCliTest, KilledRecorderLeavesAPlayableFileAndNoFfmpeg) {
  auto start = std::chrono::steady_clock::now();
  Outcome r = CallWithRecorder({"StartKRVVideoCapture", "58"});
  ASSERT_EQ(r.out, "1\n") << r.err;
  const std::string video = Video("58.wmv");
  for (int i = 0; i < 100 && PidsOf("ffmpeg", video).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(PidsOf("ffmpeg", video).empty());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  r = Glimra({"call", "KillProcess", text::AsciiUpper(recorder_name)});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  double wanted = Seconds(std::chrono::steady_clock::now() - start).count();

  EXPECT_TRUE(NoneLeftWithin(recorder_name, "", 5000));
  EXPECT_TRUE(NoneLeftWithin("ffmpeg", video, 10000));
  EXPECT_NEAR(Duration(video), wanted, 2.0);
}

// The video recorder (a copy of its own) run by hand on a configuration written here: its exit
// status and what it said on stderr.
class RecorderProgramTest : public RecorderCliTest {
 protected:
  void Configure(const std::string& limit) {
    std::filesystem::create_directories(Profile("zelmor"));
    WriteFile(Profile("zelmor/config.ini"), "[setting-wexa]\nTCRECVCPath=" + Video("1.wmv") +
                                                "\nTCMaxRecordTime=" + limit + "\nikill=0\n");
  }
  std::pair<int, std::string> Run(const std::string& env, const std::string& which = "") {
    std::string err = home / "rec.err";
    std::string cmd = "timeout 60 env -u LD_LIBRARY_PATH " + env + " USERPROFILE='" + Profile("") +
                      "' '" + (which.empty() ? program : which) + "' 2> '" + err + "'";
    int status = std::system(cmd.c_str());
    return {WEXITSTATUS(status), ReadFile(err)};
  }

  const std::string program_name = "krvwexavc.exe-" + std::to_string(getpid());
  const std::string program =
      CopyOfBuiltProgram(RecorderDir() + "/krvwexavc.exe", home / "tree", program_name);
};

TEST_F(RecorderProgramTest, WithoutDisplayOrFfmpegItEndsAtOnceAndSaysWhy) {
  Configure("0");
  // The build's own recorders start where they were built (here only for a
  // moment: their names are those every recorder start ends).
  for (const char* built : {"krvscreen.exe", "krvwexavc.exe"}) {
    auto [code, err] = Run("-u DISPLAY", RecorderDir() + "/" + built);
    EXPECT_EQ(code, 3) << err;  // not 127: the loader found the libraries
    EXPECT_EQ(err, std::string(built) + ": no display (DISPLAY is not set); nothing recorded\n");
  }
  auto [code, err] = Run("-u DISPLAY");
  EXPECT_NE(code, 0);
  EXPECT_EQ(err, program_name + ": no display (DISPLAY is not set); nothing recorded\n");
  std::tie(code, err) = Run("PATH=/nonexistent");
  EXPECT_NE(code, 0);
  EXPECT_EQ(err, program_name + ": ffmpeg was not found on PATH; nothing recorded\n");
  EXPECT_FALSE(std::filesystem::exists(Video("1.wmv")));
}

TEST_F(RecorderProgramTest, TheLimitEndsTheRecordingByItself) {
  Configure("2");
  auto [code, err] = Run("");  // nothing else stops it
  EXPECT_EQ(code, 0) << err;
  EXPECT_NEAR(Duration(Video("1.wmv")), 2.0, 0.5);
}

}  // namespace
}  // namespace glimra::testing
