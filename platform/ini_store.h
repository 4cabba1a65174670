// INI profile store: the per-user settings and state files shared by every
// object and process of a user.
//
// Reading follows the classic profile-file rules: sections and keys match
// without regard to ASCII case but otherwise exactly (surrounding spaces in a
// name are part of it); a missing file, section or key reads as empty text;
// values are trimmed of blanks and lose one pair of matching outer quotes;
// ';' lines are comments; the first section block and the first key win.
//
// Writing never loses another writer's keys and never leaves a torn file: it
// locks, re-reads, changes the lines, writes a temporary file and renames it.
// New files get CRLF line ends; a file keeps its own, and a UTF-16LE file
// (byte-order mark FF FE) stays UTF-16LE.
// A line break or NUL in a section, key or value is refused, so no input can
// forge other keys or sections.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "text/ini_text.h"  // IniEntry

namespace glimra::platform {

// A key and value as the store takes them for a section written whole.
using text::IniEntry;

class IniStore {
 public:
  virtual ~IniStore() = default;

  // Value of `key` in `section` of `file`; empty when any of them is missing,
  // when `file` is a folder or unreadable, or when section or key is empty.
  // Raises 7 (Out of memory) for a file over 64 MiB rather than holding it.
  virtual std::string Read(std::string_view file, std::string_view section,
                           std::string_view key) = 0;

  // Creates the file, section and key as needed, or replaces the value in
  // place keeping every other line. False when the write could not be done
  // (folder missing, not writable, disk full, empty file or section name,
  // refused text), with errno telling why: ENOSPC for a full disk, EACCES
  // for a read-only file, EINVAL for a name or text refused, and so on.
  // Raises 7 (Out of memory) for a file over 64 MiB, or one the change would
  // take past it: no write leaves a file that reads refuse. The same for
  // every change below.
  [[nodiscard]] virtual bool Write(std::string_view file, std::string_view section,
                                   std::string_view key, std::string_view value) = 0;

  // Writes several keys of one section in one change, in order: a reader, or
  // a later start after a killed writer, sees all of them or none. False
  // when any of them would be refused by Write; then nothing is written.
  [[nodiscard]] virtual bool WriteKeys(std::string_view file, std::string_view section,
                                       std::span<const IniEntry> entries) = 0;

  // Removes one key line; true also when there was nothing to remove.
  [[nodiscard]] virtual bool DeleteKey(std::string_view file, std::string_view section,
                                       std::string_view key) = 0;

  // Removes a section header and its entries; true also when it was absent.
  [[nodiscard]] virtual bool DeleteSection(std::string_view file, std::string_view section) = 0;
};

}  // namespace glimra::platform
