// The harness window with the real library: a temp class registry naming the
// built libMQZelmorAPI.so, a profile folder of its own, and the reporting
// service played by the receiver on 127.0.0.1.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "automation/dispatch.h"
#include "tests/harness/harness_fixture.h"
#include "tools/receiver/receiver.h"

namespace glimra::harness {
namespace {

using receiver::Pairs;

std::string ValueOf(const Pairs& pairs, const std::string& key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return "<absent>";
}

class HarnessLibraryTest : public WindowFixture {
 protected:
  HarnessLibraryTest()
      : profile_env_("USERPROFILE", dir_.path().string()),
        computer_env_("COMPUTERNAME", "agent7"),
        user_env_("USERNAME", "operator"),
        receiver_(receiver::ReceiverOptions{}) {}

  void SetUp() override {
    Register("glimra/libMQZelmorAPI.so");
    receiver_.Start();
    // The first object writes the default settings; then the service is ours.
    auto object = automation::CreateObject(kProgId);
    std::vector<automation::Variant> args{"sZelmorServiceURL", receiver_.BaseUrl()};
    ASSERT_EQ(
        automation::Invoke(*object, "InitialiseAgent", automation::CallKind::MethodOrGet, args)
            .ToString(),
        "OK");
  }

  testing::ScopedEnv profile_env_;
  testing::ScopedEnv computer_env_;
  testing::ScopedEnv user_env_;
  receiver::Receiver receiver_;
};

TEST_F(HarnessLibraryTest, StartThenStopFindsTheTransactionAndUpdateCommentsOnIt) {
  Open();
  Type("txtcountername", "login page");
  Press("Command1");
  Press("Command2");
  Type("zmoncom", "slow today");
  Type("cmbresult1", "FAIL");
  Press("cmdres");
  EXPECT_EQ(messages_, (std::vector<std::string>{"START FOR: login page - OK",
                                                 "STOP FOR: login page - OK", "save = OK"}));

  // The stop, made by a second object, found the start's transaction and
  // reported it; the comment then went to that same transaction.
  std::vector<receiver::ReceivedRequest> requests = receiver_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/wexa/urlsave/save.php");
  EXPECT_EQ(requests[1].path, "/wexa/urlsave/saveComment.php");
  // The identifier is the start's Unix time stamp, carried by the files alone.
  const std::string id = ValueOf(requests[0].pairs, "PID");
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  EXPECT_NEAR(std::stod(id), static_cast<double>(now), 60.0) << id;
  EXPECT_EQ(ValueOf(requests[0].pairs, "COUNTERNAME"), "login page");
  EXPECT_EQ(ValueOf(requests[1].pairs, "PID"), id);
  EXPECT_EQ(ValueOf(requests[1].pairs, "COUNTERNAME"), "login page");
  EXPECT_EQ(ValueOf(requests[1].pairs, "COMMENT"), "slow today");
  EXPECT_EQ(ValueOf(requests[1].pairs, "RESULT"), "1");
}

TEST_F(HarnessLibraryTest, SendReportsTheNineBoxesInTheServiceOrder) {
  auto at = LocalTime(2025, 6, 2, 14, 30, 0);
  Open([&] { return at; });
  Press("sendlog");
  ClickAppend();
  Type("cmbresult", "N/A");
  Press("sendlog");
  EXPECT_EQ(messages_, std::vector<std::string>{});
  EXPECT_EQ(Text("TXTRESP"), "2025-06-02 14:30:00 - TRUE");

  std::vector<receiver::ReceivedRequest> requests = receiver_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  auto expected = [](const char* result, const char* append_code) {
    return Pairs{{"PACKAGE", "Automation Package"},
                 {"CASE", "case-02062025"},
                 {"RELEASE", "Release1"},
                 {"ENVIRONMENT", "UAT"},
                 {"RESULT", result},
                 {"COMMENT", "Comment:2025-06-02 14:30:00"},
                 {"AGENT", "AGENT7"},
                 {"APPEND", append_code},
                 {"REQUIREMENT", "requirement:02062025"},
                 {"BUILD", "Build:02062025"},
                 {"TOKEN", ""}};
  };
  EXPECT_EQ(requests[0].path, "/wexa/add_testlog.php");
  // The unchecked box reaches the service as not appending.
  EXPECT_EQ(requests[0].pairs, expected("2", "0"));
  EXPECT_EQ(requests[1].pairs, expected("0", "1"));
}

}  // namespace
}  // namespace glimra::harness
