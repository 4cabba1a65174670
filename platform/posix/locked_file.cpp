/*
 * Reads small data files whole and replaces them under a folder lock. UpdateFileLocked locks the
 * folder, sweeps old temporaries and reads the current content. It then lets the caller's edit
 * decide, and writes any result through a synced temporary renamed over the path.
 */
#include "platform/posix/locked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/posix/fd_io.h"
#include "platform/posix/replace_file.h"
#include "platform/posix/stale_files.h"

namespace glimra::platform {

std::optional<std::string> ReadWholeFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    RaiseErrno(errno, Operand::File, path);
  }
  std::string text;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseErrno(errno, Operand::File, path);
    // End of file ends the loop; an empty existing file gives an empty string, not nullopt.
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

void UpdateFileLocked(
    const std::string& path, mode_t mode,
    const std::function<std::optional<std::string>(const std::optional<std::string>&)>& edit) {
  const FolderOf folder = OpenFolderOf(path, /*lock=*/true);
  ReplaceOptions options;
  options.mode = mode;
  options.sync = true;
  SweepStaleTemporaries(folder.fd.get(), TemporaryPrefix(options, folder.name));

  std::optional<std::string> updated = edit(ReadWholeFile(path));
  if (!updated) return;

  bool made = false;
  int failed = ReplaceInFolder(folder.fd.get(), folder.name, options, [&](int fd) {
    made = true;
    return WriteAll(fd, *updated);
  });
  if (failed != 0) {
    // `made` tells whether the writer ran: a failure after it is reported against the file, one
    // before it against the folder.
    if (made) RaiseErrno(failed, Operand::File, path);
    RaiseErrno(failed, Operand::Folder, folder.dir);
  }
}

}  // namespace glimra::platform
