// Paths as text, without asking the file system.
#pragma once

#include <string>
#include <string_view>

namespace glimra::platform {

// The path with repeated and trailing '/' removed, "." parts dropped and each
// ".." taking away the part before it: "//a/./b/../c/" gives "/a/c". ".." at
// the root stays at the root; a relative path keeps the leading ".." it cannot
// resolve and is "." when nothing else is left; "" stays "". Links are not
// looked at: the result names what the text names, so every decision made on
// it holds for the action taken on it.
std::string LexicallyNormal(std::string_view path);

// True when `ancestor` is `path` or a folder above it. Both absolute and lexically normal.
bool IsSameOrAncestor(std::string_view ancestor, std::string_view path);

}  // namespace glimra::platform
