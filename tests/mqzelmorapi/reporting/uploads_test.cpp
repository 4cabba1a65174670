// Transaction upload, comment and test-log entry against a real receiver:
// the pairs in their order, the answers and what they leave in the INI files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "mqzelmorapi/core/text.h"
#include "mqzelmorapi/reporting/service_client.h"
#include "mqzelmorapi/reporting/service_request.h"
#include "platform/posix/curl_http_client.h"
#include "tests/mqzelmorapi/monitoring/service_fixture.h"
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
    NewObject()->Start_Synthetic(n);
    platform.clock->tick += 250;
    auto o = NewObject();
    std::int16_t screenshot = 0;
    ASSERT_EQ(o->Stop_Synthetic(n, screenshot), "OK");
    last_outcome_ = o->state().sRunAgainError;
    receiver.SetAnswer("TRUE");
  }

  std::string SavePerfLog(std::string comment, std::string result, std::int16_t screenshot = 0) {
    return NewObject()->SavePerfLog(comment, result, screenshot);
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
    std::string answer = o->UpdateSendLog(package, test_case, release, environment, c.result,
                                          c.comment, requirement, build, c.append, c.token,
                                          c.directory, agent);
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
    Ini().DeleteSection(Zelmor("wexa.ini"), "login-MONITOR01");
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
  EXPECT_EQ(SendLog({}, post.get()), "OK");  // POST's "ERR#001" is four characters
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
    EXPECT_EQ(SendLog({}, &o), type == "1" ? "OK" : "ERR#001");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  }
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
    a->Start_Synthetic(name);
    platform.clock->tick += 20;
    auto b = NewObject();
    b->state().sZMONToken = token;
    std::int16_t no = 0;
    b->Stop_Synthetic(name, no);
    std::string comment = "c", result = "pass";
    b->SavePerfLog(comment, result, no);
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
  r.Add("A", "a b&c=d+e#f/g%h~-._").Add("E", "").Add("U", "é").AddToken("TOKEN", "s&t");
  EXPECT_EQ(r.Url(),
            "https://x.example/wexa/urlsave/save.php?&A=a%20b%26c%3Dd%2Be%23f%2Fg%25h~-._&E=&U=%C3%A9"
            "&TOKEN=s%26t");
  EXPECT_EQ(r.Traced(),
            "https://x.example/wexa/urlsave/save.php?&A=a%20b%26c%3Dd%2Be%23f%2Fg%25h~-._&E=&U=%C3%A9"
            "&TOKEN=***");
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
