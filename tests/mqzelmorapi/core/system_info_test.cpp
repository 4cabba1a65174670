/*
 * Tests the system calls of GlimraTest on the fixture's platform: sleeping through the recording
 * sleeper, environment lookups, and identity values upper-cased. DownloadFile is run against a
 * local HTTP server started for each download test, which serves a single CSV file. That covers
 * the return codes 1, 0 and -1, the folder created for the file, and the trailing slash removed
 * from the caller's folder argument.
 */
#include <gtest/gtest.h>

#include <filesystem>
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

// GoSleep takes whole seconds in 16 bits and pauses in milliseconds. 32 gives 32000, while 33
// gives 33000, which is over 32767, so it raises error 6 "Overflow" without pausing. A negative
// count is recorded as a 1000 ms pause.
TEST_F(SystemInfoTest, GoSleepCountsSixteenBitsOfMilliseconds) {
  auto o = NewObject();
  for (std::int16_t s : {std::int16_t{-5}, std::int16_t{0}, std::int16_t{32}}) {
    EXPECT_TRUE(o->GoSleep(s).IsEmpty());
  }
  EXPECT_EQ(platform.sleeper->pauses, (std::vector<std::uint32_t>{1000, 0, 32000}));
  try {
    o->GoSleep(33);
    FAIL() << "33 seconds do not fit";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), 6);
    EXPECT_EQ(e.description(), "Overflow");
  }
  EXPECT_EQ(platform.sleeper->pauses.size(), 3u);
}

TEST_F(SystemInfoTest, EnvironmentAndIdentity) {
  // The spaces around the user name are trimmed before it is upper-cased.
  platform.environment->vars["USERNAME"] = " alice ";
  platform.environment->vars["GLIMRA_X"] = "value";
  auto o = NewObject();
  Variant missing = Variant::Missing(), empty(""), unset("NOT_SET_ANYWHERE"), set("GLIMRA_X"),
          null = Variant::Null();
  // Missing, empty, unknown and Null names all give an empty string rather than an error.
  EXPECT_EQ(o->GetSystemEnvironmentVariable(missing), "");
  EXPECT_EQ(o->GetSystemEnvironmentVariable(empty), "");
  EXPECT_EQ(o->GetSystemEnvironmentVariable(unset), "");
  EXPECT_EQ(o->GetSystemEnvironmentVariable(null), "");
  EXPECT_EQ(o->GetSystemEnvironmentVariable(set), "value");

  EXPECT_EQ(o->GetUserName(), "ALICE");
  EXPECT_EQ(o->GetComputerName(), "PC7");
  std::string upper_profile;
  for (char c : profile.path().string()) upper_profile += static_cast<char>(std::toupper(c));
  EXPECT_EQ(o->GetUserProfile(), upper_profile);
}

class DownloadTest : public ObjectTest {
 protected:
  DownloadTest() {
    // Only this path has content; any other path delivers nothing.
    server.server().Get("/files/report.csv", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("a;b\n1;2\n", "text/csv");
    });
    server.Start();
  }
  HttpServer server;
};

TEST_F(DownloadTest, StoresUnderTheUrlNameAndShortensTheCallersFolder) {
  auto o = NewObject();
  std::string folder = profile / "downloads";
  // The query string is not part of the stored file name. The trailing slash is removed from the
  // caller's own folder Variant.
  Variant url(server.Url("/files/report.csv?x=1")), path(folder + "/");
  EXPECT_EQ(o->DownloadFile(url, path), 1);
  EXPECT_EQ(path.string_value(), folder);
  EXPECT_EQ(ReadFile(folder + "/report.csv"), "a;b\n1;2\n");
}

// A 404 and an unreachable port both give 0, yet the target folder is still created, and here left
// empty.
TEST_F(DownloadTest, NothingDeliveredGivesZeroButTheFolderExists) {
  auto o = NewObject();
  std::string folder = profile / "empty";
  Variant missing(server.Url("/files/none.csv")), path(folder);
  EXPECT_EQ(o->DownloadFile(missing, path), 0);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  Variant unreachable("http://127.0.0.1:1/x.txt"), other(profile / "other/");
  EXPECT_EQ(o->DownloadFile(unreachable, other), 0);
  EXPECT_TRUE(std::filesystem::is_directory(profile / "other"));
}

TEST_F(DownloadTest, AFolderThatCannotBeCreatedGivesMinusOne) {
  auto o = NewObject();
  // A folder whose parent is missing gives -1, and the trailing slash is still removed from the
  // argument.
  Variant url(server.Url("/files/report.csv")), path(profile / "no/parent/");
  EXPECT_EQ(o->DownloadFile(url, path), -1);
  EXPECT_EQ(path.string_value(), profile / "no/parent");
}

}  // namespace
}  // namespace glimra::testing
