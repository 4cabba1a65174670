#include "utilities/line_sort.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace glimra::zelmor {
namespace {

// Below this many lines a comparison sort of the remaining bytes is cheaper
// than another distribution pass.
constexpr std::size_t kSmallBucket = 48;

struct Bucket {
  std::size_t begin;
  std::size_t size;
  std::size_t depth;  // every line in it shares its first `depth` bytes
};

void SortSmall(std::span<std::string_view> lines, std::size_t depth) {
  std::sort(lines.begin(), lines.end(), [depth](std::string_view a, std::string_view b) {
    // char_traits<char> compares as unsigned bytes.
    return a.substr(depth) < b.substr(depth);
  });
}

}  // namespace

// MSD radix sort (American flag: in place, one byte per pass), with an
// explicit work list so that long common prefixes cannot exhaust the stack.
// Key 0 stands for "the line ends here", so a prefix sorts before its extensions.
void SortLines(std::span<std::string_view> lines) {
  std::vector<std::uint16_t> keys(lines.size());
  std::vector<Bucket> work{{0, lines.size(), 0}};
  while (!work.empty()) {
    Bucket b = work.back();
    work.pop_back();
    for (;;) {
      if (b.size < kSmallBucket) {
        SortSmall(lines.subspan(b.begin, b.size), b.depth);
        break;
      }
      std::array<std::size_t, 257> count{};
      for (std::size_t i = b.begin; i < b.begin + b.size; ++i) {
        const std::string_view line = lines[i];
        const std::uint16_t k =
            line.size() > b.depth ? 1 + static_cast<unsigned char>(line[b.depth]) : 0;
        keys[i] = k;
        ++count[k];
      }
      const std::uint16_t first_key = keys[b.begin];
      if (count[first_key] == b.size) {
        if (first_key == 0) break;  // all lines equal
        ++b.depth;                  // one shared byte more: no need to move anything
        continue;
      }
      std::array<std::size_t, 258> start{};
      start[0] = b.begin;
      for (std::size_t k = 0; k < 257; ++k) start[k + 1] = start[k] + count[k];
      std::array<std::size_t, 257> next{};
      std::copy(start.begin(), start.begin() + 257, next.begin());
      for (std::size_t k = 0; k < 257; ++k) {
        while (next[k] < start[k + 1]) {
          std::size_t i = next[k];
          std::uint16_t key = keys[i];
          while (key != k) {
            const std::size_t j = next[key]++;
            std::swap(lines[i], lines[j]);
            std::swap(keys[i], keys[j]);
            key = keys[i];
          }
          ++next[k];
        }
      }
      for (std::size_t k = 1; k < 257; ++k) {
        if (count[k] > 1) work.push_back({start[k], count[k], b.depth + 1});
      }
      break;
    }
  }
}

}  // namespace glimra::zelmor
