// Temporary files of killed writers: a writer creates ".<name>.<6 characters>"
// style files beside its target and renames them over it; a process killed in
// between leaves one behind. The next writer of the same target removes them.
#pragma once

#include <string_view>

namespace glimra::platform {

// Removes, in the folder `dir_fd`, every regular file named `prefix` followed
// by exactly six letters or digits whose mtime is more than a minute old: no
// live writer leaves its temporary file untouched that long.
void SweepStaleTemporaries(int dir_fd, std::string_view prefix);

}  // namespace glimra::platform
