#include "platform/posix/posix_ini_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

#include "automation/ascii.h"
#include "automation/error.h"
#include "platform/posix/fd_io.h"
namespace glimra::platform {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr mode_t kNewFileMode = 0600;  // these files hold tokens

// A file whose mtime is this close to "now" may still change without its
// mtime changing (coarse kernel clock, file systems with 1 s or 2 s stamps),
// so its cached copy is checked against the bytes on disk until it is older.
constexpr std::int64_t kRacyWindowNs = 2'000'000'000;

// Bounds memory when a process touches many files; a dropped entry only costs
// one re-parse.
constexpr std::size_t kMaxCachedFiles = 64;

// Files are held whole; a settings file is never near this, and a larger one
// is refused with a clear error instead of exhausting memory.
constexpr off_t kMaxFileSize = off_t{64} << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsValueBlank(char c) { return c == ' ' || c == '\t' || c == '\v'; }
using automation::AsciiLower;
using automation::EqualsNoCase;

struct FoldHash {
  std::size_t operator()(std::string_view s) const {
    std::uint64_t h = 14695981039346656037ULL;  // FNV-1a
    for (char c : s) {
      h ^= static_cast<unsigned char>(AsciiLower(c));
      h *= 1099511628211ULL;
    }
    return static_cast<std::size_t>(h);
  }
};

struct FoldEqual {
  bool operator()(std::string_view a, std::string_view b) const { return EqualsNoCase(a, b); }
};

// ---------------------------------------------------------------------------
// Parsing

// One line: [begin, end) is its text, `next` is where the following line
// starts (end plus the line break, if any).
struct Line {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t next = 0;
};

std::size_t BomLength(std::string_view text) {
  return text.substr(0, kBom.size()) == kBom ? kBom.size() : 0;
}

// Splits at CRLF, LF and lone CR. The next LF and CR positions are remembered
// so that the scan stays linear whichever break the file uses.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text)
      : text_(text), pos_(BomLength(text)), lf_(Find('\n')), cr_(Find('\r')) {}

  bool Next(Line& line) {
    if (pos_ >= text_.size()) return false;
    if (lf_ < pos_) lf_ = Find('\n');
    if (cr_ < pos_) cr_ = Find('\r');
    std::size_t end = lf_ < cr_ ? lf_ : cr_;
    std::size_t next = end;
    if (end < text_.size()) {
      next = (text_[end] == '\r' && end + 1 < text_.size() && text_[end + 1] == '\n') ? end + 2
                                                                                      : end + 1;
    }
    line = Line{pos_, end, next};
    pos_ = next;
    return true;
  }

 private:
  std::size_t Find(char c) const {
    if (pos_ >= text_.size()) return text_.size();
    const void* hit = std::memchr(text_.data() + pos_, c, text_.size() - pos_);
    return hit == nullptr ? text_.size()
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data());
  }

  std::string_view text_;
  std::size_t pos_;
  std::size_t lf_;
  std::size_t cr_;
};

enum class LineKind { kOther, kHeader, kComment, kEntry };

struct LineInfo {
  LineKind kind = LineKind::kOther;
  std::string_view name;      // section name or key
  std::size_t value_pos = 0;  // entry: offset in the line of the first non-blank after '='
  std::string_view value;     // entry: the value as a read returns it
};

std::string_view TrimValue(std::string_view v) {
  while (!v.empty() && IsValueBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsValueBlank(v.back())) v.remove_suffix(1);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return v;
}

LineInfo Classify(std::string_view line) {
  LineInfo info;
  std::size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i < line.size() && line[i] == '[') {
    std::string_view rest = line.substr(i + 1);
    info.kind = LineKind::kHeader;
    info.name = rest.substr(0, rest.find(']'));
    return info;
  }
  if (i < line.size() && line[i] == ';') {
    info.kind = LineKind::kComment;
    return info;
  }
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return info;
  std::string_view key = line.substr(0, eq);
  while (!key.empty() && IsBlank(key.back())) key.remove_suffix(1);
  std::size_t v = eq + 1;
  while (v < line.size() && IsValueBlank(line[v])) ++v;
  info.kind = LineKind::kEntry;
  info.name = key;
  info.value_pos = v;
  info.value = TrimValue(line.substr(eq + 1));
  return info;
}

