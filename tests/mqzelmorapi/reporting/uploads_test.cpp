// Transaction upload, comment and test-log entry against a real receiver:
// the pairs in their order, the answers and what they leave in the INI files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/text.h"
#include "reporting/service_client.h"
#include "reporting/service_request.h"
#include "platform/posix/curl_http_client.h"
#include "tests/mqzelmorapi/monitoring/service_fixture.h"
#include "tests/support/helpers.h"
#include "tests/support/http_server.h"
#include "tests/support/sockets.h"

namespace glimra::testing {
namespace {

constexpr const char* kSave = "/wexa/urlsave/save.php";
constexpr const char* kComment = "/wexa/urlsave/saveComment.php";

class UploadsTest : public ServiceTest {
 protected:
  // A transaction started and stopped by objects of their own; the stop's upload answered with `answer`.
  void Transaction(const std::string& answer, const std::string& name = "login") {
    receiver.SetAnswer(answer);
    std::string n = name;
    ASSERT_EQ(NewObject()->monitoring().Start_Synthetic(n), "OK");
    platform.clock->tick += 250;
    auto o = NewObject();
    std::int16_t screenshot = 0;
    ASSERT_EQ(o->monitoring().Stop_Synthetic(n, screenshot), "OK");
    last_outcome_ = o->state().sRunAgainError;
    receiver.SetAnswer("TRUE");
  }

  std::string SavePerfLog(std::string comment, std::string result, std::int16_t screenshot = 0) {
    return NewObject()->monitoring().SavePerfLog(comment, result, screenshot);
  }

  struct LogCall {
    std::string result = "pass";
    std::string append;
    std::string token;
    std::string directory;
    std::string comment = "ok";
  };
  std::string SendLog(LogCall c, zelmor::GlimraTest* o = nullptr) {
    std::unique_ptr<zelmor::GlimraTest> own;
    if (o == nullptr) {
      own = NewObject();
      o = own.get();
    }
    std::string package = "pkg", test_case = "case 1", release = "r1", environment = "staging";
    std::string requirement, build = "b7", agent;
    std::string answer =
        o->reporting().UpdateSendLog(package, test_case, release, environment, c.result, c.comment,
                                     requirement, build, c.append, c.token, c.directory, agent);
    last_result_ = c.result;
    return answer;
  }

  std::string last_outcome_, last_result_;
};

TEST_F(UploadsTest, TheAnswerDecidesWhetherTheIdentifierIsKept) {
  struct Case {
    const char* answer;
    bool accepted;
  };
  const Case cases[] = {{"TRUE", true},  {"true", true},     {"TRUE - saved 1", true},
                        {"TRU", false},  {"", false},        {"ERR#001", false},
                        {"FALSE", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Transaction(c.answer);
    EXPECT_EQ(last_outcome_, c.accepted ? "PASS" : "ERROR");
    EXPECT_EQ(Config("login-MONITOR01", "SERIAL_ID"), c.accepted ? "1765000000" : "");
    EXPECT_EQ(Config("login-MONITOR01", "COUNTERNAME"), c.accepted ? "login" : "");
    EXPECT_EQ(Config("login-MONITOR01", "sRunAgainError"), last_outcome_);
    if (!c.accepted) {
      EXPECT_EQ(Wexa("login-MONITOR01", "RESULT"), "ERROR");
      EXPECT_EQ(Wexa("login-MONITOR01", "EXPORTED"), "3");
      const std::string kept = Wexa("login-MONITOR01", "LOGDESC");
      EXPECT_EQ(kept.rfind(receiver.BaseUrl() + "/wexa/urlsave/save.php?&PID=1765000000&", 0), 0u)
          << kept;
      EXPECT_TRUE(zelmor::EndsWith(kept, "&TOKEN=***")) << kept;
    }
    EXPECT_TRUE(Ini().DeleteSection(Zelmor("wexa.ini"), "login-MONITOR01"));
  }
}

TEST_F(UploadsTest, AfterARefusedUploadTheCommentSendsNothing) {
  Transaction("ERR#001");
  receiver.ClearRequests();
  EXPECT_EQ(SavePerfLog("late", "pass"), "OK");
  EXPECT_TRUE(receiver.Requests().empty());
  // Asking for the picture of a transaction without identifier is an error.
  EXPECT_EQ(SavePerfLog("late", "pass", 1), "#ERR001");
  EXPECT_EQ(Config("login-MONITOR01", "Run-Time-Error"), "13- Type mismatch");
}

TEST_F(UploadsTest, ACommentReachesTheServiceExactlyAsGiven) {
  Transaction("TRUE", "Login");
  const std::string comment = "a&b=c+d #5 100% sure, Grüße ÅÄÖ";
  const struct {
    const char* given;
    const char* code;
  } verdicts[] = {{"fail", "1"}, {"N/A", "0"}, {"Passed", "2"}, {" pass ", "2"}, {"0", "0"}};
  for (const auto& v : verdicts) {
    SCOPED_TRACE(v.given);
    receiver.ClearRequests();
    EXPECT_EQ(SavePerfLog(comment, v.given), "OK");
    auto got = Got(kComment);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].pairs, (receiver::Pairs{{"PID", "1765000000"},
                                             {"AGENT", "MONITOR01"},
                                             {"COMMENT", comment},
                                             {"COUNTERNAME", "Login"},
                                             {"RESULT", v.code},
                                             {"TOKEN", "zmon-S3CRET"}}));
  }
  EXPECT_TRUE(zelmor::EndsWith(Config("Login-MONITOR01", "sURL-SavePerfLog"), "&TOKEN=***"));
}

TEST_F(UploadsTest, ConnectionTypeOneSendsPostAnythingElseGet) {
  for (std::string type : {"1", "0", "", "2", "word"}) {
    SCOPED_TRACE(type);
    receiver.ClearRequests();
    auto o = NewObject();
    o->state().sZelmorConnectionType = type;
    SendLog({}, o.get());
    auto got = receiver.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, type == "1" ? "POST" : "GET");
    EXPECT_EQ(got[0].body_size, 0u);
    EXPECT_EQ(got[0].user_agent, type == "1" ? "" : "krv inet");
  }
}

