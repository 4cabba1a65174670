/*
 * Tests the curl-based HttpClient against local servers. These are an HttpServer whose fixture
 * handlers record every request, listeners that never answer or only count connections, and an
 * openssl s_server with a self-signed certificate. The handlers run on the server's threads, so
 * they append to seen_ under a mutex, and a test reads a copy through seen() once its calls have
 * returned. Between them the tests pin down the outcome kinds, the headers sent, connection reuse
 * within a session, size and time limits, which proxy is used and certificate checking.
 */
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/curl_http_client.h"
#include "tests/support/helpers.h"
#include "tests/support/http_server.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"

// Declared for posix_spawnp, which hands the test's own environment to openssl.
extern char** environ;

namespace glimra::platform {
namespace {

using Outcome = HttpResponse::Outcome;
using glimra::testing::BinaryBytes;
using glimra::testing::ClosedPort;
using glimra::testing::CountingListener;
using glimra::testing::HttpServer;
using glimra::testing::SilentListener;
using glimra::testing::TempDir;
using std::chrono::steady_clock;

// remote_port tells connections apart: requests on one reused connection share the client's port.
struct Seen {
  std::string method, target, body, user_agent, content_type, content_length;
  int remote_port = 0;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.method, req.target, req.body, req.get_header_value("User-Agent"),
                       req.get_header_value("Content-Type"),
                       req.get_header_value("Content-Length"), req.remote_port});
      // The path picks the answer: a 500 page, a long body, a body cut short, or "TRUE" for
      // anything else.
      if (req.path == "/error") {
        res.status = 500;
        res.set_content("ERROR PAGE", "text/html");
      } else if (req.path == "/long") {
        res.set_content(long_body_, "application/octet-stream");
      } else if (req.path == "/cut") {
        // Sends part of a longer body, then drops the connection.
        res.set_content_provider(long_body_.size(), "text/plain",
                                 [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   // The provider is called with the offset sent so far. After the
                                   // first 1000 bytes it returns false, which ends the response
                                   // even though the announced length is 100000.
                                   if (offset >= 1000) return false;
                                   sink.write(long_body_.data(), 1000);
                                   return true;
                                 });
      } else {
        res.set_content("TRUE", "text/plain");
      }
    };
    s.Get(".*", record);
    s.Post(".*", record);
    // A high keep-alive count lets all the requests of a session share one connection, as the
    // session test expects.
    s.set_keep_alive_max_count(1000);
    s.set_tcp_nodelay(true);
    server_.Start();
  }

  // The copy is made under the lock, so the caller can look at it while handlers may still be
  // writing.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  std::string long_body_ = BinaryBytes(100000, 3);
  std::mutex mutex_;
  std::vector<Seen> seen_;
  HttpServer server_;  // last: stops before what its handlers use goes away
  std::unique_ptr<HttpClient> client_ = NewCurlHttpClient();
};

TEST_F(HttpClientTest, GetAndPostCarryTheQueryAndNothingElse) {
  // The leading "&" and the encoded "%26" must reach the server exactly as given.
  const std::string query = "/x/save.php?&PID=1&C=a%26b";
  HttpResponse get = client_->Send(HttpMethod::Get, server_.Url(query), "krv inet");
  HttpResponse post = client_->Send(HttpMethod::Post, server_.Url(query), "");
  for (const HttpResponse& r : {get, post}) {
    EXPECT_EQ(r.outcome, Outcome::Answered) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "TRUE");  // exactly, nothing trailing
  }
  auto s = seen();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].method, "GET");
  EXPECT_EQ(s[0].target, query);
  EXPECT_EQ(s[0].user_agent, "krv inet");
  EXPECT_EQ(s[1].method, "POST");
  EXPECT_EQ(s[1].target, query);
  EXPECT_EQ(s[1].body, "");
  // With an empty third argument no User-Agent is sent. The empty POST still announces
  // Content-Length 0 and has no content type.
  EXPECT_EQ(s[1].content_length, "0");
  EXPECT_EQ(s[1].content_type, "");  // no form content type added
  EXPECT_EQ(s[1].user_agent, "");
}

