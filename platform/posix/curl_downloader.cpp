#include "platform/posix/curl_downloader.h"

#include "platform/posix/curl_library.h"
#include "platform/posix/fd_io.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace glimra::platform {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

size_t WriteToFd(char* data, size_t size, size_t count, void* user) {
  size_t total = size * count;
  // A short count makes libcurl stop with a write error.
  return WriteAll(*static_cast<int*>(user), std::string_view(data, total)) ? total : 0;
}

class CurlDownloader final : public Downloader {
 public:
  DownloadResult Download(std::string_view url, std::string_view folder) override {
    DownloadResult result;
    const CurlLibrary& curl_api = Curl();
    std::string name = DownloadFileName(url);
    std::string dir(folder);
    std::string target = dir + "/" + name;
    std::string temp = dir + "/." + name + ".partXXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
      result.error = std::string("cannot create a file in ") + dir + ": " + std::strerror(errno);
      return result;
    }
    fchmod(fd, 0644);

    CURL* curl = curl_api.easy_init();
    if (curl == nullptr) {
      ::close(fd);
      ::unlink(temp.c_str());
      result.error = "cannot start a transfer";
      return result;
    }
    std::string address(url);
    char error_text[CURL_ERROR_SIZE] = {};
    curl_api.easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
    curl_api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp,ftps");
    curl_api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_api.easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    ApplyTimeouts(curl_api, curl, HttpTimeouts{});
    curl_api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_api.easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_api.easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteToFd);
    curl_api.easy_setopt(curl, CURLOPT_WRITEDATA, &fd);
    CURLcode code = curl_api.easy_perform(curl);
    curl_api.easy_cleanup(curl);

    bool closed = ::close(fd) == 0;
    if (code != CURLE_OK || !closed) {
      ::unlink(temp.c_str());
      result.error = code != CURLE_OK ? (error_text[0] ? error_text : curl_api.easy_strerror(code))
                                      : std::strerror(errno);
      return result;
    }
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
      result.error = std::string("cannot store ") + target + ": " + std::strerror(errno);
      ::unlink(temp.c_str());
      return result;
    }
    result.delivered = true;
    result.stored_path = target;
    return result;
  }
};

}  // namespace

std::string DownloadFileName(std::string_view url) {
  std::string_view path = url;
  if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
    path.remove_prefix(scheme + 3);
    // The authority ends at the first '/', '?' or '#'; only a '/' starts a path.
    auto end = path.find_first_of("/?#");
    path = end == std::string_view::npos || path[end] != '/' ? std::string_view()
                                                              : path.substr(end);
  }
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);

  std::string name;
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%' && i + 2 < path.size() && HexValue(path[i + 1]) >= 0 && HexValue(path[i + 2]) >= 0) {
      c = static_cast<char>(HexValue(path[i + 1]) * 16 + HexValue(path[i + 2]));
      i += 2;
    }
    // A decoded separator must not lead out of the target folder.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
    name += c;
  }
  if (name.size() > 200) name.resize(200);
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

std::unique_ptr<Downloader> NewCurlDownloader() { return std::make_unique<CurlDownloader>(); }

}  // namespace glimra::platform
