/*
 * Downloads a URL with libcurl into a folder, under the name DownloadFileName derives, writing
 * through ReplaceInFolder into a temporary file. Leftover part files of the same name are swept
 * before a new one is made. Inside the callback, returning false with errno set signals a disk
 * failure, which is raised as a file or folder error. A transfer failure, including going over the
 * size limit, is thrown as TransferFailed and comes back as a DownloadResult error with nothing
 * delivered.
 */
#include "platform/posix/curl_downloader.h"

#include "platform/errors.h"
#include "platform/posix/curl_http_client.h"
#include "platform/posix/curl_library.h"
#include "platform/posix/fd_io.h"
#include "platform/posix/replace_file.h"
#include "platform/posix/stale_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace glimra::platform {
namespace {

// State shared between the transfer and WriteToFd: the running byte count, the limit it is checked
// against, and why the write callback stopped.
struct Sink {
  int fd = -1;
  std::int64_t written = 0;
  std::int64_t max_bytes = 0;
  bool too_large = false;
  int error = 0;  // errno of a failed write
};

// Bytes are counted before anything is written, so a chunk that would pass the limit is refused
// whole. With max 1000 and 900 already written, a 200-byte chunk makes written 1100 and none of it
// is stored.
size_t WriteToFd(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t total = size * count;
  // A short count makes libcurl stop with a write error.
  sink->written += static_cast<std::int64_t>(total);
  if (sink->written > sink->max_bytes) {
    sink->too_large = true;
    return 0;
  }
  if (WriteAll(sink->fd, std::string_view(data, total))) return total;
  // The errno from WriteAll is kept so that the disk's error is reported, not libcurl's generic
  // write error.
  sink->error = errno;
  return 0;
}

class CurlDownloader final : public Downloader {
 public:
  DownloadResult Download(std::string_view url, std::string_view folder,
                          const DownloadLimits& limits) override {
    DownloadResult result;
    Curl();  // libcurl loaded (or error 48) before the folder is touched
    std::string name = DownloadFileName(url);
    std::string dir(folder);
    std::string target = dir + "/" + name;
    ReplaceOptions options;
    options.mode = 0666;
    options.under_umask = true;
    // The prefix carries the file name, so the sweep below removes only part files left by
    // downloads of this same name.
    options.temp_prefix = "." + name + ".part";
    Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd) RaiseErrno(errno, Operand::Folder, dir);
    SweepStaleTemporaries(dir_fd.get(), options.temp_prefix);

    // A transfer that failed delivers nothing; it is no error of the disk.
    struct TransferFailed {
      std::string why;
    };
    // Set once ReplaceInFolder has reached the callback; it decides whether a later failure names
    // the target file or the folder.
    bool made = false;
    int failed = 0;
    try {
      // A nonzero result is an errno value. A TransferFailed thrown inside the callback passes
      // through and is caught below.
      failed = ReplaceInFolder(dir_fd.get(), name, options, [&](int fd) {
        made = true;
        CURL* curl = curl_easy_init();
        if (curl == nullptr) throw TransferFailed{"cannot start a transfer"};
        std::string address(url);
        char error_text[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp,ftps");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        // Only the default connect and stall time-outs are taken here; the total time and size
        // come from limits.
        ApplyTimeouts(curl, HttpTimeouts{});
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout_ms));
        // A declared length over max_bytes ends the transfer early. WriteToFd enforces the same
        // limit for bodies that declare no length.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(limits.max_bytes));
        Sink sink{fd, 0, limits.max_bytes, false};
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteToFd);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        CURLcode code = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        // The disk failed, not the transfer: an error, not "nothing delivered".
        if (sink.error != 0) {
          errno = sink.error;
          return false;
        }
        if (code != CURLE_OK) {
          // Either sign of oversize gives the same size message. Otherwise libcurl's error buffer
          // is preferred over the generic text for the code.
          throw TransferFailed{sink.too_large || code == CURLE_FILESIZE_EXCEEDED
                                   ? "larger than " + std::to_string(limits.max_bytes) + " bytes"
                                   : (error_text[0] ? error_text : curl_easy_strerror(code))};
        }
        return true;
      });
    } catch (const TransferFailed& e) {
      result.error = e.why;
      return result;
    }
    if (failed != 0) RaiseErrno(failed, made ? Operand::File : Operand::Folder, made ? target : dir);
    result.delivered = true;
    result.stored_path = target;
    return result;
  }
};

}  // namespace

std::unique_ptr<Downloader> NewCurlDownloader() { return std::make_unique<CurlDownloader>(); }

}  // namespace glimra::platform
