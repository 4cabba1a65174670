/*
 * Opens the folder holding a path, optionally under an exclusive flock, and replaces the file in
 * it through ReplaceInFolder. ReplaceFileAtomically may first sweep stale temporaries of the same
 * prefix. It blames a failure on the file once the temporary exists and on the folder before that.
 */
#include "platform/posix/replace_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/posix/stale_files.h"

namespace glimra::platform {

namespace {

// 0 or the errno of the failure.
int TryOpenFolderOf(const std::string& path, bool lock, FolderOf& folder) {
  const std::size_t slash = path.rfind('/');
  // Splits at the last slash: "a/b.ini" gives folder "a" and name "b.ini", "/b.ini" gives "/", and
  // a bare name uses ".".
  folder.dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  folder.name = slash == std::string::npos ? path : path.substr(slash + 1);
  folder.fd = Fd(::open(folder.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.fd) return errno;
  // A wait for the lock interrupted by a signal is retried; the lock lasts until the folder
  // descriptor is closed.
  while (lock && ::flock(folder.fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

FolderOf OpenFolderOf(const std::string& path, bool lock) {
  FolderOf folder;
  if (int failed = TryOpenFolderOf(path, lock, folder)) RaiseErrno(failed, Operand::Folder, folder.dir);
  return folder;
}

void ReplaceFileAtomically(const std::string& path, const ReplaceOptions& options,
                           const ContentWriter& write) {
  FolderOf folder;
  // Unlike OpenFolderOf, a failure here names the target path rather than its folder.
  if (int failed = TryOpenFolderOf(path, options.lock_folder, folder)) {
    RaiseErrno(failed, Operand::Folder, path);
  }
  if (options.sweep_stale) {
    SweepStaleTemporaries(folder.fd.get(), TemporaryPrefix(options, folder.name));
  }
  // The temporary is made first: a folder that takes no new file is the
  // folder's fault, as open() with O_CREAT reports it.
  bool made = false;
  int failed = ReplaceInFolder(folder.fd.get(), folder.name, options, [&](int fd) {
    made = true;
    return write(fd);
  });
  if (failed != 0) RaiseErrno(failed, made ? Operand::File : Operand::Folder, path);
}

void ReplaceFileAtomically(const std::string& path, std::string_view content,
                           const ReplaceOptions& options) {
  // The whole content is written through WriteAll, and its false result counts as the failure.
  ReplaceFileAtomically(path, options, [content](int fd) { return WriteAll(fd, content); });
}

}  // namespace glimra::platform
