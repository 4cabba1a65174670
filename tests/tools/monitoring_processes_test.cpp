// Transactions started and stopped by separate glimra processes, as agents'
// scripts do it: a hundred at once against one agent configuration file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tools/receiver/receiver.h"

namespace glimra::testing {
namespace {

using Clock = std::chrono::steady_clock;

class MonitoringProcessesTest : public ::testing::Test {
 protected:
  MonitoringProcessesTest() {
    std::filesystem::create_directory(home.path() / "profile");
    env_ = {{"USERPROFILE", home / "profile"},
            {"GLIMRA_CLASS_REGISTRY", home / "classes.ini"},
            {"COMPUTERNAME", "monitor01"},
            {"USERNAME", "agent"}};
    receiver.Start();
  }

  void SetUp() override {
    ASSERT_EQ(Glimra({"register", ClassLibrary()}, "register"), 0);
    ASSERT_EQ(Glimra({"call", "InitialiseAgent", "sZelmorServiceURL", receiver.BaseUrl()}, "init"), 0);
  }

  // Runs glimra with `args` to the end; its exit status.
  int Glimra(const std::vector<std::string>& args, const std::string& tag) {
    std::vector<std::string> argv{BinDir() + "/glimra"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv, env_, home / (tag + ".out"), home / (tag + ".err"));
    return child.Wait();
  }

  std::string Config(const std::string& section, const std::string& key) {
    return platform::Platform::Posix().ini->Read(home / "profile/zelmor/config.ini", section, key);
  }

  TempDir home;
  std::map<std::string, std::string> env_;
  receiver::Receiver receiver{receiver::ReceiverOptions{}};
};

TEST_F(MonitoringProcessesTest, AHundredTransactionsAtOnceEachMeasuredBetweenItsOwnStartAndStop) {
  constexpr int kCount = 100;
  struct Run {
    Clock::time_point start_begin, start_end, stop_begin, stop_end;
    int start_status = -1, stop_status = -1;
  };
  std::vector<Run> runs(kCount);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCount; ++i) {
    threads.emplace_back([&, i] {
      const std::string name = "TX" + std::to_string(i);
      Run& r = runs[i];
      r.start_begin = Clock::now();
      r.start_status = Glimra({"call", "Start_Synthetic", name}, name + "-start");
      r.start_end = Clock::now();
      // Different waits, so that a response given to the wrong transaction shows.
      std::this_thread::sleep_for(std::chrono::milliseconds(20 * (i % 10)));
      r.stop_begin = Clock::now();
      r.stop_status = Glimra({"call", "Stop_Synthetic", name}, name + "-stop");
      r.stop_end = Clock::now();
    });
  }
  for (auto& t : threads) t.join();

  std::map<std::string, std::string> reported;  // name -> response sent
  for (const auto& request : receiver.Requests()) {
    if (request.path != "/wexa/urlsave/save.php") continue;
    std::string name, response;
    for (const auto& [k, v] : request.pairs) {
      if (k == "COUNTERNAME") name = v;
      if (k == "RESPONSE") response = v;
    }
    EXPECT_TRUE(reported.emplace(name, response).second) << name << " reported twice";
  }
  EXPECT_EQ(reported.size(), static_cast<std::size_t>(kCount));

  auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  for (int i = 0; i < kCount; ++i) {
    const std::string name = "TX" + std::to_string(i);
    SCOPED_TRACE(name);
    const Run& r = runs[i];
    EXPECT_EQ(r.start_status, 0);
    EXPECT_EQ(r.stop_status, 0);
    const std::string stored = Config(name + "-MONITOR01", "RESPONSE");
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(reported[name], stored);
    const double response_ms = std::stod(stored) * 1000.0;
    // Read after its start's tick and before its stop's: within those bounds, to the tick's millisecond.
    EXPECT_GE(response_ms + 1.0, ms(r.stop_begin - r.start_end));
    EXPECT_LE(response_ms, ms(r.stop_end - r.start_begin) + 1.0);
  }
}

TEST_F(MonitoringProcessesTest, TheNameMatchesWithoutRegardToCaseButNotToSpaces) {
  ASSERT_EQ(Glimra({"call", "Start_Synthetic", " login "}, "start"), 0);
  ASSERT_EQ(Glimra({"call", "Stop_Synthetic", " login"}, "stop1"), 0);
  EXPECT_EQ(ReadFile(home / "stop1.out"), "Type mismatch\n");
  ASSERT_EQ(Glimra({"call", "Stop_Synthetic", "Login"}, "stop2"), 0);
  EXPECT_EQ(ReadFile(home / "stop2.out"), "OK\n");
  EXPECT_FALSE(Config("LOGIN-MONITOR01", "RESPONSE").empty());
  ASSERT_EQ(receiver.Requests().size(), 1u);
}

}  // namespace
}  // namespace glimra::testing
