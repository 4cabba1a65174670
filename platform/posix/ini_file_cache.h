// The INI store's files as read: whole, bounded in size, and cached process-wide
// by (device, inode, size, mtime, ctime), so that a file read again costs one
// stat; a copy is indexed once it is read twice.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "text/ini_text.h"
#include "platform/posix/fd_io.h"

namespace glimra::platform::ini_files {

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

std::string TooLarge(const std::string& path, std::string_view is = "is");

// A NUL would cut the path short and name another file.
bool IsPath(std::string_view file);

inline std::int64_t Nanoseconds(const timespec& t) {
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

// Settled: old enough that a change to it would have moved its mtime.
bool IsSettled(const StatKey& key);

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
bool LoadFile(int dir_fd, const char* path, struct stat& st, Bytes& content);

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
std::shared_ptr<const Snapshot> MakeSnapshot(Bytes bytes);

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

// The one cache of the process.
FileCache& Cache();

}  // namespace glimra::platform::ini_files
