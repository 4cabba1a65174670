// Base64, the one encoder: of files, as the service takes pictures, and of
// bytes in memory, as the report embeds its thumbnails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/sleeper.h"

namespace glimra::zelmor {

// The standard base64 of `bytes`: RFC 4648 alphabet and padding, no line breaks.
std::string Base64(std::span<const std::uint8_t> bytes);

// The same into `out`, which holds at least Base64Size(bytes.size()) chars;
// returns how many were written.
std::size_t Base64Into(std::span<const std::uint8_t> bytes, char* out);
constexpr std::size_t Base64Size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes the standard base64 of `source` (RFC 4648 alphabet and padding, no
// line breaks, no "data:" prefix) into `target`, replacing it whole: readers
// see the old file or the new one, never a mix. A missing source raises 53
// before the target is touched. Pending messages are processed between blocks.
void EncodeFileBase64(platform::FileSystem& fs, std::string_view source, std::string_view target,
                      platform::Sleeper& sleeper);

// The last line of a text file (lines end at CRLF, CR or LF); raises 53 when it cannot be read.
std::string ReadLastLine(const platform::FileSystem& fs, std::string_view path);

}  // namespace glimra::zelmor
