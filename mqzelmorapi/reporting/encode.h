// Base64 of files, as the service takes pictures.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/sleeper.h"

namespace glimra::zelmor {

// Writes the standard base64 of `source` (RFC 4648 alphabet and padding, no
// line breaks, no "data:" prefix) into `target`, replacing it whole: readers
// see the old file or the new one, never a mix. A missing source raises 53
// before the target is touched. Pending messages are processed between blocks.
void EncodeFileBase64(platform::FileSystem& fs, std::string_view source, std::string_view target,
                      platform::Sleeper& sleeper);

// The last line of a text file (lines end at CRLF, CR or LF); raises 53 when it cannot be read.
std::string ReadLastLine(const platform::FileSystem& fs, std::string_view path);

}  // namespace glimra::zelmor
