// A fleet as it is run: two zelmor-service instances on one PostgreSQL
// database behind nginx (round robin on loopback), twenty agent processes
// reporting through it, and one instance killed with SIGKILL a third of the way and
// started again; nginx does not pass a failed request on, so the agents see
// the kill. Once each agent's journal has been sent by `glimra resend`, every
// transaction and every comment is kept exactly once, and every picture is
// the agent's file, byte for byte.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/database.h"
#include "service/protocol.h"
#include "tests/service/real_png.h"
#include "tests/support/child_process.h"
#include "tests/support/helpers.h"
#include "tests/support/pg_server.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"

namespace glimra::testing {
namespace {

constexpr int kAgents = 20;
constexpr int kRounds = 12;  // transactions per agent; every fourth with a picture

// Waits until `done` holds, polling; false when it did not within the bound
// (a bound on the wait for a loaded machine, not a measure of speed).
bool WaitFor(const std::function<bool()>& done, int seconds = 90) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

std::string Program(const std::string& name) {
  return (std::filesystem::canonical("/proc/self/exe").parent_path() / name).string();
}

class FleetTest : public ::testing::Test {
 protected:
  // One zelmor-service serving on `port` (0: a free one); its port.
  int StartInstance(int which, int port) {
    const std::string tag = "service" + std::to_string(which) + "." + std::to_string(starts_++);
    instances_[which] = std::make_unique<ChildProcess>(
        std::vector<std::string>{BinDir() + "/zelmor-service", "--db", pg_.Uri(), "--listen",
                                 "127.0.0.1:" + std::to_string(port)},
        std::map<std::string, std::string>{}, dir_ / (tag + ".out"), dir_ / (tag + ".err"));
    const std::string out = dir_ / (tag + ".out");
    EXPECT_TRUE(WaitFor([&] { return ReadFile(out).find('\n') != std::string::npos; })) << ReadFile(dir_ / (tag + ".err"));
    const std::string first = ReadFile(out).substr(0, ReadFile(out).find('\n'));
    EXPECT_EQ(first.rfind("listening on http://127.0.0.1:", 0), 0u) << first;
    return std::stoi(first.substr(first.rfind(':') + 1));
  }

  // A command of zelmor-service run to its end; its output.
  std::string Service(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BinDir() + "/zelmor-service", "--db", pg_.Uri()};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string tag = "command" + std::to_string(commands_++);
    ChildProcess child(argv, {}, dir_ / (tag + ".out"), dir_ / (tag + ".err"));
    EXPECT_EQ(child.Wait(), 0) << ReadFile(dir_ / (tag + ".err"));
    std::string out = ReadFile(dir_ / (tag + ".out"));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // nginx in the foreground, one process, round robin over the two instances;
  // its port. Everything it writes stays in the scratch folder.
  int StartNginx(int first, int second) {
    const std::filesystem::path root = dir_ / "nginx";
    std::filesystem::create_directories(root / "logs");
    for (int attempt = 0; attempt < 5; ++attempt) {
      const int port = ClosedPort();
      WriteFile(root / "nginx.conf",
                "master_process off;\n"
                "error_log logs/error.log warn;\n"
                "pid logs/nginx.pid;\n"
                "events { worker_connections 1024; }\n"
                "http {\n"
                "  access_log off;\n"
                "  client_body_temp_path logs/body;\n"
                "  proxy_temp_path logs/proxy;\n"
                "  fastcgi_temp_path logs/fastcgi;\n"
                "  uwsgi_temp_path logs/uwsgi;\n"
                "  scgi_temp_path logs/scgi;\n"
                "  upstream fleet {\n"
                "    server 127.0.0.1:" + std::to_string(first) + " max_fails=0;\n"
                "    server 127.0.0.1:" + std::to_string(second) + " max_fails=0;\n"
                "    keepalive 16;\n"
                "  }\n"
                "  server {\n"
                "    listen 127.0.0.1:" + std::to_string(port) + ";\n"
                "    location / {\n"
                "      proxy_pass http://fleet;\n"
                "      proxy_http_version 1.1;\n"
                "      proxy_set_header Connection \"\";\n"
                // No request goes on to the other instance (as the fleet's
                // own configuration would have it): what the killed one took
                // fails, so the agents' journals hold refusals to send again.
                "      proxy_next_upstream off;\n"
                "    }\n"
                "  }\n"
                "}\n");
      nginx_ = std::make_unique<ChildProcess>(
          std::vector<std::string>{"/usr/sbin/nginx", "-p", root.string() + "/", "-c", "nginx.conf", "-g",
                                   "daemon off;"},
          std::map<std::string, std::string>{}, root / "stdout", root / "stderr");
      if (WaitFor([&] { return Connects(port); }, 20)) return port;
      nginx_.reset();  // the port was taken meanwhile: another
    }
    ADD_FAILURE() << "nginx did not start: " << ReadFile(root / "stderr") << ReadFile(root / "logs/error.log");
    return 0;
  }