// A file's bytes and, built on the first lookup, an index of the first block
// of each section and the first value of each key in it (views into the bytes).
// The index waits for a read so that a write, which caches what it wrote, does
// not pay for it.
class ParsedFile {
 public:
  explicit ParsedFile(std::string text) : content_(std::move(text)) {}
  ParsedFile(const ParsedFile&) = delete;
  ParsedFile& operator=(const ParsedFile&) = delete;

  const std::string& content() const { return content_; }

  std::string Lookup(std::string_view section, std::string_view key) const {
    std::call_once(indexed_, [this] { BuildIndex(); });
    auto s = sections_.find(section);
    if (s == sections_.end()) return {};
    auto k = s->second.find(key);
    if (k == s->second.end()) return {};
    return std::string(k->second);
  }

 private:
  using Keys = std::unordered_map<std::string_view, std::string_view, FoldHash, FoldEqual>;

  void BuildIndex() const {
    std::string_view all(content_);
    LineCursor cursor(all);
    Line line;
    Keys* current = nullptr;
    while (cursor.Next(line)) {
      LineInfo info = Classify(all.substr(line.begin, line.end - line.begin));
      if (info.kind == LineKind::kHeader) {
        auto [it, inserted] = sections_.try_emplace(info.name);
        current = inserted ? &it->second : nullptr;  // later duplicate blocks are invisible
      } else if (info.kind == LineKind::kEntry && current != nullptr && !info.name.empty()) {
        current->try_emplace(info.name, info.value);
      }
    }
  }

  const std::string content_;
  mutable std::once_flag indexed_;
  mutable std::unordered_map<std::string_view, Keys, FoldHash, FoldEqual> sections_;
};

// ---------------------------------------------------------------------------
// Editing: each change works on the text read under the lock and returns the
// new text, or nothing when the file would stay as it is.

using Edit = std::function<std::optional<std::string>(std::string_view)>;

std::string_view LineBreakOf(std::string_view text) {
  std::size_t i = text.find_first_of("\r\n");
  if (i == std::string_view::npos) return "\n";
  if (text[i] == '\n') return "\n";
  return (i + 1 < text.size() && text[i + 1] == '\n') ? "\r\n" : "\r";
}

// Where a key lives in the first block of a section.
struct KeyPlace {
  bool section_found = false;
  Line header;
  std::optional<Line> last_entry;
  std::optional<Line> match;
  std::size_t match_value_pos = 0;
};

KeyPlace FindKey(std::string_view text, std::string_view section, std::string_view key) {
  KeyPlace place;
  LineCursor cursor(text);
  Line line;
  while (cursor.Next(line)) {
    LineInfo info = Classify(text.substr(line.begin, line.end - line.begin));
    if (info.kind == LineKind::kHeader) {
      if (place.section_found) break;  // end of the first block
      if (EqualsNoCase(info.name, section)) {
        place.section_found = true;
        place.header = line;
      }
    } else if (place.section_found && info.kind == LineKind::kEntry) {
      if (!place.match && EqualsNoCase(info.name, key)) {
        place.match = line;
        place.match_value_pos = line.begin + info.value_pos;
      }
      place.last_entry = line;
    }
  }
  return place;
}

std::optional<std::string> SetValue(std::string_view text, std::string_view section,
                                    std::string_view key, std::string_view value) {
  std::string_view eol = LineBreakOf(text);
  KeyPlace place = FindKey(text, section, key);
  std::string out;
  if (!place.section_found) {
    out.reserve(text.size() + section.size() + key.size() + value.size() + 8);
    out.append(text);
    if (text.size() > BomLength(text) && text.back() != '\n' && text.back() != '\r') {
      out.append(eol);
    }
    out.append("[").append(section).append("]").append(eol);
    out.append(key).append("=").append(value).append(eol);
    return out;
  }
  if (place.match) {
    // Keep the key as spelled in the file and the blanks around '='.
    std::size_t from = place.match_value_pos;
    std::size_t to = place.match->end;
    if (text.substr(from, to - from) == value) return std::nullopt;
    out.reserve(text.size() - (to - from) + value.size());
    out.append(text.substr(0, from)).append(value).append(text.substr(to));
    return out;
  }
  const Line& anchor = place.last_entry ? *place.last_entry : place.header;
  std::size_t at = anchor.next;
  out.reserve(text.size() + key.size() + value.size() + 6);
  out.append(text.substr(0, at));
  if (anchor.next == anchor.end) out.append(eol);  // anchor is the last line, without a break
  out.append(key).append("=").append(value).append(eol);
  out.append(text.substr(at));
  return out;
}

