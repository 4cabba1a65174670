// The reporting-service stand-in, in-process and as its own program.
#include "tools/receiver/receiver.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/helpers.h"
#include "tests/support/temp_dir.h"

namespace glimra::receiver {
namespace {

using glimra::testing::BinaryBytes;
using glimra::testing::ReadFile;
using glimra::testing::TempDir;

// Sizes the output for OpenSSL's padded encoding, four characters per started group of three
// bytes; for 20 bytes that is 4 × 7 = 28.
std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  return out;
}

// Uses httplib's own query-parameter encoder, so text put into a URL decodes back unchanged on the
// receiver's side.
std::string Escape(const std::string& text) { return httplib::detail::encode_query_param(text); }

TEST(DecodeQueryTest, KeepsOrderAndDecodesEachPart) {
  // Traced: the empty segment before PID and the one between && are skipped. + becomes a space,
  // while %2B and %26 become + and &. A key with no = gets an empty value. The bad escapes %zz and
  // a trailing %4 stay literal.
  EXPECT_EQ(DecodeQuery("&PID=7&COMMENT=a%26b%2Bc+d&EMPTY=&NOVALUE&&X=%zz%4"),
            (Pairs{{"PID", "7"}, {"COMMENT", "a&b+c d"}, {"EMPTY", ""}, {"NOVALUE", ""},
                   {"X", "%zz%4"}}));
  // Only the first = splits a pair, so A keeps 1=2; percent escapes decode to raw bytes, giving
  // UTF-8 text back.
  EXPECT_EQ(DecodeQuery("A=1=2&%C3%A9t%C3%A9=%C3%BC"), (Pairs{{"A", "1=2"}, {"été", "ü"}}));
  EXPECT_TRUE(DecodeQuery("").empty());
}

TEST(MaskedTest, HidesTheTokenAndShowsValuesReadably) {
  // The lower-case token is masked too. Values with a space, and empty values, are quoted; a plain
  // value is not.
  EXPECT_EQ(Masked({{"PID", "1"}, {"COMMENT", "two words"}, {"token", "s3cret"}, {"E", ""}}),
            "PID=1 COMMENT=\"two words\" token=*** E=\"\"");
  // A 1500-character value is cut to its first 24 characters, followed by its full length.
  EXPECT_EQ(Masked({{"MEDIA", std::string(1500, 'A')}}),
            "MEDIA=" + std::string(24, 'A') + "...(1500 chars)");
}

class ReceiverTest : public ::testing::Test {
 protected:
  // The receiver gets a log file, a picture folder and a stream to print to. The folder exists
  // before the receiver starts, and the client talks to the port the receiver reports.
  ReceiverTest() {
    std::filesystem::create_directory(dir_ / "media");
    ReceiverOptions options;
    options.log_file = dir_ / "log.jsonl";
    options.media_dir = dir_ / "media";
    // Printed request lines go to printed_, so tests can read them instead of standard output.
    options.print = &printed_;
    receiver_ = std::make_unique<Receiver>(options);
    receiver_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", receiver_->port());
  }

  httplib::Result Send(const std::string& method, const std::string& target) {
    // Any method other than GET is sent as a POST with an empty body.
    return method == "GET" ? client_->Get(target.c_str()) : client_->Post(target.c_str(), "", "");
  }

  TempDir dir_;
  std::ostringstream printed_;
  std::unique_ptr<Receiver> receiver_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ReceiverTest, ServesTheFivePathsForGetAndPost) {
  const std::vector<std::string> paths = {
      "/wexa/urlsave/save.php", "/wexa/urlsave/saveComment.php", "/wexa/urlsave/saveMedia.php",
      "/wexa/urlsave/saveMediaHistory.php", "/qa-dir/add_testlog.php"};
  for (std::string method : {"GET", "POST"}) {
    for (const std::string& path : paths) {
      SCOPED_TRACE(method + " " + path);
      auto r = Send(method, path + "?&PID=1");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->body, "TRUE");
    }
  }
  // Paths outside the five are answered 404, including ones that only end like a known path.
  for (const char* path : {"/wexa/other.php", "//add_testlog.php", "/a/b/add_testlog.php"}) {
    auto unknown = Send("GET", std::string(path) + "?&PID=1");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404) << path;
  }
  // The ten answered requests (five paths, two methods) plus the three unknown ones make 13.
  EXPECT_EQ(receiver_->Requests().size(), 13u);  // the unknown ones are recorded too

  // From here on, every request to a known path gets this body with status 500.
  receiver_->SetAnswer("ERR#001", 500);
  auto refused = Send("POST", "/wexa/urlsave/save.php?&PID=2");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  EXPECT_EQ(refused->body, "ERR#001");
}

