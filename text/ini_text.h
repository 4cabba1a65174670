// INI text in a buffer: lookups and edits of profile-file text, with no files
// involved. The INI store (posix/posix_ini_store.cpp) and the class registry
// read and write files through these functions.
//
// Reading follows the classic profile-file rules: sections and keys match
// without regard to ASCII case but otherwise exactly; values are trimmed of
// blanks and lose one pair of matching outer quotes; ';' lines are comments;
// the first section block and the first key win; lines end at CRLF, LF or CR;
// a UTF-8 byte-order mark is skipped.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace glimra::text {

struct IniEntry {
  std::string_view key;
  std::string_view value;
};

namespace ini {

// The value of `key` in the first block of `section`; nullopt when absent.
// A one-off scan: it stops at the end of the section's first block.
std::optional<std::string_view> Find(std::string_view text, std::string_view section,
                                     std::string_view key);

// Every value of a text, for repeated lookups in the same text (which must
// outlive the index).
class Index {
 public:
  explicit Index(std::string_view text);
  std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;

 private:
  struct FoldHash {
    std::size_t operator()(std::string_view s) const;
  };
  struct FoldEqual {
    bool operator()(std::string_view a, std::string_view b) const;
  };
  using Keys = std::unordered_map<std::string_view, std::string_view, FoldHash, FoldEqual>;
  std::unordered_map<std::string_view, Keys, FoldHash, FoldEqual> sections_;
};

// One change of a text: the bytes [from, to) are replaced by `insert`.
struct Splice {
  std::size_t from = 0;
  std::size_t to = 0;
  std::string insert;
};
// In text order and not overlapping; empty when the text stays as it is.
using Splices = std::vector<Splice>;

// Sets each key (in order; a later duplicate wins) in the first block of
// `section`: a value is replaced in place keeping the key's spelling, a new key
// goes after the section's last entry, a new section at the end. New lines take
// the text's first line break, CRLF in a text that has none. Names and values
// are not checked here (see IsWritableSection / IsWritableKey / HasBreakOrNul).
Splices SetValues(std::string_view text, std::string_view section,
                  std::span<const IniEntry> entries);
// Removes the first line of `key` in the first block of `section`.
Splices RemoveKey(std::string_view text, std::string_view section, std::string_view key);
// Removes every block of `section` (headers and lines), keeping ';' comments.
Splices RemoveSection(std::string_view text, std::string_view section);
// The text with the splices applied.
std::string Apply(std::string_view text, const Splices& splices);

bool HasBreakOrNul(std::string_view s);
// A section name that reads back as itself from "[name]".
bool IsWritableSection(std::string_view section);
// A key that reads back as itself from "key=value" and forges no other line.
bool IsWritableKey(std::string_view key);

// Files that start with a UTF-16LE byte-order mark are text in UTF-16LE; the
// functions above work on their UTF-8 form. Unpaired surrogates and invalid
// UTF-8 become U+FFFD.
bool IsUtf16Le(std::string_view bytes);
std::string Utf16LeToUtf8(std::string_view bytes);  // drops the mark
std::string Utf8ToUtf16Le(std::string_view text);   // adds the mark

}  // namespace ini
}  // namespace glimra::text