TEST_F(UploadsTest, TestLogPairsAndMappings) {
  EXPECT_EQ(SendLog({" pass ", "", "", "", "a & b"}), "TRUE");
  EXPECT_EQ(last_result_, "2");
  auto got = Got("/wexa/add_testlog.php");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].pairs, (receiver::Pairs{{"PACKAGE", "pkg"},
                                           {"CASE", "case 1"},
                                           {"RELEASE", "r1"},
                                           {"ENVIRONMENT", "staging"},
                                           {"RESULT", "2"},
                                           {"COMMENT", "a & b"},
                                           {"AGENT", "MONITOR01"},
                                           {"APPEND", "0"},
                                           {"REQUIREMENT", ""},
                                           {"BUILD", "b7"},
                                           {"TOKEN", "zr-S3CRET"}}));

  const struct {
    const char* result;
    const char* append;
    const char* code;
    const char* append_code;
  } cases[] = {{"Blocked", "false", "2", "0"}, {"FAIL", " False ", "1", "0"},
               {"n/a", "0", "0", "1"},         {"1", "no", "1", "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    receiver.ClearRequests();
    SendLog({c.result, c.append, "own-token", "qa/v2"});
    EXPECT_EQ(last_result_, c.code);
    auto r = Got("/qa/v2/add_testlog.php");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(Value(r[0], "RESULT"), c.code);
    EXPECT_EQ(Value(r[0], "APPEND"), c.append_code);
    EXPECT_EQ(Value(r[0], "TOKEN"), "own-token");
  }
}

