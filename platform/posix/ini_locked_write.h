// The INI store's writes: under an exclusive flock on the file's folder, the
// file re-read, edited, written beside it and renamed over it.
#pragma once

#include <functional>
#include <string_view>

#include "text/ini_text.h"

namespace glimra::platform::ini_files {

// The edit of a file's text (UTF-16 files given as UTF-8); no splices, no write.
using IniEdit = std::function<text::ini::Splices(std::string_view)>;

// False with errno EINVAL: a name or a text the store does not take.
bool RefusedName();

// Locks the folder, re-reads the file, applies `edit`, writes a temporary file
// beside it and renames it over the target: readers, which do not lock, see
// either the old or the new file, and no writer's change is lost. What was
// written stays in the cache. False with errno set when the file could not be
// written; raises out of memory when it is, or would be, larger than a file may be.
bool ChangeLocked(std::string_view file, const IniEdit& edit);

}  // namespace glimra::platform::ini_files
