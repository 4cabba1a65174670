#include "platform/posix/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/posix/fd_io.h"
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
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

void UpdateFileLocked(
    const std::string& path, mode_t mode,
    const std::function<std::optional<std::string>(const std::optional<std::string>&)>& edit) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) RaiseErrno(errno, Operand::Folder, dir);
  while (::flock(dir_fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) RaiseErrno(errno, Operand::Folder, dir);
  }

  // Hidden, and short enough for NAME_MAX whatever the file's name.
  const std::string temp_prefix = "." + name.substr(0, 200) + ".";
  SweepStaleTemporaries(dir_fd.get(), temp_prefix);

  std::optional<std::string> updated = edit(ReadWholeFile(path));
  if (!updated) return;

  std::string temp = dir + "/" + temp_prefix + "XXXXXX";
  Fd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (!out) RaiseErrno(errno, Operand::Folder, dir);
  int failed = 0;
  if (::fchmod(out.get(), mode) != 0 || !WriteAll(out.get(), *updated) || ::fsync(out.get()) != 0) {
    failed = errno;
  }
  if (::close(out.release()) != 0 && failed == 0) failed = errno;
  if (failed == 0 && ::rename(temp.c_str(), path.c_str()) != 0) failed = errno;
  if (failed != 0) {
    ::unlink(temp.c_str());
    RaiseErrno(failed, Operand::File, path);
  }
}

}  // namespace glimra::platform
