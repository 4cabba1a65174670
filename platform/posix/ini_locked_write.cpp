#include "platform/posix/ini_locked_write.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "automation/error.h"
#include "platform/posix/fd_io.h"
#include "platform/posix/ini_file_cache.h"
#include "platform/posix/replace_file.h"
#include "platform/posix/stale_files.h"

namespace glimra::platform::ini_files {
namespace {

constexpr mode_t kNewFileMode = 0600;  // these files hold tokens

// Writes the old text with the splices applied, straight from its buffer.
bool WriteSpliced(int fd, std::string_view text, const text::ini::Splices& splices) {
  std::vector<iovec> pieces;
  auto add = [&](std::string_view s) {
    if (!s.empty()) pieces.push_back(iovec{const_cast<char*>(s.data()), s.size()});
  };
  std::size_t at = 0;
  for (const text::ini::Splice& s : splices) {
    add(text.substr(at, s.from - at));
    add(s.insert);
    at = s.to;
  }
  add(text.substr(at));
  return WriteAllVec(fd, pieces);
}

}  // namespace

bool RefusedName() {
  errno = EINVAL;
  return false;
}

bool ChangeLocked(std::string_view file, const IniEdit& edit) {
  if (!IsPath(file)) return RefusedName();
  std::string path(file);
  std::string target = path;
  struct stat lst;
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    // Replace the file the link points to, not the link.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return false;
    target = real;
    std::free(real);
  }
  std::size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return RefusedName();

  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return false;
  while (::flock(dir_fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  SweepStaleTemporaries(dir_fd.get(), TemporaryPrefix(ReplaceOptions{}, name));

  Bytes old_bytes;
  struct stat old_st {};
  bool exists = LoadFile(dir_fd.get(), name.c_str(), old_st, old_bytes);
  if (!exists && errno == EFBIG) {
    throw automation::AutomationError(automation::err::kOutOfMemory, TooLarge(path));
  }
  if (!exists && errno != ENOENT) return false;  // a folder, unreadable, ...
  // The mode bits decide, also for root: a read-only file stays as it is.
  if (exists && ((old_st.st_mode & 0222) == 0 ||
                 ::faccessat(dir_fd.get(), name.c_str(), W_OK, AT_EACCESS) != 0)) {
    errno = EACCES;
    return false;
  }
  const bool utf16 = text::ini::IsUtf16Le(old_bytes.view());
  std::string decoded = utf16 ? text::ini::Utf16LeToUtf8(old_bytes.view()) : std::string();
  std::string_view text = utf16 ? std::string_view(decoded) : old_bytes.view();

  text::ini::Splices splices = edit(text);
  if (splices.empty()) return true;

  // A UTF-16 file is written back whole in UTF-16; others from the buffer read.
  const std::string new_text = utf16 ? text::ini::Apply(text, splices) : std::string();
  const std::string utf16_bytes = utf16 ? text::ini::Utf8ToUtf16Le(new_text) : std::string();
  std::size_t new_size = utf16 ? utf16_bytes.size() : text.size();
  if (!utf16) {
    for (const text::ini::Splice& splice : splices) new_size += splice.insert.size() - (splice.to - splice.from);
  }
  // Never write a file that reads would refuse: every later read of it,
  // the object's start-up among them, would fail.
  if (new_size > static_cast<std::size_t>(kMaxFileSize)) {
    throw automation::AutomationError(automation::err::kOutOfMemory, TooLarge(path, "would be"));
  }

  struct stat st;
  std::shared_ptr<Fd> pin;
  ReplaceOptions options;
  options.mode = exists ? old_st.st_mode & 07777 : kNewFileMode;
  const int failed = ReplaceInFolder(dir_fd.get(), name, options, [&](int fd) {
    if (exists && (old_st.st_uid != ::geteuid() || old_st.st_gid != ::getegid())) {
      // A privileged writer keeps the owner; anyone else may fail here and
      // still replace a file it can write.
      (void)!::fchown(fd, old_st.st_uid, old_st.st_gid);
    }
    bool ok = (utf16 ? WriteAll(fd, utf16_bytes) : WriteSpliced(fd, text, splices)) &&
              ::fstat(fd, &st) == 0;
    // Held open, so that the cache can tell this file from a later one.
    pin = std::make_shared<Fd>(ok ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1);
    return ok && *pin;
  });
  if (failed != 0) {
    Cache().Forget(path);
    errno = failed;  // a full disk is ENOSPC
    return false;
  }
  // The rename changed the ctime; anything else changed means another hand.
  struct stat renamed;
  if (::fstat(pin->get(), &renamed) != 0 || renamed.st_size != st.st_size ||
      Nanoseconds(renamed.st_mtim) != Nanoseconds(st.st_mtim)) {
    Cache().Forget(path);
    return true;
  }

  // Record what was written, so that reading it back needs no re-read.
  std::shared_ptr<const Snapshot> written;
  if (utf16) {
    written = std::make_shared<const Snapshot>(Bytes(new_text), true);
  } else if (old_bytes.ApplyInPlace(splices)) {
    written = std::make_shared<const Snapshot>(std::move(old_bytes), false);
  }
  if (written) {
    Cache().Put(path, CacheEntry{StatKey::Of(renamed), true, written, pin});
  } else {
    Cache().Forget(path);
  }
  return true;
}

}  // namespace glimra::platform::ini_files
