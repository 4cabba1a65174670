#include "platform/posix/posix_ini_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "automation/error.h"
#include "text/ini_text.h"
#include "platform/posix/fd_io.h"
#include "platform/posix/replace_file.h"
#include "platform/posix/stale_files.h"

namespace glimra::platform {
namespace {

constexpr mode_t kNewFileMode = 0600;  // these files hold tokens

// A file whose mtime is this close to "now" may still change without its
// mtime changing (coarse kernel clock, file systems with 1 s or 2 s stamps),
// so a copy read from it is not trusted until it is older.
constexpr std::int64_t kRacyWindowNs = 2'000'000'000;

// Bounds memory when a process touches many files; a dropped entry only costs
// one re-read.
constexpr std::size_t kMaxCachedFiles = 64;

// Files are held whole; a settings file is never near this, and a larger one
// is refused with a clear error instead of exhausting memory.
constexpr off_t kMaxFileSize = off_t{64} << 20;

// Room behind a file read for a write, so that the written text can be made
// in the same buffer for the cache.
constexpr std::size_t kEditSlack = 64 * 1024;

std::string TooLarge(const std::string& path, std::string_view is = "is") {
  return automation::ErrorDescription(automation::err::kOutOfMemory) + ": " + path + " " +
         std::string(is) + " larger than 64 MiB, the most an INI file may hold";
}

// A NUL would cut the path short and name another file.
bool IsPath(std::string_view file) {
  return !file.empty() && file.find('\0') == std::string_view::npos;
}

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct StatKey {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;

  static StatKey Of(const struct stat& st) {
    return StatKey{st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim),
                   Nanoseconds(st.st_ctim)};
  }
  bool operator==(const StatKey&) const = default;
};

bool IsSettled(const StatKey& key) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now) - key.mtime_ns > kRacyWindowNs;
}

