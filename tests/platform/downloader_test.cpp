/*
 * Tests the curl-backed Downloader against a local HTTP server started for each test. The fixture
 * registers routes for a 404, a redirect, a truncated body and a catch-all before starting the
 * server. The catch-all records each requested path under a mutex and serves body_, which a test
 * may swap mid-test. Checks cover that a body is stored under the URL's last path segment, that
 * failed transfers leave no files, that part files are swept by age, and that no name escapes the
 * target folder. DownloadFileName's sanitizing rules are also tested directly.
 */
#include "platform/downloader.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/curl_downloader.h"
#include "tests/support/http_server.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"
#include "tests/support/helpers.h"

namespace glimra::platform {
namespace {

using glimra::testing::BinaryBytes;
using glimra::testing::ClosedPort;

using glimra::testing::HttpServer;
using glimra::testing::ReadFile;
using glimra::testing::TempDir;

// Names of everything below `root`, relative to it, sorted.
std::vector<std::string> Listing(const std::filesystem::path& root) {
  std::vector<std::string> names;
  // Recursive, so any nested entry shows as "dir/name"; the tests rely on this to catch writes
  // into subdirectories.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    names.push_back(std::filesystem::relative(entry.path(), root).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The target folder "in"; tests check that the root holds nothing else.
    std::filesystem::create_directory(folder_);
    auto& s = server_.server();
    // httplib tries handlers in registration order, so the specific routes must come before the
    // catch-all regex.
    s.Get("/missing/.*", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    s.Get("/moved/(.*)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect("/files/" + req.matches[1].str(), 302);
    });
    // Sends the first part of a longer body, then drops the connection.
    s.Get("/cut/.*", [this](const httplib::Request&, httplib::Response& res) {
      // Advertises the full body_ size but writes only bytes 0..8191. The second call, at offset
      // 8192, returns false and aborts, so the client receives a short body.
      res.set_content_provider(body_.size(), "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= 8192) return false;
                                 sink.write(body_.data() + offset, 8192);
                                 return true;
                               });
    });
    // Everything else: the current body, whatever the path (decoded control bytes included).
    s.Get(R"([\s\S]*)", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on the server thread while tests read paths_ and replace body_, hence the
      // lock.
      std::lock_guard<std::mutex> lock(mutex_);
      paths_.push_back(req.path);
      res.set_content(body_, "application/octet-stream");
    });
    server_.Start();
  }

  std::string Url(const std::string& path) const { return server_.Url(path); }

  TempDir root_;
  std::string folder_ = root_ / "in";
  // 300*1024+3 = 307203 bytes, far more than the 8192 bytes the /cut route sends before dropping.
  std::string body_ = BinaryBytes(300 * 1024 + 3, 7);
  std::mutex mutex_;
  std::vector<std::string> paths_;
  HttpServer server_;  // last: stops serving before the members its handlers use go away
  std::unique_ptr<Downloader> downloader_ = NewCurlDownloader();
};

TEST_F(DownloaderTest, StoresTheBodyUnderTheLastPathSegment) {
  struct Case {
    std::string path;
    std::string name;
  };
  // Query strings and fragments are cut off even when they contain slashes, so only the path names
  // the file.
  const std::vector<Case> cases = {
      {"/files/data.bin", "data.bin"},
      {"/files/report.pdf?version=2&x=/y", "report.pdf"},
      {"/files/page.html#top/part", "page.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DownloadResult r = downloader_->Download(Url(c.path), folder_);
    ASSERT_TRUE(r.delivered) << r.error;
    EXPECT_EQ(r.stored_path, folder_ + "/" + c.name);
    // Compared under EXPECT_TRUE so that a mismatch reports "stored bytes differ" instead of
    // printing both 300 KiB bodies.
    EXPECT_TRUE(ReadFile(folder_ + "/" + c.name) == body_) << "stored bytes differ";
  }
  EXPECT_EQ(Listing(folder_), (std::vector<std::string>{"data.bin", "page.html", "report.pdf"}));
}

TEST_F(DownloaderTest, ASecondDownloadReplacesTheFile) {
  ASSERT_TRUE(downloader_->Download(Url("/files/data.bin"), folder_).delivered);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped under the lock because the server thread reads body_.
    body_ = "second";
  }
  DownloadResult r = downloader_->Download(Url("/files/data.bin"), folder_);
  ASSERT_TRUE(r.delivered) << r.error;
  EXPECT_EQ(ReadFile(folder_ + "/data.bin"), "second");
  // Only one entry remains, so no temporary or backup file is left beside the replaced one.
  EXPECT_EQ(Listing(folder_), std::vector<std::string>{"data.bin"});
}

