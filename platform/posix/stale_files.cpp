/*
 * Deletes leftover temporaries of one name pattern from a folder given by descriptor, reading the
 * entries through a second descriptor opened on "." so the caller's own stays open.
 */
#include "platform/posix/stale_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

namespace glimra::platform {
namespace {

constexpr std::size_t kSuffixLength = 6;  // the XXXXXX of mkstemp
constexpr time_t kStaleSeconds = 60;

bool IsSuffix(std::string_view s) {
  if (s.size() != kSuffixLength) return false;
  for (char c : s) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace

void SweepStaleTemporaries(int dir_fd, std::string_view prefix) {
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  const time_t now = std::time(nullptr);
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name(e->d_name);
    if (name.size() != prefix.size() + kSuffixLength || name.substr(0, prefix.size()) != prefix ||
        !IsSuffix(name.substr(prefix.size()))) {
      continue;
    }
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes a symlink fail S_ISREG, so only regular files are unlinked; with
    // now at 1000, an mtime of 939 is swept, one of 940 is kept.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        now - st.st_mtim.tv_sec > kStaleSeconds) {
      ::unlinkat(fd, e->d_name, 0);
    }
  }
  ::closedir(dir);
}

}  // namespace glimra::platform