TEST_F(HttpClientTest, AnswersArriveWholeWhateverTheStatus) {
  HttpResponse error = client_->Send(HttpMethod::Get, server_.Url("/error"), "");
  EXPECT_EQ(error.outcome, Outcome::Answered);
  EXPECT_EQ(error.status, 500);
  EXPECT_EQ(error.body, "ERROR PAGE");

  HttpResponse longer = client_->Send(HttpMethod::Post, server_.Url("/long"), "");
  EXPECT_EQ(longer.outcome, Outcome::Answered);
  // The comparison is made in EXPECT_TRUE, so a failure prints the size and not 100000 bytes.
  EXPECT_TRUE(longer.body == long_body_) << "body differs, " << longer.body.size() << " bytes";
}

TEST_F(HttpClientTest, AnAnswerBrokenOffKeepsWhatArrived) {
  HttpResponse r = client_->Send(HttpMethod::Get, server_.Url("/cut"), "");
  // A connection dropped mid-body is Failed, yet the status and the 1000 bytes that arrived are
  // kept, with an error text set.
  EXPECT_EQ(r.outcome, Outcome::Failed);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == long_body_.substr(0, 1000));
  EXPECT_FALSE(r.error.empty());
}

TEST_F(HttpClientTest, ASessionKeepsOneConnectionForItsRequests) {
  auto session = client_->OpenSession();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(session->Send(HttpMethod::Post, server_.Url("/piece?&SEQNUM=" + std::to_string(i)), "")
                  .body,
              "TRUE");
  }
  EXPECT_EQ(session->Send(HttpMethod::Get, server_.Url("/piece"), "krv inet").body, "TRUE");
  client_->Send(HttpMethod::Post, server_.Url("/alone"), "");
  auto s = seen();
  ASSERT_EQ(s.size(), 7u);
  std::set<int> session_ports;
  // The six session requests share one client port and so one connection; the seventh, sent by the
  // client outside the session, uses another.
  for (int i = 0; i < 6; ++i) session_ports.insert(s[i].remote_port);
  EXPECT_EQ(session_ports.size(), 1u);
  EXPECT_FALSE(session_ports.count(s[6].remote_port));
  EXPECT_EQ(s[5].method, "GET");
  // The GET in the session announces no Content-Length, even after POSTs on the same connection.
  EXPECT_EQ(s[5].content_length, "");
}

TEST(HttpClientFailureTest, UnreachableAndMalformedAddressesAreNotOpened) {
  auto client = NewCurlHttpClient();
  // A refused port, a malformed host, an unsupported scheme and an empty URL all end as NotOpened
  // with no body and an error text.
  const std::vector<std::string> urls = {
      "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/wexa/urlsave/save.php?&PID=1",
      "http://host name with spaces/",
      "ftp://127.0.0.1/file",
      "",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    for (HttpMethod m : {HttpMethod::Get, HttpMethod::Post}) {
      HttpResponse r = client->Send(m, url, "krv inet");
      EXPECT_EQ(r.outcome, Outcome::NotOpened);
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.error.empty());
    }
  }
}

TEST(HttpClientFailureTest, AServiceThatNeverAnswersEndsAtTheStallTimeout) {
  SilentListener silent;
  HttpTimeouts timeouts;
  // The 1 s stall timeout alone ends the wait; the bounds show the call took about that long, far
  // short of the 60 s connect default.
  timeouts.stall = std::chrono::seconds(1);
  auto client = NewCurlHttpClient(timeouts);
  for (HttpMethod m : {HttpMethod::Get, HttpMethod::Post}) {
    auto start = steady_clock::now();
    HttpResponse r =
        client->Send(m, "http://127.0.0.1:" + std::to_string(silent.port()) + "/x", "");
    auto took = steady_clock::now() - start;
    EXPECT_EQ(r.outcome, Outcome::NotOpened);
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(10));
  }
}