TEST_F(DownloaderTest, FollowsRedirects) {
  DownloadResult r = downloader_->Download(Url("/moved/data.bin"), folder_);
  ASSERT_TRUE(r.delivered) << r.error;
  ASSERT_EQ(Listing(folder_).size(), 1u);
  EXPECT_TRUE(ReadFile(r.stored_path) == body_);
  // /moved/ has its own route, so the catch-all logs only the redirect target, which proves the
  // client followed it.
  EXPECT_EQ(paths_, std::vector<std::string>{"/files/data.bin"});
}

TEST_F(DownloaderTest, FailedTransfersLeaveNothingBehind) {
  struct Case {
    const char* what;
    std::string url;
    std::string folder;
  };
  // An HTTP error status, a body cut short, and a refused connection.
  const std::vector<Case> cases = {
      {"HTTP 404", Url("/missing/data.bin"), folder_},
      {"connection dropped mid-body", Url("/cut/data.bin"), folder_},
      {"closed port", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/data.bin", folder_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DownloadResult r = downloader_->Download(c.url, c.folder);
    EXPECT_FALSE(r.delivered);
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(r.stored_path.empty());
    // gtest evaluates the streamed message only on failure, so front() runs only when the listing
    // is nonempty.
    EXPECT_TRUE(Listing(folder_).empty()) << Listing(folder_).front();
  }
  // Nothing may appear beside "in" either.
  EXPECT_EQ(Listing(root_.path()), std::vector<std::string>{"in"});
}

TEST_F(DownloaderTest, StoreFailuresRaiseTheFileError) {
  // A missing target folder raises error 76 instead of returning delivered=false.
  auto e = glimra::testing::Raised([&] { (void)downloader_->Download(Url("/files/data.bin"), root_ / "nowhere"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), 76);
  // A directory with the target name blocks the store; it must raise and leave no part file
  // behind.
  std::filesystem::create_directory(folder_ + "/data.bin");
  e = glimra::testing::Raised([&] { (void)downloader_->Download(Url("/files/data.bin"), folder_); });
  ASSERT_TRUE(e);
  EXPECT_EQ(Listing(folder_), std::vector<std::string>{"data.bin"});
}

TEST_F(DownloaderTest, FileTakesTheUmaskAndStalePartFilesAreSwept) {
  // Two part files with the ".<name>.part<suffix>" shape. Only `stale` is aged 120 s, so the
  // listing below shows that sweeping goes by age and spares a recent one.
  std::string stale = folder_ + "/.data.bin.partAb12Cd";
  std::string live = folder_ + "/.data.bin.partXy34Zw";
  glimra::testing::WriteFile(stale, "old");
  glimra::testing::WriteFile(live, "in progress");
  timespec old_times[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), old_times, 0), 0);

  // The umask is changed only around Download and then restored; 0666 & ~027 gives the expected
  // 0640.
  mode_t saved = ::umask(027);
  DownloadResult r = downloader_->Download(Url("/files/data.bin"), folder_);
  ::umask(saved);
  ASSERT_TRUE(r.delivered) << r.error;
  struct stat st {};
  ASSERT_EQ(::stat(r.stored_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Listing(folder_), (std::vector<std::string>{".data.bin.partXy34Zw", "data.bin"}));
}

TEST_F(DownloaderTest, NeverWritesOutsideTheFolder) {
  // Percent-encoded dot segments, slashes, backslashes, NUL/CR/LF, and a 300-character name; each
  // must still be delivered directly inside folder_.
  const std::vector<std::string> paths = {
      "/x/%2e%2e%2fescape.txt",
      "/x/..%2f..%2fescape2.txt",
      "/x/..%5c..%5cescape3.txt",
      "/x/%2e%2e",
      "/x/%2e",
      "/x/a%00%0a%0d%2fb",
      "/x/" + std::string(300, 'n'),
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    DownloadResult r = downloader_->Download(Url(path), folder_);
    ASSERT_TRUE(r.delivered) << r.error;
    EXPECT_EQ(std::filesystem::path(r.stored_path).parent_path(), folder_);
    EXPECT_TRUE(ReadFile(r.stored_path) == body_);
  }
  // Only plain files directly inside the folder, nothing beside it.
  for (const std::string& name : Listing(folder_)) {
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder_ + "/" + name)) << name;
  }
  for (const std::string& name : Listing(root_.path())) {
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_TRUE(name == "in" || name.rfind("in/", 0) == 0) << name << " is outside the folder";
  }
}

