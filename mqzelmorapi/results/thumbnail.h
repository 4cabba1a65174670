// Screenshots scaled down for the report page, embedded as PNG data URIs.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace glimra::zelmor {

// The width of a thumbnail, and of a linked picture as the page shows it.
inline constexpr int kThumbWidth = 240;

// The picture at `path` scaled down to kThumbWidth as a PNG data URI; empty
// when it cannot be read or decoded (the page links the file then).
std::string Thumbnail(const platform::FileSystem& fs, const std::string& path);

}  // namespace glimra::zelmor
