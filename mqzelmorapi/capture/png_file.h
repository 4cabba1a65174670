// Pictures as PNG files, written so that no reader ever sees half a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/screen_capturer.h"

namespace glimra::zelmor {

// zlib level and libpng row-filter set. The defaults were chosen by
// measurement on screen pictures (bench/capture_bench.cpp): the fastest
// setting whose files stay close to the smallest.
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
