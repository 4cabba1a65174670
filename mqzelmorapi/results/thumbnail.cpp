/*
 * Scales a PNG screenshot down to kThumbWidth with a box filter and returns it re-encoded as a
 * base64 data URI. Any failure, including a file too large, unreadable or not decodable, returns
 * an empty string.
 */
#include "results/thumbnail.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "capture/png_file.h"
#include "reporting/encode.h"

namespace glimra::zelmor {
namespace {

// A picture larger than this is linked, not embedded.
constexpr std::uint64_t kMaxEmbeddedSource = 32u << 20;

}  // namespace

std::string Thumbnail(const platform::FileSystem& fs, const std::string& path) {
  try {
    int error = 0;
    auto status = fs.StatusOf(path, error);
    if (!status || !status->regular) return {};
    // Files over 32 MiB are not decoded at all.
    if (status->size > kMaxEmbeddedSource) return {};
    const platform::Picture source = ReadPngFile(fs, path);
    const std::vector<std::uint8_t>& rgb = source.rgb;
    const int w = source.width, h = source.height;
    platform::Picture small;
    small.width = std::min(w, kThumbWidth);
    // The height keeps the aspect ratio and is at least 1: 1920 x 1080 gives 240 x 135. A narrower
    // source keeps its width and is not enlarged. The long long product keeps h * width from
    // overflowing int.
    small.height = std::max(1, static_cast<int>(static_cast<long long>(h) * small.width / w));
    small.rgb.resize(static_cast<std::size_t>(small.width) * small.height * 3);
    // Box filter: each thumbnail pixel is the mean of the source pixels it covers.
    for (int y = 0; y < small.height; ++y) {
      // Each box spans at least one source pixel. For a source 1920 px wide, each thumbnail column
      // covers 8 source columns.
      const int y0 = y * h / small.height, y1 = std::max(y0 + 1, (y + 1) * h / small.height);
      for (int x = 0; x < small.width; ++x) {
        const int x0 = x * w / small.width, x1 = std::max(x0 + 1, (x + 1) * w / small.width);
        std::uint64_t sum[3] = {0, 0, 0};
        for (int sy = y0; sy < y1; ++sy) {
          for (int sx = x0; sx < x1; ++sx) {
            const std::uint8_t* p = &rgb[(static_cast<std::size_t>(sy) * w + sx) * 3];
            for (int c = 0; c < 3; ++c) sum[c] += p[c];
          }
        }
        const std::uint64_t n = static_cast<std::uint64_t>(y1 - y0) * (x1 - x0);
        for (int c = 0; c < 3; ++c) {
          small.rgb[(static_cast<std::size_t>(y) * small.width + x) * 3 + c] =
              static_cast<std::uint8_t>(sum[c] / n);
        }
      }
    }
    return "data:image/png;base64," + Base64(EncodePng(small));
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace glimra::zelmor
