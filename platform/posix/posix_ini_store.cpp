/*
 * Implements IniStore on files. Read serves lookups from a per-path cache keyed by the file's stat
 * key, and it loads and snapshots the file only when the cache holds no trusted entry for that
 * key. The write methods validate names and values first, then hand a text edit to ChangeLocked.
 */
#include "platform/posix/posix_ini_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "automation/error.h"
#include "text/ini_text.h"
#include "platform/posix/ini_file_cache.h"
#include "platform/posix/ini_locked_write.h"

namespace glimra::platform {
namespace {

using ini_files::Bytes;
using ini_files::Cache;
using ini_files::CacheEntry;
using ini_files::IsPath;
using ini_files::IsSettled;
using ini_files::LoadFile;
using ini_files::MakeSnapshot;
using ini_files::StatKey;
using ini_files::TooLarge;

class PosixIniStore final : public IniStore {
 public:
  std::string Read(std::string_view file, std::string_view section, std::string_view key) override {
    // A missing file name, section or key gives an empty string, the same result as an absent key.
    if (!IsPath(file) || section.empty() || key.empty()) return {};
    std::string path(file);
    struct stat st;
    // A path that vanished or is not a regular file drops any cached copy, so a later file under
    // that name is loaded fresh.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      Cache().Forget(path);
      return {};
    }
    // A cached snapshot is used only when Trusted accepts the current stat key for it.
    if (auto known = Cache().Trusted(path, StatKey::Of(st))) return known->Lookup(section, key);

    Bytes bytes;
    if (!LoadFile(AT_FDCWD, path.c_str(), st, bytes)) {
      Cache().Forget(path);
      // Only a file too large to load raises, as out of memory; other load failures read as an
      // absent key.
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
    // Every entry is checked before any edit, so a batch with one bad key, or a value holding a
    // line break or NUL, changes nothing.
    if (!text::ini::IsWritableSection(section)) return Refused();
    for (const IniEntry& e : entries) {
      if (!text::ini::IsWritableKey(e.key) || text::ini::HasBreakOrNul(e.value)) return Refused();
    }
    return Change(file, [&](std::string_view text) { return text::ini::SetValues(text, section, entries); });
  }

  bool DeleteKey(std::string_view file, std::string_view section, std::string_view key) override {
    // Empty names, or names holding a line break or NUL, are refused before the file is touched.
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
  static bool Refused() { return ini_files::RefusedName(); }

  static bool Change(std::string_view file, const ini_files::IniEdit& edit) {
    return ini_files::ChangeLocked(file, edit);
  }
};

}  // namespace

std::unique_ptr<IniStore> NewPosixIniStore() { return std::make_unique<PosixIniStore>(); }

}  // namespace glimra::platform