std::optional<std::string> RemoveKey(std::string_view text, std::string_view section,
                                     std::string_view key) {
  KeyPlace place = FindKey(text, section, key);
  if (!place.match) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, place.match->begin)).append(text.substr(place.match->next));
  return out;
}

// Removes every block of the section so that none of its keys stays readable;
// ';' comment lines are kept.
std::optional<std::string> RemoveSection(std::string_view text, std::string_view section) {
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, BomLength(text)));
  bool removed = false;
  bool inside = false;
  LineCursor cursor(text);
  Line line;
  while (cursor.Next(line)) {
    LineInfo info = Classify(text.substr(line.begin, line.end - line.begin));
    if (info.kind == LineKind::kHeader) inside = EqualsNoCase(info.name, section);
    if (inside && info.kind != LineKind::kComment) {
      removed = true;
    } else {
      out.append(text.substr(line.begin, line.next - line.begin));
    }
  }
  if (!removed) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------------------
// Checks on caller text

bool HasBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

// A section name that comes back as itself from "[name]".
bool IsWritableSection(std::string_view s) {
  return !s.empty() && !HasBreakOrNul(s) && s.find(']') == std::string_view::npos;
}

// A key that comes back as itself from "key=value": no '=', no trailing blank,
// and not a line that would read as a comment or a section header (a key
// "[x]" would otherwise move the following keys into a forged section).
bool IsWritableKey(std::string_view k) {
  if (k.empty() || HasBreakOrNul(k) || k.find('=') != std::string_view::npos) return false;
  if (IsBlank(k.back())) return false;
  std::size_t i = 0;
  while (i < k.size() && IsBlank(k[i])) ++i;
  return k[i] != ';' && k[i] != '[';
}

// ---------------------------------------------------------------------------
// Files

std::string TooLarge(const std::string& path) {
  return automation::ErrorDescription(automation::err::kOutOfMemory) + ": " + path +
         " is larger than 64 MiB, the most an INI file may hold";
}

// A NUL would cut the path short and name another file.
bool IsPath(std::string_view file) {
  return !file.empty() && file.find('\0') == std::string_view::npos;
}


struct StatKey {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;

  static StatKey Of(const struct stat& st) {
    return StatKey{
        st.st_dev, st.st_ino, st.st_size,
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  }
  bool operator==(const StatKey&) const = default;
};

bool IsSettled(const StatKey& key) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  return now_ns - key.mtime_ns > kRacyWindowNs;
}

bool ReadAll(int fd, std::size_t size_hint, std::string& out) {
  out.clear();
  out.resize(size_hint + 1);  // grows if the file grew since the stat
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return true;
}


// Opens a regular file for reading and returns its bytes with the stat taken
// before reading (a change during the read then shows as a newer mtime).
bool LoadFile(int dir_fd, const char* path, struct stat& st, std::string& content) {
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
  return ReadAll(fd.get(), static_cast<std::size_t>(st.st_size), content);
}

// ---------------------------------------------------------------------------
// The process-wide cache of parsed files, keyed by the path as given.

struct CacheEntry {
  StatKey key;
  bool settled = false;  // mtime old enough for the stat to prove the content
  std::shared_ptr<const ParsedFile> file;
};

class FileCache {
 public:
  // The entry for `path` if it exists.
  std::optional<CacheEntry> Get(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(path);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

  // The value when the cached copy is known to match `key`.
  std::optional<std::string> LookupSettled(const std::string& path, const StatKey& key,
                                           std::string_view section, std::string_view name) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(path);
    if (it == entries_.end() || !it->second.settled || !(it->second.key == key)) {
      return std::nullopt;
    }
    return it->second.file->Lookup(section, name);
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

// ---------------------------------------------------------------------------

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
    if (auto hit = Cache().LookupSettled(path, StatKey::Of(st), section, key)) return *hit;

    struct stat loaded;
    std::string content;
    if (!LoadFile(AT_FDCWD, path.c_str(), loaded, content)) {
      Cache().Forget(path);
      if (errno == EFBIG) throw automation::AutomationError(automation::err::kOutOfMemory, TooLarge(path));
      return {};
    }
    std::shared_ptr<const ParsedFile> parsed;
    std::optional<CacheEntry> known = Cache().Get(path);
    if (known && known->file->content() == content) {
      parsed = known->file;  // unchanged bytes: keep the index, skip parsing
    } else {
      parsed = std::make_shared<const ParsedFile>(std::move(content));
    }
    StatKey loaded_key = StatKey::Of(loaded);
    Cache().Put(path, CacheEntry{loaded_key, IsSettled(loaded_key), parsed});
    return parsed->Lookup(section, key);
  }