TEST_F(UploadsTest, TestLogResultFollowsTheAnswer) {
  const struct {
    const char* answer;
    const char* result;
  } cases[] = {{"TRUE", "TRUE"}, {"true, id 5", "true, id 5"}, {"FALSE", "OK"},
               {"ERR#001", "OK"}, {"", "ERR#001"},            {"TRU", "ERR#001"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    receiver.SetAnswer(c.answer, 200);
    auto o = NewObject();
    o->state().sComputerName = "pc-9";
    EXPECT_EQ(SendLog({}, o.get()), c.result);
    EXPECT_EQ(Config("WEXA-PC-9", "sQAURL-Result"), c.result);
    EXPECT_TRUE(zelmor::EndsWith(Config("WEXA-PC-9", "sQAURL"), "&TOKEN=***"));
  }
  receiver.SetAnswer("Internal error page", 500);
  EXPECT_EQ(SendLog({}), "OK");  // the status is not looked at
}

TEST_F(UploadsTest, AnUnreachableServiceIsAFailureNotAHang) {
  Setting("sZelmorServiceURL", "http://127.0.0.1:" + std::to_string(ClosedPort()));
  auto post = NewObject();
  // POST's marker "ERR#001" has four characters, but no answer is no "OK".
  EXPECT_EQ(SendLog({}, post.get()), "ERR#001");
  auto get = NewObject();
  get->state().sZelmorConnectionType = "0";
  EXPECT_EQ(SendLog({}, get.get()), "ERR#001");
  Transaction("TRUE");
  EXPECT_EQ(last_outcome_, "ERROR");

  // One that takes the connection and never answers ends at the stall time-out.
  SilentListener silent;
  Setting("sZelmorServiceURL", "http://127.0.0.1:" + std::to_string(silent.port()));
  platform::HttpTimeouts quick;
  quick.stall = std::chrono::seconds(1);
  TestPlatform impatient = platform;
  auto p = impatient.Make();
  p.http = platform::NewCurlHttpClient(quick);
  for (std::string type : {"1", "0"}) {
    zelmor::GlimraTest o(p);
    o.state().sZelmorConnectionType = type;
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(SendLog({}, &o), "ERR#001");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  }
}

TEST_F(UploadsTest, LongAnswersAndLongTextsLeaveShortTraces) {
  const std::string mark(zelmor::AgentConfig::kCutMark);
  constexpr std::size_t kMax = zelmor::AgentConfig::kMaxTraceLength;
  // Accepted and longer than a trace keeps: the caller gets it whole, the trace its head.
  const std::string accepted = "TRUE" + std::string(10000, 'x');
  receiver.SetAnswer(accepted);
  auto o = NewObject();
  o->state().sComputerName = "pc-9";
  LogCall long_comment;
  long_comment.comment = std::string(6000, 'c');  // within what the receiver takes in a URL
  EXPECT_TRUE(SendLog(long_comment, o.get()) == accepted);
  auto cut = [&](const std::string& traced, const std::string& head) {
    return traced.size() == kMax && traced.rfind(head, 0) == 0 && zelmor::EndsWith(traced, mark);
  };
  EXPECT_TRUE(cut(Config("WEXA-PC-9", "sQAURL-Result"), "TRUExxxx"));
  EXPECT_TRUE(cut(Config("WEXA-PC-9", "sQAURL"), receiver.BaseUrl()));

  // The comment upload's trace of its URL as well.
  Transaction("TRUE");
  EXPECT_EQ(SavePerfLog(std::string(6000, 'c'), "pass"), "OK");
  EXPECT_TRUE(cut(Config("login-MONITOR01", "sURL-SavePerfLog"), receiver.BaseUrl()));

  // An answer over 1 MiB is none, over either transport; the agent's own
  // configuration stays small and later objects start.
  receiver.SetAnswer("TRUE" + std::string(std::size_t{2} << 20, 'x'));
  for (std::string type : {"1", "0"}) {
    SCOPED_TRACE(type);
    o->state().sZelmorConnectionType = type;
    EXPECT_EQ(SendLog({}, o.get()), "ERR#001");
    EXPECT_EQ(Config("WEXA-PC-9", "sQAURL-Result"), "ERR#001");
  }
  EXPECT_LT(std::filesystem::file_size(ConfigFile()), 64u * 1024);
  EXPECT_NO_THROW(NewObject());
}

TEST_F(UploadsTest, ARequestEndsAtItsDeadlineWhateverTheServiceTrickles) {
  // "TRUE" at once, then a byte every 50 ms for 5 s: it never stalls.
  HttpServer slow;
  for (const char* method : {"GET", "POST"}) {
    auto handler = HttpServer::Trickle("TRUE", std::string(100, '.'), std::chrono::milliseconds(50));
    if (std::string(method) == "GET") slow.server().Get(".*", handler);
    else slow.server().Post(".*", handler);
  }
  slow.Start();
  Setting("sZelmorServiceURL", slow.Url(""));
  Setting("sHttpTimeout", "1");
  for (std::string type : {"1", "0"}) {
    SCOPED_TRACE(type);
    auto o = NewObject();
    o->state().sZelmorConnectionType = type;
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(SendLog({}, o.get()), "ERR#001");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(4));
  }
  Transaction("TRUE");
  EXPECT_EQ(last_outcome_, "ERROR");
}

