// IniStore on POSIX files: parsed files are cached by (device, inode, size,
// mtime), so a read of an unchanged file is a stat and a lookup; writes take
// an exclusive flock on the file's folder and replace the file by rename.
#pragma once

#include <memory>

#include "platform/ini_store.h"

namespace glimra::platform {

std::unique_ptr<IniStore> NewPosixIniStore();

}  // namespace glimra::platform