  std::int64_t Count(const std::string& sql) { return std::stoll(pg_.Admin(sql)[0][0]); }

  TempDir dir_;
  PgTestDatabase pg_;
  std::unique_ptr<ChildProcess> instances_[2];
  std::unique_ptr<ChildProcess> nginx_;
  int starts_ = 0, commands_ = 0;
};

TEST_F(FleetTest, TwentyAgentsThroughNginxToTwoInstancesOneKilledKeepEveryTransactionOnceAndEveryPictureWhole) {
  ASSERT_EQ(Service({"init-db"}).rfind("created the service's tables", 0), 0u);
  int ports[2] = {StartInstance(0, 0), StartInstance(1, 0)};
  const int front = StartNginx(ports[0], ports[1]);
  ASSERT_NE(front, 0);

  // Each agent its profile, its token and its own picture (several pieces).
  WriteFile(dir_ / "classes.ini", "");
  std::vector<std::map<std::string, std::string>> env(kAgents);
  std::vector<std::string> pictures(kAgents);
  std::vector<std::unique_ptr<ChildProcess>> agents;
  for (int a = 0; a < kAgents; ++a) {
    const std::string name = "AGENT" + std::to_string(10 + a);
    const std::filesystem::path profile = dir_ / name;
    std::filesystem::create_directories(profile);
    pictures[a] = RealPng(40 + a, 30, 100 + a);
    WriteFile(profile / "picture.png", pictures[a]);
    env[a] = {{"USERPROFILE", profile.string()},
              {"COMPUTERNAME", name},
              {"USERNAME", "fleet"},
              {"GLIMRA_CLASS_REGISTRY", dir_ / "classes.ini"},
              {"FLEET_URL", "http://127.0.0.1:" + std::to_string(front)},
              {"FLEET_TOKEN", Service({"token", "add", name})}};
  }
  for (int a = 0; a < kAgents; ++a) {
    const std::filesystem::path profile = env[a]["USERPROFILE"];
    agents.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{Program("fleet_agent"), std::to_string(kRounds), profile / "picture.png"},
        env[a], profile / "agent.out", profile / "agent.err"));
  }

  // Halfway through the transactions, one instance goes without a word.
  const std::int64_t total = std::int64_t{kAgents} * kRounds;
  const auto kept = [&] { return Count("SELECT COUNT(*) FROM service_transactions"); };
  ASSERT_TRUE(WaitFor([&] { return kept() >= total / 3; }));
  instances_[0]->Signal(SIGKILL);
  EXPECT_EQ(instances_[0]->Wait(), 128 + SIGKILL);
  EXPECT_NE(ReadFile(dir_ / "service0.0.out").find("kept transaction of AGENT"), std::string::npos)
      << "both instances had their share before the kill";
  EXPECT_NE(ReadFile(dir_ / "service1.1.out").find("kept transaction of AGENT"), std::string::npos);
  // The other goes on alone for a while (or to the agents' end, as half their
  // requests fail meanwhile), then the first is back on its port.
  const auto all_done = [&] {
    for (int a = 0; a < kAgents; ++a) {
      if (!ReadFile(env[a]["USERPROFILE"] + "/agent.out").ends_with("done\n")) return false;
    }
    return true;
  };
  const std::int64_t at_kill = kept();
  ASSERT_TRUE(WaitFor([&] { return kept() >= at_kill + total / 6 || all_done(); }));
  EXPECT_EQ(StartInstance(0, ports[0]), ports[0]);

  for (int a = 0; a < kAgents; ++a) {
    EXPECT_EQ(agents[a]->Wait(), 0) << ReadFile(env[a]["USERPROFILE"] + "/agent.err");
  }

