// Downloads of a URL into a folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace glimra::platform {

struct DownloadResult {
  bool delivered = false;   // a file was received and stored
  std::string stored_path;  // where it was stored
  std::string error;        // why not, for callers that show it
};

// Bounds of one download: a trickling or endless body is given up.
struct DownloadLimits {
  std::int64_t timeout_ms = 10 * 60 * 1000;
  std::int64_t max_bytes = std::int64_t{2} << 30;
};

class Downloader {
 public:
  virtual ~Downloader() = default;
  // Fetches `url` and stores the body in `folder` (which must exist) under the
  // URL's last path segment, made safe; never writes outside `folder`. A failed
  // transfer, an HTTP error status or a limit reached delivers nothing and
  // leaves no file. The stored file takes the umask, as any new file.
  // Raises AutomationError 48 when the transfer library cannot be loaded, and
  // the file error (53, 70, 75, 76) when the body cannot be stored.
  [[nodiscard]] virtual DownloadResult Download(std::string_view url, std::string_view folder,
                                                const DownloadLimits& limits = {}) = 0;
};

// The file name a download of `url` is stored under: the last path segment,
// percent-decoded, without query or fragment; separators and control bytes
// removed; "download" when nothing usable is left.
std::string DownloadFileName(std::string_view url);

}  // namespace glimra::platform