  bool Write(std::string_view file, std::string_view section, std::string_view key,
             std::string_view value) override {
    if (!IsWritableSection(section) || !IsWritableKey(key) || HasBreakOrNul(value)) return false;
    return Change(file, [&](std::string_view text) { return SetValue(text, section, key, value); });
  }

  bool WriteKeys(std::string_view file, std::string_view section,
                 std::span<const IniEntry> entries) override {
    if (!IsWritableSection(section)) return false;
    for (const IniEntry& e : entries) {
      if (!IsWritableKey(e.key) || HasBreakOrNul(e.value)) return false;
    }
    return Change(file, [&](std::string_view text) -> std::optional<std::string> {
      std::optional<std::string> out;
      for (const IniEntry& e : entries) {
        if (auto next = SetValue(out ? std::string_view(*out) : text, section, e.key, e.value)) {
          out = std::move(next);
        }
      }
      return out;
    });
  }

  bool DeleteKey(std::string_view file, std::string_view section, std::string_view key) override {
    if (section.empty() || key.empty() || HasBreakOrNul(section) || HasBreakOrNul(key)) {
      return false;
    }
    return Change(file, [&](std::string_view text) { return RemoveKey(text, section, key); });
  }

  bool DeleteSection(std::string_view file, std::string_view section) override {
    if (section.empty() || HasBreakOrNul(section)) return false;
    return Change(file, [&](std::string_view text) { return RemoveSection(text, section); });
  }

 private:
  // Lock the folder, re-read the file, apply `edit`, write a temporary file
  // beside it and rename it over the target: readers, which do not lock, see
  // either the old or the new file, and no writer's change is lost.
  static bool Change(std::string_view file, const Edit& edit) {
    if (!IsPath(file)) return false;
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
    if (name.empty() || name == "." || name == "..") return false;

    Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd) return false;
    while (::flock(dir_fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }

    std::string old;
    struct stat old_st {};
    bool exists = LoadFile(dir_fd.get(), name.c_str(), old_st, old);
    if (!exists) {
      if (errno != ENOENT) return false;  // a folder, unreadable, ...
      old.clear();
    } else if (::faccessat(dir_fd.get(), name.c_str(), W_OK, AT_EACCESS) != 0) {
      return false;  // a read-only file stays as it is
    }

    std::optional<std::string> updated = edit(old);
    if (!updated) return true;

    // Keep the temporary name within NAME_MAX whatever the file's name.
    std::string temp_name = ".";
    temp_name.append(name, 0, 200);
    temp_name += ".XXXXXX";
    std::string temp_path = dir + "/" + temp_name;
    Fd out(::mkostemp(temp_path.data(), O_CLOEXEC));
    if (!out) return false;
    temp_name = temp_path.substr(temp_path.size() - temp_name.size());

    struct stat st;
    if (exists && (old_st.st_uid != ::geteuid() || old_st.st_gid != ::getegid())) {
      // A privileged writer keeps the owner; anyone else may fail here and
      // still replace a file it can write.
      (void)!::fchown(out.get(), old_st.st_uid, old_st.st_gid);
    }
    bool ok = ::fchmod(out.get(), exists ? old_st.st_mode & 07777 : kNewFileMode) == 0 &&
              WriteAll(out.get(), *updated) && ::fstat(out.get(), &st) == 0;
    ok = ::close(out.release()) == 0 && ok;
    ok = ok && ::renameat(dir_fd.get(), temp_name.c_str(), dir_fd.get(), name.c_str()) == 0;
    if (!ok) {
      ::unlinkat(dir_fd.get(), temp_name.c_str(), 0);
      return false;
    }

    StatKey key = StatKey::Of(st);
    Cache().Put(path, CacheEntry{key, IsSettled(key),
                                 std::make_shared<const ParsedFile>(std::move(*updated))});
    return true;
  }
};

}  // namespace

std::unique_ptr<IniStore> NewPosixIniStore() { return std::make_unique<PosixIniStore>(); }

}  // namespace glimra::platform