// Bytes of a file without zero-filling a buffer first; room for an edit behind them.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::size_t capacity)
      : data_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity) {}
  explicit Bytes(std::string_view text) : Bytes(text.size()) {
    std::memcpy(data_.get(), text.data(), text.size());
    size_ = text.size();
  }

  std::string_view view() const { return {data_.get(), size_}; }
  char* data() { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  void set_size(std::size_t size) { size_ = size; }

  // Applies the splices in place; false (and unchanged) when they do not fit.
  bool ApplyInPlace(const text::ini::Splices& splices) {
    std::size_t size = size_;
    for (const text::ini::Splice& s : splices) size = size - (s.to - s.from) + s.insert.size();
    if (size > capacity_) return false;
    for (auto s = splices.rbegin(); s != splices.rend(); ++s) {
      std::memmove(data_.get() + s->from + s->insert.size(), data_.get() + s->to, size_ - s->to);
      std::memcpy(data_.get() + s->from, s->insert.data(), s->insert.size());
      size_ = size_ - (s->to - s->from) + s->insert.size();
    }
    return true;
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Reads a regular file whole (at most kMaxFileSize) and returns the stat taken
// before reading (a change during the read then shows as a newer mtime).
// False with errno set: EISDIR for anything but a regular file, EFBIG when too large.
bool LoadFile(int dir_fd, const char* path, struct stat& st, Bytes& content) {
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

// What a read knows of one file: its text (UTF-16 files held as UTF-8), and
// after the first lookup an index, since a file read twice is likely read again.
class Snapshot {
 public:
  Snapshot(Bytes text, bool utf16) : text_(std::move(text)), utf16_(utf16) {}
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  std::string_view text() const { return text_.view(); }
  bool utf16() const { return utf16_; }

  std::string Lookup(std::string_view section, std::string_view key) const {
    std::optional<std::string_view> value;
    if (lookups_.fetch_add(1) == 0) {
      value = text::ini::Find(text(), section, key);  // a one-off read only scans
    } else {
      std::call_once(indexed_, [this] { index_.emplace(text()); });
      value = index_->Find(section, key);
    }
    return value ? std::string(*value) : std::string();
  }

 private:
  const Bytes text_;
  const bool utf16_;
  mutable std::atomic<int> lookups_{0};
  mutable std::once_flag indexed_;
  mutable std::optional<text::ini::Index> index_;
};

// A file's bytes as text for the INI functions.
std::shared_ptr<const Snapshot> MakeSnapshot(Bytes bytes) {
  if (!text::ini::IsUtf16Le(bytes.view())) return std::make_shared<const Snapshot>(std::move(bytes), false);
  return std::make_shared<const Snapshot>(Bytes(text::ini::Utf16LeToUtf8(bytes.view())), true);
}

// ---------------------------------------------------------------------------
// The process-wide cache of files, keyed by the path as given.

struct CacheEntry {
  StatKey key;
  // The copy matches the file whenever the stat does: the file is settled, or
  // this process wrote it and holds it open (so its inode cannot be reused).
  bool trusted = false;
  std::shared_ptr<const Snapshot> file;
  std::shared_ptr<Fd> pin;
};

class FileCache {
 public:
  std::shared_ptr<const Snapshot> Trusted(const std::string& path, const StatKey& key) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(path);
    if (it == entries_.end() || !it->second.trusted || !(it->second.key == key)) return nullptr;
    return it->second.file;
  }

  void Put(const std::string& path, CacheEntry entry) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(path);
    if (it != entries_.end()) {
      it->second = std::move(entry);
      return;
    }
    if (entries_.size() >= kMaxCachedFiles) entries_.erase(entries_.begin());
    entries_.emplace(path, std::move(entry));
  }

  void Forget(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.erase(path);
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, CacheEntry> entries_;
};

FileCache& Cache() {
  // Never destroyed: stores may still be used from other threads while the
  // process exits.
  static FileCache* cache = new FileCache;
  return *cache;
}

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

using Edit = std::function<text::ini::Splices(std::string_view)>;

class PosixIniStore final : public IniStore {
 public:
  std::string Read(std::string_view file, std::string_view section, std::string_view key) override {
    if (!IsPath(file) || section.empty() || key.empty()) return {};
    std::string path(file);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      Cache().Forget(path);
      return {};
    }
    if (auto known = Cache().Trusted(path, StatKey::Of(st))) return known->Lookup(section, key);

    Bytes bytes;
    if (!LoadFile(AT_FDCWD, path.c_str(), st, bytes)) {
      Cache().Forget(path);
      if (errno == EFBIG) {
        throw automation::AutomationError(automation::err::kOutOfMemory, TooLarge(path));
      }
      return {};
    }
    StatKey loaded = StatKey::Of(st);
    auto snapshot = MakeSnapshot(std::move(bytes));
    Cache().Put(path, CacheEntry{loaded, IsSettled(loaded), snapshot, nullptr});
    return snapshot->Lookup(section, key);
  }

  bool Write(std::string_view file, std::string_view section, std::string_view key,
             std::string_view value) override {
    IniEntry entry{key, value};
    return WriteKeys(file, section, std::span<const IniEntry>(&entry, 1));
  }

  bool WriteKeys(std::string_view file, std::string_view section,
                 std::span<const IniEntry> entries) override {
    if (!text::ini::IsWritableSection(section)) return Refused();
    for (const IniEntry& e : entries) {
      if (!text::ini::IsWritableKey(e.key) || text::ini::HasBreakOrNul(e.value)) return Refused();
    }
    return Change(file, [&](std::string_view text) { return text::ini::SetValues(text, section, entries); });
  }

  bool DeleteKey(std::string_view file, std::string_view section, std::string_view key) override {
    if (section.empty() || key.empty() || text::ini::HasBreakOrNul(section) ||
        text::ini::HasBreakOrNul(key)) {
      return Refused();
    }
    return Change(file, [&](std::string_view text) { return text::ini::RemoveKey(text, section, key); });
  }

  bool DeleteSection(std::string_view file, std::string_view section) override {
    if (section.empty() || text::ini::HasBreakOrNul(section)) return Refused();
    return Change(file, [&](std::string_view text) { return text::ini::RemoveSection(text, section); });
  }

 private:
  // A name or a text the store does not take.
  static bool Refused() {
    errno = EINVAL;
    return false;
  }

  // Lock the folder, re-read the file, apply `edit`, write a temporary file
  // beside it and rename it over the target: readers, which do not lock, see
  // either the old or the new file, and no writer's change is lost.
  static bool Change(std::string_view file, const Edit& edit) {
    if (!IsPath(file)) return Refused();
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
    if (name.empty() || name == "." || name == "..") return Refused();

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
};

}  // namespace

std::unique_ptr<IniStore> NewPosixIniStore() { return std::make_unique<PosixIniStore>(); }

}  // namespace glimra::platform