TEST_F(UploadsTest, ARequestGoesOnlyToACheckedHost) {
  CountingListener elsewhere;
  const std::string port = std::to_string(elsewhere.port());
  const std::string trace_section = "setting-wexa-MONITOR01";
  struct Case {
    const char* setting;
    std::string value;
  };
  const Case cases[] = {
      // The instance is the first label of the host name, nothing more.
      {"sZelmorInstance", "x.example@127.0.0.1:" + port + "/"},
      {"sZelmorInstance", "127.0.0.1:" + port + "/"},
      {"sZelmorInstance", "localhost:" + port + "/x?"},
      // The service address is a URL of a host.
      {"sZelmorServiceURL", "http://agent:pa55word@127.0.0.1:" + port},
      {"sZelmorServiceURL", "http://127.0.0.1:" + port + "?x="},
      {"sZelmorServiceURL", "http://127.0.0.1:" + port + "\\@example.org"},
      {"sZelmorServiceURL", "http://127.0.0.1:" + port + "/a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Setting("sZelmorServiceURL", std::string(c.setting) == "sZelmorServiceURL" ? c.value : "");
    Setting("sZelmorInstance", std::string(c.setting) == "sZelmorInstance" ? c.value : "acme");
    EXPECT_TRUE(Ini().DeleteKey(ConfigFile(), trace_section, "sRequestRefused"));
    for (std::string type : {"1", "0"}) {
      auto o = NewObject();
      o->state().sZelmorConnectionType = type;
      EXPECT_EQ(SendLog({}, o.get()), "ERR#001");
    }
    Transaction("TRUE");
    EXPECT_EQ(last_outcome_, "ERROR");
    const std::string why = Config(trace_section, "sRequestRefused");
    EXPECT_NE(why.find(c.setting), std::string::npos) << why;
    EXPECT_EQ(why.find("pa55word"), std::string::npos) << why;
  }
  EXPECT_EQ(elsewhere.connections(), 0);
  EXPECT_TRUE(receiver.Requests().empty());
}

TEST_F(UploadsTest, TheTokenPassesOnlyTheProxyTheSettingNames) {
  CountingListener proxy;
  const std::string proxy_url = "http://" + proxy.Address();
  ScopedEnv http("http_proxy", proxy_url), https("https_proxy", proxy_url),
      all("all_proxy", proxy_url), no("no_proxy", std::nullopt), no_upper("NO_PROXY", std::nullopt);
  // The environment's proxy is not followed: requests go direct.
  for (std::string type : {"1", "0"}) {
    auto o = NewObject();
    o->state().sZelmorConnectionType = type;
    EXPECT_EQ(SendLog({}, o.get()), "TRUE");
  }
  EXPECT_EQ(Got("/wexa/add_testlog.php").size(), 2u);
  EXPECT_EQ(proxy.connections(), 0);

  // A proxy the setting names, and a service in plain http: nothing is sent.
  Setting("sZelmorProxy", proxy.Address());
  receiver.ClearRequests();
  for (std::string type : {"1", "0"}) {
    auto o = NewObject();
    o->state().sZelmorConnectionType = type;
    EXPECT_EQ(SendLog({}, o.get()), "ERR#001");
  }
  EXPECT_TRUE(receiver.Requests().empty());
  EXPECT_EQ(proxy.connections(), 0);
  EXPECT_NE(Config("setting-wexa-MONITOR01", "sRequestRefused").find("sZelmorProxy"),
            std::string::npos);

  // Over https the request takes that proxy (a tunnel: the token goes encrypted).
  Setting("sZelmorServiceURL", "https://127.0.0.1:" + std::to_string(ClosedPort()));
  for (std::string type : {"1", "0"}) {
    auto o = NewObject();
    o->state().sZelmorConnectionType = type;
    EXPECT_EQ(SendLog({}, o.get()), "ERR#001");  // this proxy closes every connection
  }
  EXPECT_EQ(proxy.connections(), 2);
}

TEST_F(UploadsTest, NoIniFileHoldsTheTokenAfterTheUploads) {
  // Tokens given to the object only, so that no setting holds them either.
  Setting("sZMONToken", "");
  Setting("sZRToken", "");
  const std::string token = "T0KEN-never-in-files";
  auto run = [&](const std::string& answer) {
    receiver.SetAnswer(answer);
    std::string name = "login";
    auto a = NewObject();
    EXPECT_EQ(a->monitoring().Start_Synthetic(name), "OK");
    platform.clock->tick += 20;
    auto b = NewObject();
    b->state().sZMONToken = token;
    std::int16_t no = 0;
    EXPECT_EQ(b->monitoring().Stop_Synthetic(name, no), "OK");
    std::string comment = "c", result = "pass";
    EXPECT_EQ(b->monitoring().SavePerfLog(comment, result, no), "OK");
    LogCall log;
    log.token = token;
    SendLog(log, b.get());
  };
  run("TRUE");
  run("refused");
  ASSERT_GE(receiver.Requests().size(), 4u);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(profile.path())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(ReadFile(entry.path().string()).find(token), std::string::npos) << entry.path();
  }
}