TEST(RefusingReceiverTest, RefusesEveryReportForAWhileAndKeepsNoneOfThem) {
  ReceiverOptions options;
  // While refuse_for lasts, reports to the service's paths get 200 with FALSE and are counted by
  // Refused() but not recorded.
  options.refuse_for = std::chrono::hours(1);
  Receiver receiver(options);
  receiver.Start();
  httplib::Client client("127.0.0.1", receiver.port());
  auto refused = client.Get("/wexa/urlsave/save.php?&PID=1&TOKEN=t");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 200);
  EXPECT_EQ(refused->body, "FALSE");
  EXPECT_TRUE(receiver.Requests().empty());
  EXPECT_EQ(receiver.Refused(), 1u);
  auto unknown = client.Get("/elsewhere.php?&PID=1");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404) << "only the service's paths are refused";
  receiver.Stop();
}

TEST_F(ReceiverTest, RecordsEachRequestWithItsPairsInOrderAndTheTokenHidden) {
  // The request is recorded exactly as decoded, token included, while the log file and the printed
  // line show the token as ***.
  ASSERT_TRUE(Send("GET", "/wexa/add_testlog.php?&PACKAGE=p%201&CASE=a%26b&TOKEN=s3cret"));
  auto requests = receiver_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/wexa/add_testlog.php");
  EXPECT_EQ(requests[0].pairs, (Pairs{{"PACKAGE", "p 1"}, {"CASE", "a&b"}, {"TOKEN", "s3cret"}}));

  std::string log = ReadFile(dir_ / "log.jsonl");
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  // Each log line is one JSON object; pairs are two-element arrays kept in request order.
  auto line = nlohmann::json::parse(log.substr(0, log.find('\n')));
  EXPECT_EQ(line["method"], "GET");
  EXPECT_EQ(line["path"], "/wexa/add_testlog.php");
  EXPECT_EQ(line["pairs"], nlohmann::json::parse(
                               R"([["PACKAGE","p 1"],["CASE","a&b"],["TOKEN","***"]])"));

  std::string shown = printed_.str();
  // The printed line puts two spaces between the path and the pairs, and quotes only the value
  // that contains a space.
  EXPECT_NE(shown.find("GET /wexa/add_testlog.php  PACKAGE=\"p 1\" CASE=a&b TOKEN=***\n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("s3cret"), std::string::npos);
}

TEST_F(ReceiverTest, PutsPicturePiecesBackTogether) {
  // The bytes come in three pieces: an 8-byte start, 4,000 generated bytes and a 12-byte end,
  // 4,020 in all.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + BinaryBytes(4000, 9) +
                          std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  const std::string media = "data:image/png;base64," + Base64(png);
  std::vector<std::string> pieces;
  // The 4,020 bytes encode to 5,360 characters; with the 22-character prefix that is 5,382, giving
  // pieces of 1,500, 1,500, 1,500 and 882.
  for (std::size_t at = 0; at < media.size(); at += 1500) pieces.push_back(media.substr(at, 1500));
  ASSERT_GE(pieces.size(), 3u);
  for (std::size_t n = 0; n < pieces.size(); ++n) {
    // No picture may exist until the last piece has arrived; each piece carries its position in
    // SEQNUM.
    EXPECT_TRUE(receiver_->Pictures().empty()) << "whole before piece " << n;
    ASSERT_TRUE(Send("POST", "/wexa/urlsave/saveMedia.php?&PID=1765000000&AGENT=A&SEQNUM=" +
                                 std::to_string(n) + "&MEDIA=" + Escape(pieces[n]) + "&TOKEN=t"));
  }
  // A saveMedia picture is named after its PID, while a saveMediaHistory picture below is named
  // history-PID-IMGNUM.
  std::string picture = dir_ / "media/1765000000.png";
  ASSERT_TRUE(std::filesystem::exists(picture));
  EXPECT_TRUE(ReadFile(picture) == png);

  for (std::size_t n = 0; n < pieces.size(); ++n) {
    ASSERT_TRUE(Send("GET", "/wexa/urlsave/saveMediaHistory.php?&PID=5&AGENT=A&IMGNUM=2&SEQNUM=" +
                                std::to_string(n) + "&TIME=t&MEDIA=" + Escape(pieces[n])));
  }
  EXPECT_TRUE(ReadFile(dir_ / "media/history-5-2.png") == png);
  EXPECT_EQ(receiver_->Pictures().size(), 2u);
}

TEST_F(ReceiverTest, PictureNamesThatAreNoPlainFileAreRefusedAndWriteNothing) {
  const std::string media = "data:image/png;base64," +
                            Base64(std::string("\x89PNG\r\n\x1a\n", 8) +
                                   std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
  // A NUL would cut the name short at the system call and write "1".
  for (std::string pid : {"..%2F..%2Fescape", "%2Ftmp%2Fx", ".hidden", "1%00x"}) {
    SCOPED_TRACE(pid);
    auto r = Send("GET", "/wexa/urlsave/saveMedia.php?&PID=" + pid + "&SEQNUM=0&MEDIA=" + Escape(media));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
  }
  EXPECT_TRUE(receiver_->Pictures().empty());
  // The picture folder must still be empty, so no partial or misplaced file was left behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "media"));
}

// Accepted bodies are recorded only by their size. Bodies beyond the limit get 413; a chunked one
// may also be cut off before any answer is read. Methods other than GET and POST get 405.
TEST_F(ReceiverTest, BodiesAreCountedNotKeptAndRefusedBeyondTheLimit) {
  struct Case {
    const char* what;
    std::string method;
    std::size_t size;
    bool chunked;  // no length given in advance
    int status;    // 0: 413, or the connection cut before the answer was read
  };
  const Case cases[] = {{"small", "POST", 1000, false, 200},
                        {"at the limit", "POST", kDefaultMaxBody, false, 200},
                        {"beyond the limit", "POST", kDefaultMaxBody + 1024 * 1024, false, 413},
                        {"beyond the limit, chunked", "POST", kDefaultMaxBody + 1024 * 1024, true, 0},
                        {"another method", "PUT", 1000, false, 405}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case so that the checks below see only this case's request.
    receiver_->ClearRequests();
    const std::string body(c.size, 'b');
    httplib::Client client("127.0.0.1", receiver_->port());
    auto send = [&]() -> httplib::Result {
      const char* target = "/wexa/urlsave/save.php?&PID=3";
      if (c.method == "PUT") return client.Put(target, body, "application/octet-stream");
      if (!c.chunked) return client.Post(target, body, "application/octet-stream");
      // With a content provider and no length, httplib sends the body chunked. Each call writes up
      // to 64 KiB from the given offset and ends the stream once the offset passes the body's
      // size.
      return client.Post(
          target,
          [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
              sink.done();
            } else {
              sink.write(body.data() + offset, std::min<std::size_t>(65536, body.size() - offset));
            }
            return true;
          },
          "application/octet-stream");
    };
    httplib::Result r = send();
    if (c.status == 0) {
      EXPECT_TRUE(!r || r->status == 413) << (r ? r->status : -1);
    } else {
      ASSERT_TRUE(r) << httplib::to_string(r.error());
      EXPECT_EQ(r->status, c.status);
    }
    auto requests = receiver_->Requests();
    // Only an accepted request is recorded, and its pairs come from the query string alone.
    if (c.status == 200) {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].body_size, c.size);
      EXPECT_EQ(requests[0].pairs, (Pairs{{"PID", "3"}}));
    } else {
      EXPECT_TRUE(requests.empty());
    }
  }
}

