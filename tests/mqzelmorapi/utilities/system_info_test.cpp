/*
 * Tests an object's system helpers against the fixture's fake platform. Sleeping is recorded as
 * pauses on a fake sleeper, and environment and identity lookups read fake values. DownloadTest
 * starts a local HTTP server whose three routes serve a fixed CSV body, a slow body and an endless
 * one. The download tests check the returned code (1 stored, 0 nothing stored, -1 the body or
 * folder could not be written) and what is left in the target folder afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "automation/error.h"
#include "tests/mqzelmorapi/core/object_fixture.h"
#include "tests/support/http_server.h"

namespace glimra::testing {
namespace {

using automation::AutomationError;
using automation::Variant;

class SystemInfoTest : public ObjectTest {};

// The recorded pauses show GoSleep takes seconds and stores milliseconds: 0 gives 0 and 32 gives
// 32000. A negative count is taken as one second, so -5 gives 1000.
TEST_F(SystemInfoTest, GoSleepCountsSixteenBitsOfMilliseconds) {
  auto o = NewObject();
  for (std::int16_t s : {std::int16_t{-5}, std::int16_t{0}, std::int16_t{32}}) {
    EXPECT_TRUE(o->system().GoSleep(s).IsEmpty());
  }
  EXPECT_EQ(platform.sleeper->pauses, (std::vector<std::uint32_t>{1000, 0, 32000}));
  // 33 seconds is 33000 ms, above the 16-bit maximum of 32767, so GoSleep raises error 6 with the
  // description "Overflow".
  try {
    o->system().GoSleep(33);
    FAIL() << "33 seconds do not fit";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), 6);
    EXPECT_EQ(e.description(), "Overflow");
  }
  // The refused call must record no pause, so only the loop's three pauses remain.
  EXPECT_EQ(platform.sleeper->pauses.size(), 3u);
}

TEST_F(SystemInfoTest, EnvironmentAndIdentity) {
  // The padded value shows that GetUserName trims the name and upper-cases it.
  platform.environment->vars["USERNAME"] = " alice ";
  platform.environment->vars["GLIMRA_X"] = "value";
  auto o = NewObject();
  // A missing, empty, unknown or null name gives an empty string rather than raising an error.
  Variant missing = Variant::Missing(), empty(""), unset("NOT_SET_ANYWHERE"), set("GLIMRA_X"),
          null = Variant::Null();
  EXPECT_EQ(o->system().GetSystemEnvironmentVariable(missing), "");
  EXPECT_EQ(o->system().GetSystemEnvironmentVariable(empty), "");
  EXPECT_EQ(o->system().GetSystemEnvironmentVariable(unset), "");
  EXPECT_EQ(o->system().GetSystemEnvironmentVariable(null), "");
  EXPECT_EQ(o->system().GetSystemEnvironmentVariable(set), "value");

  EXPECT_EQ(o->system().GetUserName(), "ALICE");
  EXPECT_EQ(o->system().GetComputerName(), "PC7");
  std::string upper_profile;
  // The profile path is upper-cased character by character with std::toupper, to match the form
  // GetUserProfile returns.
  for (char c : profile.path().string()) upper_profile += static_cast<char>(std::toupper(c));
  EXPECT_EQ(o->system().GetUserProfile(), upper_profile);
}

// Lists the file names directly inside folder, without recursing, in directory_iterator order. The
// download tests use it to see what a call left behind.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

// Registers every route before Start, so the server answers all three paths from the first
// request.
class DownloadTest : public ObjectTest {
 protected:
  DownloadTest() {
    server.server().Get("/files/report.csv", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("a;b\n1;2\n", "text/csv");
    });
  // One byte every 100 ms for a minute, and a body without end.
  server.server().Get("/trickle.bin", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [](std::size_t offset, httplib::DataSink& sink) {
                                       // Returning false ends the stream after about 601 bytes. At
                                       // 100 ms per byte this takes over a minute, far past the
                                       // one-second timeout set in
                                       // TimeAndSizeLimitsComeFromTheSettings.
                                       if (offset > 600) return false;
                                       std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                       return sink.write("x", 1);
                                     });
  });
  server.server().Get("/endless.bin", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [](std::size_t, httplib::DataSink& sink) {
                                       // The same static 64 KiB block is written on every call, so
                                       // a cap of 100000 bytes is passed on the second block.
                                       static const std::string block(64 * 1024, 'y');
                                       return sink.write(block.data(), block.size());
                                     });
  });
    server.Start();
  }
  HttpServer server;
};

// The stored file is named after the last URL path segment without its query (report.csv). The
// trailing slash is stripped from the caller's path Variant, which DownloadFile writes back.
TEST_F(DownloadTest, StoresUnderTheUrlNameAndShortensTheCallersFolder) {
  auto o = NewObject();
  std::string folder = profile / "downloads";
  Variant url(server.Url("/files/report.csv?x=1")), path(folder + "/");
  EXPECT_EQ(o->system().DownloadFile(url, path), 1);
  EXPECT_EQ(path.string_value(), folder);
  EXPECT_EQ(ReadFile(folder + "/report.csv"), "a;b\n1;2\n");
}

// A 404 answer and an unreachable host both return 0. The target folder is still created first and
// is left empty.
TEST_F(DownloadTest, NothingDeliveredGivesZeroButTheFolderExists) {
  auto o = NewObject();
  std::string folder = profile / "empty";
  Variant missing(server.Url("/files/none.csv")), path(folder);
  EXPECT_EQ(o->system().DownloadFile(missing, path), 0);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  // The URL uses port 1 on loopback, where the test expects no listener.
  Variant unreachable("http://127.0.0.1:1/x.txt"), other(profile / "other/");
  EXPECT_EQ(o->system().DownloadFile(unreachable, other), 0);
  EXPECT_TRUE(std::filesystem::is_directory(profile / "other"));
}

TEST_F(DownloadTest, ABodyThatCannotBeStoredGivesMinusOne) {
  auto o = NewObject();
  std::string folder = profile / "taken";
  // A folder that already holds the target name blocks the write, giving -1. Entries then shows
  // that no other file was left beside it.
  std::filesystem::create_directories(folder + "/report.csv");  // the target name is a folder
  Variant url(server.Url("/files/report.csv")), path(folder);
  EXPECT_EQ(o->system().DownloadFile(url, path), -1);
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"report.csv"});
}

// Writes sDownloadTimeout 1 and sDownloadMaxBytes 100000 into the "setting" section of the config
// file. DownloadFile must then give 0 both for the slow body and for the oversized one.
TEST_F(DownloadTest, TimeAndSizeLimitsComeFromTheSettings) {
  auto o = NewObject();
  Variant key("sDownloadTimeout"), value("1"), section("setting"), file(ConfigFile());
  ASSERT_EQ(o->config().WriteIni(section, key, value, file), 1);
  Variant size_key("sDownloadMaxBytes"), size("100000");
  ASSERT_EQ(o->config().WriteIni(section, size_key, size, file), 1);

  std::string folder = profile / "limited";
  auto start = std::chrono::steady_clock::now();
  Variant slow(server.Url("/trickle.bin")), path(folder);
  EXPECT_EQ(o->system().DownloadFile(slow, path), 0);
  // The 30-second bound shows the one-second timeout cut the minute-long trickle short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  Variant endless(server.Url("/endless.bin"));
  EXPECT_EQ(o->system().DownloadFile(endless, path), 0);
  // Neither aborted body may leave a file behind. The streamed message names the first stray
  // entry, if there is one.
  EXPECT_TRUE(Entries(folder).empty()) << Entries(folder).front();  // no part file either
}

// The parent folders do not exist and are not created, so the call gives -1. The path Variant is
// still shortened.
TEST_F(DownloadTest, AFolderThatCannotBeCreatedGivesMinusOne) {
  auto o = NewObject();
  Variant url(server.Url("/files/report.csv")), path(profile / "no/parent/");
  EXPECT_EQ(o->system().DownloadFile(url, path), -1);
  EXPECT_EQ(path.string_value(), profile / "no/parent");
}

}  // namespace
}  // namespace glimra::testing