  // Each journal sent until nothing waits.
  std::int64_t journaled_transactions = 0, journaled_comments = 0, resent = 0;
  for (int a = 0; a < kAgents; ++a) {
    const std::string profile = env[a]["USERPROFILE"];
    SCOPED_TRACE(profile);
    if (a == 0) {
      ChildProcess reg({BinDir() + "/glimra", "register", ClassLibrary()}, env[a], dir_ / "register.out",
                       dir_ / "register.err");
      ASSERT_EQ(reg.Wait(), 0) << ReadFile(dir_ / "register.err");
    }
    nlohmann::json summary;
    for (int run = 0; run < 5; ++run) {
      ChildProcess resend({BinDir() + "/glimra", "resend", "--json"}, env[a], profile + "/resend.out",
                          profile + "/resend.err");
      resend.Wait();
      summary = nlohmann::json::parse(ReadFile(profile + "/resend.out"), nullptr, false);
      if (summary.is_object()) resent += summary.value("sent", 0);
      if (summary.is_object() && summary.value("left", -1) == 0) break;
    }
    EXPECT_EQ(summary.value("left", -1), 0) << ReadFile(profile + "/resend.out") << ReadFile(profile + "/resend.err");
    auto journal = platform::NewDatabaseConnector()->Open("sqlite:" + profile + "/zelmor/journal.db");
    EXPECT_EQ(platform::AsInt(journal->Query("SELECT COUNT(*) FROM journal_entry WHERE state <> 'accepted'")[0][0]), 0);
    // Every transaction of the journal is kept, once, with the response it sent.
    const auto sent = journal->Query("SELECT kind, pairs FROM journal_entry ORDER BY id");
    std::map<std::string, std::string> media;  // pid -> pieces joined, in order of their number
    std::map<std::string, std::map<int, std::string>> pieces;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      std::map<std::string, std::string> pairs;
      for (const auto& pair : nlohmann::json::parse(platform::AsText(sent[i][1]))) {
        if (!pair[1].is_null()) pairs[pair[0].get<std::string>()] = pair[1].get<std::string>();
      }
      const std::string kind = platform::AsText(sent[i][0]);
      if (kind == "transaction") {
        ++journaled_transactions;
        EXPECT_EQ(pg_.Admin("SELECT response FROM service_transactions WHERE agent = '" + pairs["AGENT"] +
                            "' AND identifier = '" + pairs["PID"] + "' AND name = '" + pairs["COUNTERNAME"] + "'"),
                  (Rows{{pairs["RESPONSE"]}}))
            << pairs["COUNTERNAME"];
      } else if (kind == "comment") {
        ++journaled_comments;
      } else if (kind == "media") {
        pieces[pairs["PID"]][std::stoi(pairs["SEQNUM"])] = pairs["MEDIA"];
      }
    }
    // Every picture the agent sent is its file.
    EXPECT_EQ(pieces.size(), static_cast<std::size_t>((kRounds + 2) / 4));
    for (const auto& [pid, numbered] : pieces) {
      EXPECT_GT(numbered.size(), 2u);
      const Rows stored = pg_.Admin("SELECT png_base64 FROM service_pictures WHERE kind = 'picture' AND agent = '" +
                                    env[a]["COMPUTERNAME"] + "' AND identifier = '" + pid + "'");
      ASSERT_EQ(stored.size(), 1u) << pid;
      const auto bytes = service_protocol::DecodeBase64(stored[0][0]);
      ASSERT_TRUE(bytes);
      EXPECT_TRUE(*bytes == pictures[a]) << pid;
    }
  }
  EXPECT_GT(resent, 0) << "the kill left the agents nothing to send again";
  EXPECT_EQ(journaled_transactions, total);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM service_transactions"), total);
  // A comment nginx answered 502 while an instance was down waited in its
  // journal and came with the resend, as did the ones held behind a refused
  // transaction: each is kept, once.
  EXPECT_EQ(journaled_comments, total);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM service_comments"), journaled_comments);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM (SELECT agent, identifier, name FROM service_comments "
                  "GROUP BY agent, identifier, name HAVING COUNT(*) > 1) AS twice"),
            0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM service_pictures"), std::int64_t{kAgents} * ((kRounds + 2) / 4));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM service_picture_pieces"), 0);

  nginx_->Signal(SIGQUIT);
  EXPECT_EQ(nginx_->Wait(), 0);
  for (auto& instance : instances_) {
    instance->Signal(SIGTERM);
    EXPECT_EQ(instance->Wait(), 0);
  }
}

}  // namespace
}  // namespace glimra::testing
