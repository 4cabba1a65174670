// Pictures as PNG files, written so that no reader ever sees half a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Writes a temporary file beside `path` and renames it over `path`. Raises
// the classic file errors (76 for a missing folder, 70 when not writable).
void WritePngFile(const std::string& path, const platform::Picture& picture);

}  // namespace glimra::zelmor