// Connections that send nothing, or a request a byte at a time, each hold
// only their own thread: a plain request made meanwhile is answered at once.
TEST_F(ReceiverTest, IdleAndSlowClientsHoldUpNobody) {
  // Even-numbered sockets connect and send nothing. Odd-numbered ones send a request whose last
  // header line is left open, so it never completes.
  constexpr int kClients = 48;
  struct Socket {
    int fd = -1;
    ~Socket() {
      if (fd >= 0) ::close(fd);
    }
  };
  std::vector<Socket> clients(kClients);
  for (int i = 0; i < kClients; ++i) {
    clients[i].fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(receiver_->port()));
    ASSERT_EQ(::connect(clients[i].fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (i % 2 == 1) {
      const std::string start = "GET /wexa/urlsave/save.php?&PID=1 HTTP/1.1\r\nHost: x\r\nX-Slow: ";
      ASSERT_EQ(::send(clients[i].fd, start.data(), start.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(start.size()));
    }
  }
  // The slow half sends one more byte of its header now and then, more often
  // than any read time-out, so that none of them is ever dropped.
  std::atomic<bool> done{false};
  // Each slow socket gets one byte about every 500 ms. The sleep is split into 100 ms steps so
  // that the thread notices done soon after it is set.
  std::thread dribble([&] {
    while (!done) {
      for (int i = 1; i < kClients; i += 2) ::send(clients[i].fd, "a", 1, MSG_NOSIGNAL);
      for (int t = 0; t < 5 && !done; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  httplib::Client client("127.0.0.1", receiver_->port());
  // Only a watchdog: a stalled receiver fails here instead of hanging the run.
  client.set_read_timeout(std::chrono::seconds(60));
  auto r = client.Get("/wexa/urlsave/save.php?&PID=2");
  // Set once the plain request has its answer, so the slow clients keep sending for the whole time
  // it was waiting.
  done = true;
  dribble.join();
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "TRUE");
}

// A raw client socket on 127.0.0.1, for requests httplib's client would not send.
class RawClient {
 public:
  // A failed connect does not throw; connected() reports the outcome, and tests check it before
  // sending.
  explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // Only a watchdog: a receiver that never answers fails the test instead of hanging it.
    timeval watchdog{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &watchdog, sizeof watchdog);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &watchdog, sizeof watchdog);
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // False once the receiver has closed the connection.
  bool Send(const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // What the receiver sends until it closes the connection (by a reset or
  // not); nullopt when it keeps it open past the watchdog.
  std::optional<std::string> ReadToClose() {
    std::string got;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno == ECONNRESET) {
        return got;
      } else if (errno != EINTR) {
        return std::nullopt;
      }
    }
  }
  // True while the receiver has neither closed the connection nor sent anything.
  bool Untouched() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  bool connected_ = false;
};

// Clients that trickle a request a byte at a time, head or body, are answered
// 408 and closed at the request deadline, however often they send; idle
// connections hold no thread at all. With far more of both than threads, a
// plain request is answered all the same, and the idle ones stay open.
TEST(ReceiverLimitsTest, TricklingClientsAreClosedAtTheDeadlineAndIdleOnesHoldUpNobody) {
  ReceiverOptions options;
  options.max_connections = 2;
  options.request_deadline = std::chrono::seconds(1);
  options.idle_timeout = std::chrono::hours(1);
  Receiver receiver(options);
  receiver.Start();

  constexpr int kTricklers = 4;
  constexpr int kIdle = 200;
  std::vector<std::unique_ptr<RawClient>> tricklers, idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<RawClient>(receiver.port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  for (int i = 0; i < kTricklers; ++i) {
    tricklers.push_back(std::make_unique<RawClient>(receiver.port()));
    ASSERT_TRUE(tricklers.back()->connected());
    // Half stay in their head, half in a body they announced.
    const std::string start =
        i % 2 == 0 ? "GET /wexa/urlsave/save.php?&PID=1 HTTP/1.1\r\nHost: x\r\nX-Slow: "
                   : "POST /wexa/urlsave/save.php?&PID=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n";
    ASSERT_TRUE(tricklers.back()->Send(start));
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (auto& client : tricklers) ::send(client->fd(), "a", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  httplib::Client client("127.0.0.1", receiver.port());
  client.set_read_timeout(std::chrono::seconds(60));  // only a watchdog
  auto r = client.Get("/wexa/urlsave/save.php?&PID=2");
  std::vector<std::optional<std::string>> answers;
  // Each read returns only once the receiver closes that trickler, which happens at the deadline.
  for (auto& trickler : tricklers) answers.push_back(trickler->ReadToClose());
  done = true;
  trickle.join();

  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  for (int i = 0; i < kTricklers; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(answers[i]) << "still open";
    // An empty answer is accepted: the connection may be closed without any reply.
    if (!answers[i]->empty()) {
      EXPECT_EQ(answers[i]->rfind("HTTP/1.1 408 ", 0), 0u) << *answers[i];
    }
  }
  int untouched = 0;
  for (auto& connection : idle) untouched += connection->Untouched() ? 1 : 0;
  // All 200 idle connections must be neither answered nor closed, since the idle time-out is an
  // hour.
  EXPECT_EQ(untouched, kIdle);
  auto requests = receiver.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Only the plain request is recorded; the trickled requests never complete.
  EXPECT_EQ(requests[0].pairs, (Pairs{{"PID", "2"}}));
}

// Too many header fields, or too many bytes of them, are answered 431 and the
// connection closed, a flood of them included; up to the limits is served.
TEST(ReceiverLimitsTest, RequestHeadsBeyondTheLimitsAreRefused) {
  Receiver receiver(ReceiverOptions{});
  receiver.Start();
  const std::string line = "GET /wexa/urlsave/save.php?&PID=1 HTTP/1.1\r\n";
  const std::string base = "Host: x\r\nConnection: close\r\n";  // two fields
  // Each field line is exactly size bytes including its CRLF. For i = 0 and size 20, that is
  // "X-F0: " (6), 12 v's and CRLF.
  auto fields = [](std::size_t count, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      std::string name = "X-F" + std::to_string(i) + ": ";
      out += name + std::string(size - name.size() - 2, 'v') + "\r\n";
    }
    return out;
  };
  const std::size_t big = 7000;  // below httplib's own limit for one line
  // Counts how many 7,000-byte lines fit in the head limit once the request line, the two base
  // fields and the final blank line's 2 bytes are taken off; one more line goes past it.
  const std::size_t fit = (kMaxHeadBytes - line.size() - base.size() - 2) / big;
  struct Case {
    const char* what;
    std::string extra;
    const char* status;
  };
  const Case cases[] = {
      {"fields at the limit", fields(kMaxHeaderFields - 2, 20), "200"},
      {"one field too many", fields(kMaxHeaderFields - 1, 20), "431"},
      {"head within the size limit", fields(fit, big), "200"},
      {"head beyond the size limit", fields(fit + 1, big), "431"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient raw(receiver.port());
    ASSERT_TRUE(raw.connected());
    raw.Send(line + base + c.extra + "\r\n");
    auto answer = raw.ReadToClose();
    ASSERT_TRUE(answer) << "still open";
    // "HTTP/1.1 " plus a three-digit status and a space is 13 characters.
    EXPECT_EQ(answer->substr(0, 13), std::string("HTTP/1.1 ") + c.status + " ");
  }
  // Only the two cases within the limits are recorded.
  EXPECT_EQ(receiver.Requests().size(), 2u);

  // 20,000 lines of 8 KB: cut off early instead of read into memory.
  receiver.ClearRequests();
  RawClient flood(receiver.port());
  ASSERT_TRUE(flood.connected());
  bool sent = flood.Send(line);
  // 20,000 lines of 8,000 bytes is 160 MB. Sending stops at the first failure once the receiver
  // closes, so either a 431 was read or the send failed and nothing came back.
  for (int i = 0; i < 20000 && sent; ++i) sent = flood.Send(fields(1, 8000));
  if (sent) sent = flood.Send("\r\n");
  auto answer = flood.ReadToClose();
  ASSERT_TRUE(answer) << "still open";
  EXPECT_TRUE(answer->rfind("HTTP/1.1 431 ", 0) == 0 || (!sent && answer->empty())) << answer->substr(0, 100);
  EXPECT_TRUE(receiver.Requests().empty());
}

// Requests() keeps the newest requests only, as many as asked for, or none;
// every request is still answered and logged.
TEST(ReceiverHistoryTest, KeepsOnlyTheNewestRequests) {
  for (std::size_t keep : {std::size_t{0}, std::size_t{3}}) {
    SCOPED_TRACE(keep);
    TempDir dir;
    ReceiverOptions options;
    options.keep = keep;
    options.log_file = dir / "log.jsonl";
    Receiver receiver(options);
    receiver.Start();
    httplib::Client client("127.0.0.1", receiver.port());
    for (int pid = 1; pid <= 5; ++pid) {
      auto r = client.Get("/wexa/urlsave/save.php?&PID=" + std::to_string(pid));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->body, "TRUE");
    }
    std::vector<std::string> kept;
    // The first pair is PID, since the leading & gives no pair; with keep 3 only PIDs 3 to 5
    // remain.
    for (const auto& request : receiver.Requests()) kept.push_back(request.pairs.at(0).second);
    const std::vector<std::string> newest = {"3", "4", "5"};
    EXPECT_EQ(kept, keep == 0 ? std::vector<std::string>() : newest);
    const std::string log = ReadFile(dir / "log.jsonl");
    // The log gets all five lines whatever keep is.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5);
  }
}

// The port the program printed on its first line, waiting up to four seconds; 0 when none.
int PrintedPort(const std::string& out_file) {
  // 400 tries 10 ms apart make the four seconds. The port is read only once the first line is
  // complete, from after the last colon before its newline.
  for (int i = 0; i < 400; ++i) {
    std::string out = ReadFile(out_file);
    if (out.rfind("listening on http://127.0.0.1:", 0) == 0 && out.find('\n') != std::string::npos) {
      return std::stoi(out.substr(out.rfind(':', out.find('\n')) + 1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

TEST(ReceiverProgramTest, PrintsItsPortThenOneLinePerRequest) {
  TempDir dir;
  // Port 0 lets the system choose a port, which the program prints. A 1,000-byte body limit makes
  // 1,000 bytes pass and 1,001 get 413.
  glimra::testing::ChildProcess child({glimra::testing::BinDir() + "/zelmor-receiver", "--port", "0",
                                       "--answer", "TRUE-from-cli", "--max-body", "1000"},
                                      {}, dir / "out", dir / "err");
  const int port = PrintedPort(dir / "out");
  ASSERT_GT(port, 0) << ReadFile(dir / "err");
  httplib::Client client("127.0.0.1", port);
  auto r = client.Get("/wexa/urlsave/saveComment.php?&PID=9&COMMENT=ok%20then&TOKEN=abc");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "TRUE-from-cli");
  for (std::size_t size : {1000, 1001}) {
    auto posted = client.Post("/wexa/urlsave/save.php?&PID=9", std::string(size, 'b'), "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, size > 1000 ? 413 : 200) << size;
  }
  child.Signal(SIGTERM);
  // SIGTERM ends the program with status 0, and its printed request line shows the token as ***.
  EXPECT_EQ(child.Wait(), 0);
  std::string out = ReadFile(dir / "out");
  EXPECT_NE(out.find("GET /wexa/urlsave/saveComment.php  PID=9 COMMENT=\"ok then\" TOKEN=***"),
            std::string::npos)
      << out;
}

// A picture folder that is not there yet is made, parents included, and
// pictures land in it; a path that is a file is refused at the start.
TEST(ReceiverProgramTest, MakesTheMediaFolderItIsGiven) {
  TempDir dir;
  const std::string media = dir / "run/pictures";
  // The folder is given with a trailing slash and does not exist yet; the program must create
  // run/pictures before it prints its port.
  glimra::testing::ChildProcess child({glimra::testing::BinDir() + "/zelmor-receiver", "--port", "0",
                                       "--quiet", "--media-dir", media + "/"},
                                      {}, dir / "out", dir / "err");
  const int port = PrintedPort(dir / "out");
  ASSERT_GT(port, 0) << ReadFile(dir / "err");
  EXPECT_TRUE(std::filesystem::is_directory(media));
  const std::string png = glimra::testing::PngLike(100, 3);
  httplib::Client client("127.0.0.1", port);
  auto r = client.Get("/wexa/urlsave/saveMedia.php?&PID=1765000000&SEQNUM=0&MEDIA=" +
                      Escape("data:image/png;base64," + Base64(png)));
  ASSERT_TRUE(r);
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(ReadFile(media + "/1765000000.png") == png);

  glimra::testing::WriteFile(dir / "file", "x");
  glimra::testing::ChildProcess refused({glimra::testing::BinDir() + "/zelmor-receiver", "--port", "0",
                                         "--media-dir", dir / "file"},
                                        {}, dir / "out2", dir / "err2");
  // A media path that is a file makes the program exit with 1 at start, naming the option and the
  // path in its error.
  EXPECT_EQ(refused.Wait(), 1);
  EXPECT_NE(ReadFile(dir / "err2").find("--media-dir " + (dir / "file")), std::string::npos)
      << ReadFile(dir / "err2");
}

}  // namespace
}  // namespace glimra::receiver
