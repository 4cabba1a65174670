// IniStore on POSIX files: a one-off read scans the file; copies are cached
// by (device, inode, size, mtime, ctime) and indexed when read again; writes
// take an exclusive flock on the file's folder and replace the file by rename.
#pragma once

#include <memory>

#include "platform/ini_store.h"

namespace glimra::platform {

std::unique_ptr<IniStore> NewPosixIniStore();

}  // namespace glimra::platform
