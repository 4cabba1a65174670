/*
 * Derives a safe file name from a URL. It drops the scheme and authority, then the query and
 * fragment, and keeps the last path segment. That segment is percent-decoded, and any byte that
 * could leave the target folder or is a control character is removed.
 */
#include "platform/downloader.h"

#include "text/text.h"

namespace glimra::platform {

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
    // Both hex digits must be present and valid; otherwise the '%' and what follows are kept as
    // written, as in "%zz" or a trailing "%4".
    if (c == '%' && i + 2 < path.size() && text::HexValue(path[i + 1]) >= 0 && text::HexValue(path[i + 2]) >= 0) {
      c = static_cast<char>(text::HexValue(path[i + 1]) * 16 + text::HexValue(path[i + 2]));
      i += 2;
    }
    // A decoded separator must not lead out of the target folder.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
    name += c;
  }
  if (name.size() > 200) name.resize(200);
  // "." and ".." would name folders, and decoding "%2e%2e" can produce them, so they fall back to
  // the default name.
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

}  // namespace glimra::platform
