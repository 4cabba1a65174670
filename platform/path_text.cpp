/*
 * Normalizes slash-separated path text and tests whether one path lies at or under another, using
 * string work alone. IsSameOrAncestor relies on both of its inputs already being absolute and in
 * LexicallyNormal form.
 */
#include "platform/path_text.h"

#include <vector>

namespace glimra::platform {

std::string LexicallyNormal(std::string_view path) {
  if (path.empty()) return {};
  const bool absolute = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  // The loop runs while at <= size so the last part after the final '/' is taken. A trailing '/'
  // yields an empty part, which is skipped.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A '..' removes a real part before it. With none to remove, a relative path keeps it
      // ("../../x" stays as is), while at the root it is dropped ("/.." gives "/").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (absolute) continue;  // nothing above the root
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

bool IsSameOrAncestor(std::string_view ancestor, std::string_view path) {
  if (!path.starts_with(ancestor)) return false;
  // The boundary check stops "/a" from counting as above "/ab". "/" is the one ancestor that
  // already ends on a separator.
  return path.size() == ancestor.size() || ancestor == "/" || path[ancestor.size()] == '/';
}

}  // namespace glimra::platform
