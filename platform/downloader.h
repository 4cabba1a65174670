// Downloads of a URL into a folder.
#pragma once

#include <string>
#include <string_view>

namespace glimra::platform {

struct DownloadResult {
  bool delivered = false;   // a file was received and stored
  std::string stored_path;  // where it was stored
  std::string error;        // why not, for callers that show it
};

class Downloader {
 public:
  virtual ~Downloader() = default;
  // Fetches `url` and stores the body in `folder` (which must exist) under the
  // URL's last path segment, made safe; never writes outside `folder`. A failed
  // transfer or an HTTP error status delivers nothing and leaves no file.
  // Raises AutomationError 48 when the transfer library cannot be loaded.
  virtual DownloadResult Download(std::string_view url, std::string_view folder) = 0;
};

// The file name a download of `url` is stored under: the last path segment,
// percent-decoded, without query or fragment; separators and control bytes
// removed; "download" when nothing usable is left.
std::string DownloadFileName(std::string_view url);

}  // namespace glimra::platform
