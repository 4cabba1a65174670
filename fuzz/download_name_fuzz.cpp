// The name a download is stored under, for any URL: one entry of the target
// folder, never a path out of it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/downloader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  std::string name = glimra::platform::DownloadFileName(url);
  if (name.empty() || name.size() > 200 || name == "." || name == ".." ||
      name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    std::abort();
  }
  return 0;
}
