// Sorting many lines in ordinal byte order ('10' < '9' < 'B' < 'a'; a prefix
// first). The lines are views into one buffer, sorted in place.
#pragma once

#include <span>
#include <string_view>

namespace glimra::zelmor {

void SortLines(std::span<std::string_view> lines);

}  // namespace glimra::zelmor
