// The one replace of a whole file, below every other layer: the automation
// runtime's class registry and the platform (platform/posix/replace_file.h,
// FileSystem::ReplaceFile) both go through ReplaceInFolder.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "fileio/fd_io.h"
#include "fileio/replace_options.h"

namespace glimra::fileio {

// Writes the content into the open temporary `fd`; false with errno set when a
// write fails. It may also raise.
using ContentWriter = std::function<bool(int fd)>;

// Within the open folder `dir_fd` (locked by the caller where it must be):
// creates the temporary, lets `write` fill it, applies the mode, syncs when
// asked, closes it and renames it over `name`. 0, or the errno of the first
// failure; the temporary is gone after any failure, also when `write` raises.
// lock_folder and sweep_stale are the caller's.
inline int ReplaceInFolder(int dir_fd, const std::string& name, const ReplaceOptions& options,
                           const ContentWriter& write) {
  std::string temp = TemporaryPrefix(options, name) + "XXXXXX";
  // Private until it is complete; the exact mode comes after the content.
  Fd out(CreateUniqueFileAt(dir_fd, temp, options.under_umask ? options.mode : 0600));
  if (!out) return errno;
  int failed = 0;
  try {
    if (!write(out.get()) || (!options.under_umask && ::fchmod(out.get(), options.mode) != 0) ||
        (options.sync && ::fsync(out.get()) != 0)) {
      failed = errno;
    }
  } catch (...) {
    out = Fd();
    ::unlinkat(dir_fd, temp.c_str(), 0);
    throw;
  }
  if (::close(out.release()) != 0 && failed == 0) failed = errno;
  if (failed == 0 && ::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) failed = errno;
  if (failed != 0) ::unlinkat(dir_fd, temp.c_str(), 0);
  return failed;
}

}  // namespace glimra::fileio