TEST(ServiceRequestTest, EncodesEveryValueAndHidesTheToken) {
  zelmor::ServiceRequest r("https://x.example", "/wexa/urlsave/save.php?");
  r.Add("A", "a b&c=d+e#f/g%h~-._").Add("E", "").Add("U", "é").AddToken("TOKEN", "s&t", "sZMONToken");
  EXPECT_EQ(r.Url(),
            "https://x.example/wexa/urlsave/save.php?&A=a%20b%26c%3Dd%2Be%23f%2Fg%25h~-._&E=&U=%C3%A9"
            "&TOKEN=s%26t");
  EXPECT_EQ(r.Traced(),
            "https://x.example/wexa/urlsave/save.php?&A=a%20b%26c%3Dd%2Be%23f%2Fg%25h~-._&E=&U=%C3%A9"
            "&TOKEN=***");
}

TEST(ServiceRequestTest, HostLabelsAndBaseAddresses) {
  for (const char* yes : {"acme", "a", "ACME-eu-1", "0", "-x-"}) {
    EXPECT_TRUE(zelmor::IsHostLabel(yes)) << yes;
  }
  const std::string longest(63, 'a');
  EXPECT_TRUE(zelmor::IsHostLabel(longest));
  for (std::string no : {std::string(), longest + "a", std::string("a.b"), std::string("a@b"),
                         std::string("a:1"), std::string("a/"), std::string("a b"),
                         std::string("a_b"), std::string("\xC3\xA9")}) {
    EXPECT_FALSE(zelmor::IsHostLabel(no)) << no;
  }

  for (const char* sound : {"http://127.0.0.1:41234", "https://zelmor.example.org",
                            "HTTPS://Zelmor.Example:443/api/v2", "http://[::1]:8080",
                            "http://[::1]", "http://host/p@th:x"}) {
    EXPECT_EQ(zelmor::BaseAddressProblem(sound), "") << sound;
  }
  const std::pair<const char*, const char*> unsound[] = {
      {"ftp://host", "no http:// or https://"},
      {"host:80", "no http:// or https://"},
      {"http://user:secret@host", "user information"},
      {"http://host@evil.example", "user information"},
      {"http://", "host"},
      {"http://host:", "port"},
      {"http://host:0", "port"},
      {"http://host:65536", "port"},
      {"http://host:8o", "port"},
      {"http://ho_st", "host"},
      {"http://host..example", "host"},
      {"http://[::1", "host"},
      {"http://host?x", "query"},
      {"http://host/#x", "query"},
      {"http://host/a b", "blank"},
      {"http://host\\@evil", "backslash"},
      {"http://host/\x01", "control"},
  };
  for (auto [address, why] : unsound) {
    const std::string problem = zelmor::BaseAddressProblem(address);
    EXPECT_NE(problem.find(why), std::string::npos) << address << ": " << problem;
    EXPECT_EQ(problem.find("secret"), std::string::npos);
  }
}

TEST(ServiceRequestTest, VerdictCodesAndAcceptedAnswers) {
  const std::pair<const char*, const char*> codes[] = {
      {"2", "2"},   {"PASS", "2"}, {" pass ", "2"}, {"1", "1"},     {"fail", "1"},
      {"0", "0"},   {"n/a", "0"},  {"", "2"},       {"Passed", "2"}, {"-1", "2"}};
  for (auto [given, code] : codes) EXPECT_EQ(zelmor::VerdictCode(given), code) << given;
  for (const char* yes : {"TRUE", "true", "TrUe!", "TRUE\n"}) EXPECT_TRUE(zelmor::IsAccepted(yes));
  for (const char* no : {"", "TRU", " TRUE", "ERR#001", "FALSE"}) EXPECT_FALSE(zelmor::IsAccepted(no));
}

TEST_F(UploadsTest, TheServiceDomainFormsTheAddressWithoutAnOverride) {
  Setting("sZelmorServiceURL", "");
  auto o = NewObject();
  o->state().sZelmorInstance = "acme";
  EXPECT_EQ(o->reporting().client().BaseAddress(), "https://acme" + std::string(zelmor::kServiceDomain));
  EXPECT_EQ(zelmor::kServiceDomain.front(), '.');
}

}  // namespace
}  // namespace glimra::testing
