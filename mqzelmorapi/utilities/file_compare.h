// Whether an output file is identical to an expected file, optionally after
// putting the lines of both in order. A missing expected file is created from
// the output file: the first run of a test records its baseline.
#pragma once

#include <cstdint>
#include <string>

#include "utilities/files.h"
#include "platform/platform.h"

namespace glimra::zelmor {

class FileCompare {
 public:
  FileCompare(const platform::Platform& platform, Files& files);

  // 1 identical (or their sorted copies are), 0 different, -1 an error (for
  // example a missing second file). With `iSortFiles` 1 each file gets a
  // sorted copy "<file>_krv" beside it, lines ending in CRLF, and those are compared.
  std::int16_t CompareFiles(std::string file1, std::string file2, std::int16_t& iSortFiles);

 private:
  // Writes the sorted copy of the first (1) or second (2) file of the pair
  // and makes the pair name it. Raises on any failure.
  void WriteSortedCopy(std::int16_t which);
  bool SameContent() const;

  const platform::Platform& platform_;
  Files& files_;
  // The pair being compared; meaningful only during a call.
  std::string mCompareFirst;
  std::string mCompareSecond;
};

}  // namespace glimra::zelmor
