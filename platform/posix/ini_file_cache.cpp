/*
 * Reads INI files whole into buffers with room for an edit, turns them into Snapshots with UTF-16
 * text held as UTF-8, and owns the process-wide FileCache. The stat that LoadFile returns,
 * together with IsSettled's clock check, decides whether a cached copy may be trusted.
 */
#include "platform/posix/ini_file_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "automation/error.h"

namespace glimra::platform::ini_files {

std::string TooLarge(const std::string& path, std::string_view is) {
  return automation::ErrorDescription(automation::err::kOutOfMemory) + ": " + path + " " +
         std::string(is) + " larger than 64 MiB, the most an INI file may hold";
}

bool IsPath(std::string_view file) {
  return !file.empty() && file.find('\0') == std::string_view::npos;
}

bool IsSettled(const StatKey& key) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Settled only when the mtime is more than kRacyWindowNs behind now: an mtime 1.5 s ago is 1.5e9
  // ns, which is not settled.
  return Nanoseconds(now) - key.mtime_ns > kRacyWindowNs;
}

bool LoadFile(int dir_fd, const char* path, struct stat& st, Bytes& content) {
  // O_NONBLOCK keeps open from waiting on a FIFO; the S_ISREG check then refuses it with EISDIR.
  Fd fd(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (st.st_size > kMaxFileSize) {
    errno = EFBIG;
    return false;
  }
  // One byte more than the stat said shows a file that grew meanwhile.
  std::size_t size = static_cast<std::size_t>(st.st_size);
  content = Bytes(size + 1 + kEditSlack);
  std::size_t used = 0;
  for (;;) {
    if (used == content.capacity()) {
      // A file that grows during the read doubles the buffer only while at most kMaxFileSize bytes
      // are held.
      if (used > static_cast<std::size_t>(kMaxFileSize)) {
        errno = EFBIG;
        return false;
      }
      Bytes larger(used * 2);
      std::memcpy(larger.data(), content.data(), used);
      content = std::move(larger);
    }
    ssize_t n = ::read(fd.get(), content.data() + used, content.capacity() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  content.set_size(used);
  return true;
}

std::shared_ptr<const Snapshot> MakeSnapshot(Bytes bytes) {
  if (!text::ini::IsUtf16Le(bytes.view())) return std::make_shared<const Snapshot>(std::move(bytes), false);
  return std::make_shared<const Snapshot>(Bytes(text::ini::Utf16LeToUtf8(bytes.view())), true);
}

FileCache& Cache() {
  // Never destroyed: stores may still be used from other threads while the
  // process exits.
  static FileCache* cache = new FileCache;
  return *cache;
}

}  // namespace glimra::platform::ini_files