TEST(HttpClientLimitsTest, AnAnswerOverItsLimitIsAbandoned) {
  HttpServer server;
  const std::string body = BinaryBytes(5000, 8);
  const std::string big = BinaryBytes(kMaxAnswerBytes + 1, 9);
  server.server().Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server.server().Get("/chunked", HttpServer::Chunked(body));
  server.server().Get("/big", HttpServer::Chunked(big));
  server.Start();
  auto client = NewCurlHttpClient();
  struct Case {
    const char* path;
    std::size_t limit;
    Outcome outcome;
  };
  // A length announced and one only counted; at the limit and one byte over it.
  const Case cases[] = {{"/sized", 5000, Outcome::Answered},  {"/sized", 4999, Outcome::Abandoned},
                        {"/chunked", 5000, Outcome::Answered}, {"/chunked", 4999, Outcome::Abandoned},
                        {"/big", kMaxAnswerBytes, Outcome::Abandoned},
                        {"/big", kMaxAnswerBytes + 1, Outcome::Answered}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.limit));
    HttpRequestOptions options;
    // max_answer is the largest body still accepted. A 5000-byte body passes at 5000 and is
    // abandoned at 4999, whether its length is announced or only counted as chunks arrive.
    options.max_answer = c.limit;
    HttpResponse r = client->Send(HttpMethod::Get, server.Url(c.path), options);
    EXPECT_EQ(r.outcome, c.outcome) << r.error;
    EXPECT_EQ(r.status, 200);
    if (c.outcome == Outcome::Answered) {
      // Only /big has the larger body.
      EXPECT_EQ(r.body.size(), std::string(c.path) == "/big" ? big.size() : body.size());
    } else {
      // An abandoned answer keeps no partial body, and its error says "longer than".
      EXPECT_EQ(r.body, "");
      EXPECT_NE(r.error.find("longer than"), std::string::npos) << r.error;
    }
  }
  // Without a limit of its own a request takes at most 1 MiB.
  EXPECT_EQ(kMaxAnswerBytes, std::size_t{1} << 20);
  // With no options the 1 MiB default applies, so the kMaxAnswerBytes + 1 body is abandoned.
  HttpResponse r = client->Send(HttpMethod::Get, server.Url("/big"), "");
  EXPECT_EQ(r.outcome, Outcome::Abandoned);
}

TEST(HttpClientLimitsTest, AnAnswerThatTricklesEndsAtTheDeadline) {
  HttpServer server;
  // "TRUE" at once, then a byte every 50 ms for 6 s: never a stall.
  server.server().Get("/slow", HttpServer::Trickle("TRUE", std::string(120, '.'),
                                                   std::chrono::milliseconds(50)));
  server.server().Post("/slow", HttpServer::Trickle("TRUE", std::string(120, '.'),
                                                    std::chrono::milliseconds(50)));
  server.Start();
  auto client = NewCurlHttpClient();
  for (HttpMethod m : {HttpMethod::Get, HttpMethod::Post}) {
    HttpRequestOptions options;
    // The deadline bounds the whole request, unlike the stall timeout, which a byte every 50 ms
    // never reaches. The 120 dots would take 6 s, so at 600 ms the request is Abandoned well under
    // 5 s.
    options.deadline = std::chrono::milliseconds(600);
    auto start = steady_clock::now();
    HttpResponse r = client->Send(m, server.Url("/slow"), options);
    auto took = steady_clock::now() - start;
    EXPECT_EQ(r.outcome, Outcome::Abandoned) << r.error;
    EXPECT_EQ(r.body, "");  // what arrived before is no answer
    EXPECT_LT(took, std::chrono::seconds(5));
  }
  // Without a deadline of its own a request may take up to 120 s.
  EXPECT_EQ(HttpRequestOptions().deadline, std::chrono::seconds(120));
}

// The proxy variables a transfer library may follow, set for one test.
class ProxyEnvironment {
 public:
  // Sets lower-case http_proxy, https_proxy and no_proxy and both spellings of ALL_PROXY and
  // NO_PROXY, since a transfer library may read either case.
  explicit ProxyEnvironment(const std::string& proxy, const std::optional<std::string>& no_proxy)
      : http_("http_proxy", proxy),
        https_("https_proxy", proxy),
        all_("all_proxy", proxy),
        upper_all_("ALL_PROXY", proxy),
        no_("no_proxy", no_proxy),
        upper_no_("NO_PROXY", no_proxy) {}

 private:
  glimra::testing::ScopedEnv http_, https_, all_, upper_all_, no_, upper_no_;
};

