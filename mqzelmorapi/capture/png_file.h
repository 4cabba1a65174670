// Pictures as PNG files, written so that no reader ever sees half a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/screen_capturer.h"

namespace glimra::zelmor {

// zlib level and libpng row-filter set. The default (level 1, the "up"
// filter alone) was chosen by measurement on a desktop-like 1920x1080 screen
// (bench/capture_bench.cpp): as fast as no filter at all and a third smaller;
// higher levels or adaptive filtering cost more time than the budget of a
// screenshot allows for a few tens of kilobytes.
struct PngOptions {
  int level;
  int filters;
};
PngOptions DefaultPngOptions();

// The encoded file; raises AutomationError when libpng fails.
std::vector<std::uint8_t> EncodePng(const platform::Picture& picture,
                                    const PngOptions& options = DefaultPngOptions());

// Replaces `path` whole through `fs` (0666 less the umask). Raises the
// classic file errors (76 for a missing folder, 70 when not writable).
void WritePngFile(platform::FileSystem& fs, const std::string& path, const platform::Picture& picture);

// A picture kept aside until it may take its name: written to a new file
// `folder` + kAsidePrefix + six letters or digits, whose path is returned.
// Raises as WritePngFile does.
inline constexpr const char* kAsidePrefix = ".glimra-shot-";
std::string WritePngAside(platform::FileSystem& fs, const std::string& folder,
                          const platform::Picture& picture);
// Renames a picture kept aside to `path`, replacing a picture of that name.
void PlacePngAside(platform::FileSystem& fs, const std::string& aside, const std::string& path);
// Removes the pictures that writers killed before placing them left in
// `folder` more than a minute ago. Never raises.
void SweepStaleAside(platform::FileSystem& fs, const std::string& folder);

// A PNG file decoded to RGB; raises AutomationError 5 for a file that is no
// PNG, and the classic file errors when it cannot be read.
platform::Picture ReadPngFile(const platform::FileSystem& fs, const std::string& path);
// The same for a PNG held in memory.
platform::Picture DecodePng(const std::uint8_t* data, std::size_t size);

// Whether every pixel has the colour of the first, give or take a little:
// a black frame from a display nobody draws on, a blank page. Such a picture
// shows nothing and is not kept as evidence.
bool IsUniform(const platform::Picture& picture);
inline constexpr const char* kBlankPictureNote = "no picture: the screen was blank";

}  // namespace glimra::zelmor