// %XX is decoded, but decoded slashes and backslashes are dropped rather than turned into
// separators, and control bytes including 0x7f are removed. Invalid escapes such as "%zz" or a
// trailing "%" stay literal. "..etcpasswd" shows that dots survive inside a longer name, while an
// empty, ".", ".." or absent segment gives "download".
TEST(DownloadFileNameTest, TakesTheLastSegmentMadeSafe) {
  struct Case {
    const char* url;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"http://h/a/b.txt", "b.txt"},
      {"http://h/a/b%20c.txt", "b c.txt"},
      {"http://h/x/%2e%2e%2fetc%2fpasswd", "..etcpasswd"},
      {"http://h/", "download"},
      {"http://h", "download"},
      {"http://h/a/", "download"},
      {"http://h/..", "download"},
      {"http://h/%2e%2e", "download"},
      {"http://h/%2E", "download"},
      {"http://h/a%00b", "ab"},
      {"http://h/a%0d%0ab%7f", "ab"},
      {"http://h/a?b=c/d#e", "a"},
      {"http://h/a#b/c", "a"},
      {"http://h/a\\b\\c.txt", "abc.txt"},
      {"http://h/a%5cb", "ab"},
      {"http://h/100%", "100%"},
      {"http://h/a%zz", "a%zz"},
      {"http://h:8080/dir/file.tar.gz", "file.tar.gz"},
      // A query or fragment right after the host: no path segment at all.
      {"http://h?a=b/c", "download"},
      {"http://h#x/y", "download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(DownloadFileName(c.url), c.name);
  }
}

TEST(DownloadFileNameTest, NameIsAlwaysOneUsableEntry) {
  std::string bytes;
  // Every byte value 1..255 raw in the path.
  for (int b = 1; b < 256; ++b) bytes += static_cast<char>(b);
  for (const std::string& url :
       {"http://h/" + bytes, "http://h/" + std::string(1000, 'x'), std::string("http://h/%2f%2f"),
        std::string("http://h/%5c%5c%2e%2e")}) {
    SCOPED_TRACE(url.substr(0, 40));
    std::string name = DownloadFileName(url);
    EXPECT_FALSE(name.empty());
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    // Built with length 3 so the NUL is part of the set; a plain literal would stop at it.
    EXPECT_EQ(name.find_first_of(std::string("/\\\0", 3)), std::string::npos) << name;
    // The 1000-character input must come out at 200 bytes or fewer.
    EXPECT_LE(name.size(), 200u);
  }
}

}  // namespace
}  // namespace glimra::platform