TEST(HttpClientProxyTest, OnlyTheNamedProxyIsUsed) {
  std::mutex mutex;
  std::vector<std::string> direct, proxied;
  auto recorder = [&](std::vector<std::string>& into, std::string answer) {
    // Each handler captures its list and the mutex by reference and its answer by value; every
    // push goes under the one mutex shared with the test.
    return [&mutex, &into, answer](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      into.push_back(req.target);
      res.set_content(answer, "text/plain");
    };
  };
  HttpServer server, proxy;
  server.server().Get(".*", recorder(direct, "TRUE"));
  server.server().Post(".*", recorder(direct, "TRUE"));
  proxy.server().Get(".*", recorder(proxied, "PROXIED"));
  server.Start();
  proxy.Start();
  auto client = NewCurlHttpClient();
  const std::string url = server.Url("/save.php?&TOKEN=s3cret");
  {
    // The environment names a proxy: requests go direct all the same.
    CountingListener unwanted;
    // Every proxy variable points at a listener that only counts connections, so zero connections
    // shows that the environment was ignored.
    ProxyEnvironment environment("http://" + unwanted.Address(), std::nullopt);
    for (HttpMethod m : {HttpMethod::Get, HttpMethod::Post}) {
      HttpResponse r = client->Send(m, url, "krv inet");
      EXPECT_EQ(r.outcome, Outcome::Answered) << r.error;
      EXPECT_EQ(r.body, "TRUE");
    }
    EXPECT_EQ(unwanted.connections(), 0);
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(direct.size(), 2u);
    direct.clear();
  }
  // A named proxy is used, also for hosts the environment exempts.
  ProxyEnvironment environment("http://127.0.0.1:1", "127.0.0.1,localhost,*");
  HttpRequestOptions options;
  const std::string named = "127.0.0.1:" + std::to_string(proxy.port());
  options.proxy = named;
  HttpResponse r = client->Send(HttpMethod::Get, url, options);
  EXPECT_EQ(r.body, "PROXIED") << r.error;
  std::lock_guard lock(mutex);
  // A proxy receives the full URL as the request target, which tells a proxied request apart from
  // a direct one.
  EXPECT_EQ(proxied, std::vector<std::string>{url});
  EXPECT_TRUE(direct.empty());
}

TEST(HttpClientDefaultsTest, AreThoseOfTheDesktopPlatform) {
  HttpTimeouts defaults;
  EXPECT_EQ(defaults.connect, std::chrono::seconds(60));
  EXPECT_EQ(defaults.stall, std::chrono::seconds(30));
}

// An https server whose certificate no authority signed.
class SelfSignedServer {
 public:
  explicit SelfSignedServer(const TempDir& dir) {
    std::string key = dir / "key.pem", cert = dir / "cert.pem";
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                          key + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
    port_ = ClosedPort();
    std::string accept = std::to_string(port_);
    const char* argv[] = {"openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(),
                          "-cert", cert.c_str(), "-key", key.c_str(), nullptr};
    // posix_spawnp looks openssl up on PATH; argv is cast because the call takes non-const
    // pointers.
    if (posix_spawnp(&pid_, "openssl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      throw std::runtime_error("cannot start openssl s_server");
    }
    // s_server starts on its own time, so the constructor returns only once a connection to the
    // port succeeds.
    WaitUntilListening();
  }
  // The child is sent SIGTERM and then reaped with waitpid.
  ~SelfSignedServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  void WaitUntilListening() {
    // Tries up to 200 times, 25 ms apart, about 5 s in all, before throwing.
    for (int i = 0; i < 200; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<std::uint16_t>(port_));
      bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("openssl s_server did not start");
  }

  pid_t pid_ = 0;
  int port_ = 0;
};

TEST(HttpClientTlsTest, RefusesAPeerItCannotVerify) {
  TempDir dir;
  SelfSignedServer server(dir);
  auto client = NewCurlHttpClient();
  HttpResponse r =
      client->Send(HttpMethod::Get, "https://127.0.0.1:" + std::to_string(server.port()) + "/", "");
  // A certificate that no authority signed means no connection was opened, and the error text
  // names the certificate.
  EXPECT_EQ(r.outcome, Outcome::NotOpened);
  EXPECT_NE(r.error.find("certificate"), std::string::npos) << r.error;
}

}  // namespace
}  // namespace glimra::platform
