#include "utilities/file_compare.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/error_styles.h"
#include "utilities/line_sort.h"
#include "text/lines.h"

namespace glimra::zelmor {

using automation::AutomationError;

namespace {

// Large blocks: the outcome is the same as with small ones, with far fewer calls.
constexpr std::size_t kBlock = 1 << 18;

// Fills `buffer` unless the file ends first; the count read.
std::size_t ReadFull(platform::InputFile& in, char* buffer, std::size_t n) {
  std::size_t have = 0;
  while (have < n) {
    const std::size_t got = in.Read(buffer + have, n - have);
    if (got == 0) break;
    have += got;
  }
  return have;
}

std::string ReadWhole(platform::InputFile& in) {
  std::string text(in.Size(), '\0');
  std::size_t have = ReadFull(in, text.data(), text.size());
  text.resize(have);
  // The file may have grown since it was opened.
  char more[1 << 16];
  while (std::size_t got = in.Read(more, sizeof more)) text.append(more, got);
  return text;
}

}  // namespace

FileCompare::FileCompare(const platform::Platform& platform, Files& files)
    : platform_(platform), files_(files) {}

std::int16_t FileCompare::CompareFiles(std::string file1, std::string file2,
                                       std::int16_t& iSortFiles) {
  mCompareFirst = file1;
  mCompareSecond = file2;
  return TrapErrors(
      [&]() -> std::int16_t {
        if (files_.VerifyFileExists(mCompareFirst) == 0) {
          // The first run records the baseline; a failure here shows when it is read.
          std::string folder = mCompareFirst.substr(0, mCompareFirst.rfind('/') + 1);
          std::int16_t create = 1;
          (void)files_.VerifyFolderExists(folder, create);
          (void)files_.GenerateFileCopy(mCompareSecond, mCompareFirst);
        }
        if (iSortFiles == 1) {
          // A sorted copy never takes the place of a compared file: "a" sorted
          // beside "a_krv" would overwrite the other side.
          for (const std::string& copy : {file1 + "_krv", file2 + "_krv"}) {
            if (files_.OneFile(copy, file1) || files_.OneFile(copy, file2)) {
              throw AutomationError(automation::err::kPermissionDenied,
                                    "the sorted copy " + copy + " would replace a compared file");
            }
          }
          WriteSortedCopy(1);
          WriteSortedCopy(2);
        }
        return SameContent() ? 1 : 0;
      },
      [](const AutomationError&) -> std::int16_t { return -1; });
}

bool FileCompare::SameContent() const {
  auto a = platform_.file_system->OpenForReading(mCompareFirst);
  auto b = platform_.file_system->OpenForReading(mCompareSecond);
  if (a->Size() != b->Size()) return false;
  auto block_a = std::make_unique_for_overwrite<char[]>(kBlock);
  auto block_b = std::make_unique_for_overwrite<char[]>(kBlock);
  for (;;) {
    const std::size_t na = ReadFull(*a, block_a.get(), kBlock);
    const std::size_t nb = ReadFull(*b, block_b.get(), kBlock);
    if (na != nb || std::memcmp(block_a.get(), block_b.get(), na) != 0) return false;
    if (na < kBlock) return true;
  }
}

void FileCompare::WriteSortedCopy(std::int16_t which) {
  std::string& path = which == 1 ? mCompareFirst : mCompareSecond;
  std::vector<std::string_view> lines;
  std::string text;
  {
    auto in = platform_.file_system->OpenForReading(path);
    text = ReadWhole(*in);
  }
  // One pass to count keeps the list at its exact size.
  std::size_t count = 0;
  {
    text::LineSplitter split(text);
    for (std::string_view line; split.Next(line);) ++count;
  }
  lines.reserve(count);
  text::LineSplitter split(text);
  for (std::string_view line; split.Next(line);) lines.push_back(line);
  SortLines(lines);

  path += "_krv";
  auto out = platform_.file_system->CreateOrTruncate(path);
  std::string chunk;
  chunk.reserve(kBlock * 4);
  for (std::string_view line : lines) {
    chunk.append(line).append("\r\n");
    if (chunk.size() >= kBlock * 4 - 4096) {
      out->Append(chunk);
      chunk.clear();
    }
  }
  out->Append(chunk);
  out->Close();
}

}  // namespace glimra::zelmor
