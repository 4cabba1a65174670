// The reporting-service stand-in, in-process and as its own program.
#include "tools/receiver/receiver.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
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

std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  return out;
}

std::string Escape(const std::string& text) { return httplib::detail::encode_query_param(text); }

TEST(DecodeQueryTest, KeepsOrderAndDecodesEachPart) {
  EXPECT_EQ(DecodeQuery("&PID=7&COMMENT=a%26b%2Bc+d&EMPTY=&NOVALUE&&X=%zz%4"),
            (Pairs{{"PID", "7"}, {"COMMENT", "a&b+c d"}, {"EMPTY", ""}, {"NOVALUE", ""},
                   {"X", "%zz%4"}}));
  EXPECT_EQ(DecodeQuery("A=1=2&%C3%A9t%C3%A9=%C3%BC"), (Pairs{{"A", "1=2"}, {"été", "ü"}}));
  EXPECT_TRUE(DecodeQuery("").empty());
}

TEST(MaskedTest, HidesTheTokenAndShowsValuesReadably) {
  EXPECT_EQ(Masked({{"PID", "1"}, {"COMMENT", "two words"}, {"token", "s3cret"}, {"E", ""}}),
            "PID=1 COMMENT=\"two words\" token=*** E=\"\"");
  EXPECT_EQ(Masked({{"MEDIA", std::string(1500, 'A')}}),
            "MEDIA=" + std::string(24, 'A') + "...(1500 chars)");
}

class ReceiverTest : public ::testing::Test {
 protected:
  ReceiverTest() {
    std::filesystem::create_directory(dir_ / "media");
    ReceiverOptions options;
    options.log_file = dir_ / "log.jsonl";
    options.media_dir = dir_ / "media";
    options.print = &printed_;
    receiver_ = std::make_unique<Receiver>(options);
    receiver_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", receiver_->port());
  }

  httplib::Result Send(const std::string& method, const std::string& target) {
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
  auto unknown = Send("GET", "/wexa/other.php?&PID=1");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(receiver_->Requests().size(), 11u);  // the unknown one is recorded too

  receiver_->SetAnswer("ERR#001", 500);
  auto refused = Send("POST", "/wexa/urlsave/save.php?&PID=2");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  EXPECT_EQ(refused->body, "ERR#001");
}

TEST_F(ReceiverTest, RecordsEachRequestWithItsPairsInOrderAndTheTokenHidden) {
  ASSERT_TRUE(Send("GET", "/wexa/add_testlog.php?&PACKAGE=p%201&CASE=a%26b&TOKEN=s3cret"));
  auto requests = receiver_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/wexa/add_testlog.php");
  EXPECT_EQ(requests[0].pairs, (Pairs{{"PACKAGE", "p 1"}, {"CASE", "a&b"}, {"TOKEN", "s3cret"}}));

  std::string log = ReadFile(dir_ / "log.jsonl");
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  auto line = nlohmann::json::parse(log.substr(0, log.find('\n')));
  EXPECT_EQ(line["method"], "GET");
  EXPECT_EQ(line["path"], "/wexa/add_testlog.php");
  EXPECT_EQ(line["pairs"], nlohmann::json::parse(
                               R"([["PACKAGE","p 1"],["CASE","a&b"],["TOKEN","***"]])"));

  std::string shown = printed_.str();
  EXPECT_NE(shown.find("GET /wexa/add_testlog.php  PACKAGE=\"p 1\" CASE=a&b TOKEN=***\n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("s3cret"), std::string::npos);
}

TEST_F(ReceiverTest, PutsPicturePiecesBackTogether) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + BinaryBytes(4000, 9) +
                          std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  const std::string media = "data:image/png;base64," + Base64(png);
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < media.size(); at += 1500) pieces.push_back(media.substr(at, 1500));
  ASSERT_GE(pieces.size(), 3u);
  for (std::size_t n = 0; n < pieces.size(); ++n) {
    EXPECT_TRUE(receiver_->Pictures().empty()) << "whole before piece " << n;
    ASSERT_TRUE(Send("POST", "/wexa/urlsave/saveMedia.php?&PID=1765000000&AGENT=A&SEQNUM=" +
                                 std::to_string(n) + "&MEDIA=" + Escape(pieces[n]) + "&TOKEN=t"));
  }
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

TEST_F(ReceiverTest, NamesFromRequestsStayInsideTheMediaFolder) {
  const std::string media = "data:image/png;base64," +
                            Base64(std::string("\x89PNG\r\n\x1a\n", 8) +
                                   std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
  for (std::string pid : {"..%2F..%2Fescape", "%2Ftmp%2Fx", ".hidden"}) {
    ASSERT_TRUE(Send("GET", "/wexa/urlsave/saveMedia.php?&PID=" + pid + "&SEQNUM=0&MEDIA=" +
                                Escape(media)));
  }
  EXPECT_TRUE(receiver_->Pictures().empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "media"));
}

TEST(ReceiverProgramTest, PrintsItsPortThenOneLinePerRequest) {
  TempDir dir;
  glimra::testing::ChildProcess child(
      {glimra::testing::BinDir() + "/zelmor-receiver", "--port", "0", "--answer", "TRUE-from-cli"},
      {}, dir / "out", dir / "err");
  int port = 0;
  for (int i = 0; i < 400 && port == 0; ++i) {
    std::string out = ReadFile(dir / "out");
    auto colon = out.rfind(':', out.find('\n'));
    if (out.rfind("listening on http://127.0.0.1:", 0) == 0 && out.find('\n') != std::string::npos) {
      port = std::stoi(out.substr(colon + 1));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_GT(port, 0) << ReadFile(dir / "err");
  httplib::Client client("127.0.0.1", port);
  auto r = client.Get("/wexa/urlsave/saveComment.php?&PID=9&COMMENT=ok%20then&TOKEN=abc");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "TRUE-from-cli");
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  std::string out = ReadFile(dir / "out");
  EXPECT_NE(out.find("GET /wexa/urlsave/saveComment.php  PID=9 COMMENT=\"ok then\" TOKEN=***"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace glimra::receiver
