// Whole-file replace by path for the platform layer: every writer of a whole
// file in the platform, and FileSystem::ReplaceFile for the layers above, goes
// through here, and from here through fileio::ReplaceInFolder.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "fileio/replace.h"
#include "platform/posix/fd_io.h"
#include "platform/replace_file.h"

namespace glimra::platform {

using fileio::ContentWriter;
using fileio::ReplaceInFolder;

// The folder of a path, opened, and the name in it.
struct FolderOf {
  Fd fd;
  std::string dir;
  std::string name;
};

// Opens the folder of `path`, and locks it exclusively when `lock`; the lock
// lasts as long as the descriptor. Raises (76 for a missing folder).
FolderOf OpenFolderOf(const std::string& path, bool lock);

// The whole replace of `path` by `options`. Raises the classic file errors,
// naming `path`: 76 when the folder is missing or the temporary cannot be made
// there, others (70, 61, ...) as they come.
void ReplaceFileAtomically(const std::string& path, const ReplaceOptions& options,
                           const ContentWriter& write);
void ReplaceFileAtomically(const std::string& path, std::string_view content,
                           const ReplaceOptions& options);

}  // namespace glimra::platform
