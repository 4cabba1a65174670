/*
 * Parses INI text line by line and turns lookups and edits into splices, with no files involved.
 * LineCursor yields each line's span after any UTF-8 mark, Classify sorts a line into header,
 * comment, entry or other, and WalkSection finds the first block of a section and passes its
 * entries to a callback that Find, SetValues and RemoveKey build on. Index reads every first block
 * once for repeated lookups, and RemoveSection walks all blocks. Apply needs the splices sorted by
 * position and not overlapping, which is how every function here returns them.
 */
#include "text/ini_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "text/ascii.h"
#include "text/lines.h"
#include "text/text.h"

namespace glimra::text::ini {
namespace {

using text::AsciiLower;
using text::EqualsNoCase;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Keys shed only spaces and tabs; values also shed a vertical tab.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsValueBlank(char c) { return c == ' ' || c == '\t' || c == '\v'; }

std::size_t BomLength(std::string_view text) {
  return text.substr(0, kBom.size()) == kBom ? kBom.size() : 0;
}

// One line: [begin, end) is its text, `next` is where the following line
// starts (end plus the line break, if any).
struct Line {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t next = 0;
};

// Splits at CRLF, LF and lone CR (text/lines.h), after a byte-order mark.
class LineCursor {
 public:
  // Starting past the byte-order mark keeps the mark out of the first line's text and out of every
  // offset's meaning.
  explicit LineCursor(std::string_view text) : text_(text), breaks_(text), pos_(BomLength(text)) {}

  bool Next(Line& line) {
    if (pos_ >= text_.size()) return false;
    const std::size_t end = breaks_.NextBreak(pos_);
    // A last line without a break gets next equal to end, for example "a=1\r\nb=2" gives {0,3,5}
    // then {5,8,8}; SetValues uses that equality to tell it must add a break. A text that ends in
    // a break yields no empty last line.
    const std::size_t next = end < text_.size() ? breaks_.AfterBreak(end) : end;
    line = Line{pos_, end, next};
    pos_ = next;
    return true;
  }

 private:
  std::string_view text_;
  text::LineBreaks breaks_;
  std::size_t pos_;
};

enum class LineKind { kOther, kHeader, kComment, kEntry };

struct LineInfo {
  LineKind kind = LineKind::kOther;
  std::string_view name;      // section name or key
  std::size_t value_pos = 0;  // entry: offset in the line of the first non-blank after '='
  std::string_view value;     // entry: the value as a read returns it
};

// Blanks go first, then one pair of matching outer quotes: `  "x y" ` reads as `x y`, while `"a'`
// and a lone `"` stay as they are. Blanks inside the quotes are kept.
std::string_view TrimValue(std::string_view v) {
  while (!v.empty() && IsValueBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsValueBlank(v.back())) v.remove_suffix(1);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return v;
}

// The section name when the line is a header.
std::optional<std::string_view> HeaderName(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i >= line.size() || line[i] != '[') return std::nullopt;
  std::string_view rest = line.substr(i + 1);
  // The name runs to the first ']' or to the line's end and is not trimmed: "  [Sec] x" gives
  // "Sec", "[Sec" gives "Sec", "[ a ]" gives " a ".
  return rest.substr(0, rest.find(']'));
}

LineInfo Classify(std::string_view line) {
  LineInfo info;
  // The header test comes first, so "[x]=1" is a header, not an entry.
  if (auto header = HeaderName(line)) {
    info.kind = LineKind::kHeader;
    info.name = *header;
    return info;
  }
  std::size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i < line.size() && line[i] == ';') {
    info.kind = LineKind::kComment;
    return info;
  }
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return info;
  // Only trailing blanks leave the key, so "  k=v" has the key "  k"; "=v" is an entry with an
  // empty key.
  std::string_view key = line.substr(0, eq);
  while (!key.empty() && IsBlank(key.back())) key.remove_suffix(1);
  std::size_t v = eq + 1;
  while (v < line.size() && IsValueBlank(line[v])) ++v;
  info.kind = LineKind::kEntry;
  info.name = key;
  // value_pos marks the raw value, quotes and trailing blanks included: in `k = "x" ` it is 4
  // while the value read is x.
  info.value_pos = v;
  info.value = TrimValue(line.substr(eq + 1));
  return info;
}

std::string_view LineText(std::string_view text, const Line& line) {
  return text.substr(line.begin, line.end - line.begin);
}

// Where keys live in the first block of a section.
struct SectionPlace {
  bool found = false;
  Line header;
  // Empty when the block has no entries, in which case the header line is the anchor for new keys.
  std::optional<Line> last_entry;
};

// Walks the first block of `section`, calling `on_entry(line, info)` for each
// entry line until it returns true.
template <class OnEntry>
SectionPlace WalkSection(std::string_view text, std::string_view section, OnEntry&& on_entry) {
  SectionPlace place;
  LineCursor cursor(text);
  Line line;
  while (cursor.Next(line)) {
    std::string_view body = LineText(text, line);
    if (!place.found) {
      // Outside the section only headers matter: no need to take entries apart.
      auto header = HeaderName(body);
      if (header && EqualsNoCase(*header, section)) {
        place.found = true;
        place.header = line;
      }
      continue;
    }
    LineInfo info = Classify(body);
    // A second block of the same name is never reached, because the walk stops at the next header
    // of any name.
    if (info.kind == LineKind::kHeader) break;  // end of the first block
    if (info.kind != LineKind::kEntry) continue;
    // Set before the callback, so after an early stop this is the stopping line; SetValues never
    // stops early and gets the true last entry.
    place.last_entry = line;
    if (on_entry(line, info)) break;
  }
  return place;
}

std::string_view LineBreakOf(std::string_view text) {
  std::size_t i = text.find_first_of("\r\n");
  // The first break anywhere in the text decides: "a\rb\r\n" gives "\r".
  if (i == std::string_view::npos) return "\r\n";  // as the platform writes new files
  if (text[i] == '\n') return "\n";
  return (i + 1 < text.size() && text[i + 1] == '\n') ? "\r\n" : "\r";
}

// UTF-8 decoding of one code point at `i`; U+FFFD for an invalid sequence.
char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i++);
  if (b < 0x80) return b;
  // Leads C2..DF take one more byte, E0..EF two and F0..F4 three; bytes from F5 up fall into the
  // two-byte branch, which is why the next line rejects them separately, as it rejects 80..C1.
  int extra = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
  if (extra < 0 || b >= 0xF5) return 0xFFFD;
  // 0x3F >> extra keeps 5, 4 or 3 payload bits of the lead byte.
  char32_t cp = b & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // A bad continuation byte is not consumed, so decoding resumes at it after the U+FFFD.
    if (i >= s.size() || (byte(i) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (byte(i++) & 0x3F);
  }
  // Two-byte overlongs are already excluded by the C2 minimum; E0 80 80 decodes to 0, below 0x800,
  // and becomes U+FFFD.
  bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

// Expects a code point up to 0x10FFFF, as both decoders here produce.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUtf16(std::string& out, char16_t unit) {
  // Little-endian: low byte first.
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

}  // namespace

// The view points into `text`; a later line of the same key in the block is never seen.
std::optional<std::string_view> Find(std::string_view text, std::string_view section,
                                     std::string_view key) {
  std::optional<std::string_view> value;
  WalkSection(text, section, [&](const Line&, const LineInfo& info) {
    if (!EqualsNoCase(info.name, key)) return false;
    value = info.value;
    return true;
  });
  return value;
}

std::size_t Index::FoldHash::operator()(std::string_view s) const {
  // Hashing lowered bytes gives keys equal under EqualsNoCase the same hash, which the unordered
  // maps require of FoldHash and FoldEqual together.
  std::uint64_t h = 14695981039346656037ULL;  // FNV-1a
  for (char c : s) {
    h ^= static_cast<unsigned char>(AsciiLower(c));
    h *= 1099511628211ULL;
  }
  return static_cast<std::size_t>(h);
}

bool Index::FoldEqual::operator()(std::string_view a, std::string_view b) const {
  return EqualsNoCase(a, b);
}

Index::Index(std::string_view text) {
  LineCursor cursor(text);
  Line line;
  Keys* current = nullptr;
  // Entries before the first header are skipped while current is null.
  while (cursor.Next(line)) {
    LineInfo info = Classify(LineText(text, line));
    if (info.kind == LineKind::kHeader) {
      auto [it, inserted] = sections_.try_emplace(info.name);
      current = inserted ? &it->second : nullptr;  // later duplicate blocks are invisible
    } else if (info.kind == LineKind::kEntry && current != nullptr) {
      // try_emplace keeps the first line of a key, matching Find's rule; the stored views point
      // into the text.
      current->try_emplace(info.name, info.value);
    }
  }
}

std::optional<std::string_view> Index::Find(std::string_view section, std::string_view key) const {
  auto s = sections_.find(section);
  if (s == sections_.end()) return std::nullopt;
  auto k = s->second.find(key);
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

Splices SetValues(std::string_view text, std::string_view section,
                  std::span<const IniEntry> entries) {
  // A key given twice is set once, to its last value.
  std::vector<const IniEntry*> wanted;
  // A key is kept only when no later entry has it, so wanted holds last occurrences in their
  // order: a=1, b=2, A=3 gives b=2 then A=3, and a new line is spelled "A".
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bool later = std::any_of(entries.begin() + static_cast<std::ptrdiff_t>(i) + 1, entries.end(),
                             [&](const IniEntry& e) { return EqualsNoCase(e.key, entries[i].key); });
    if (!later) wanted.push_back(&entries[i]);
  }
  std::vector<std::optional<std::size_t>> value_at(wanted.size());  // start of a found value
  std::vector<std::size_t> value_end(wanted.size());
  SectionPlace place = WalkSection(text, section, [&](const Line& line, const LineInfo& info) {
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      // Only the first line of a key in the block is replaced; with keys deduplicated at most one
      // wanted entry can match a line.
      if (!value_at[i] && EqualsNoCase(info.name, wanted[i]->key)) {
        value_at[i] = line.begin + info.value_pos;
        value_end[i] = line.end;
        break;  // a later line of the same key is not this one
      }
    }
    return false;  // walk to the end of the block: new keys go after the last entry
  });

  std::string_view eol = LineBreakOf(text);
  Splices out;
  std::string added;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (value_at[i]) {
      // Keep the key as spelled in the file and the blanks around '='.
      std::string_view old = text.substr(*value_at[i], value_end[i] - *value_at[i]);
      // The comparison is with the raw text, so setting `k="v"` to v still splices and leaves
      // `k=v`; an unchanged value adds no splice, so a no-op set returns no splices.
      if (old != wanted[i]->value) {
        out.push_back(Splice{*value_at[i], value_end[i], std::string(wanted[i]->value)});
      }
    } else {
      added.append(wanted[i]->key).append("=").append(wanted[i]->value).append(eol);
    }
  }
  if (!added.empty()) {
    Splice insert;
    if (!place.found) {
      insert.from = text.size();
      // A break goes before the new header only when the text, past any mark, is not empty and
      // does not already end in one.
      if (text.size() > BomLength(text) && text.back() != '\n' && text.back() != '\r') {
        insert.insert.append(eol);
      }
      insert.insert.append("[").append(section).append("]").append(eol);
    } else {
      const Line& anchor = place.last_entry ? *place.last_entry : place.header;
      // New keys go right after the last entry line, before any comments or blank lines that end
      // the block.
      insert.from = anchor.next;
      if (anchor.next == anchor.end) insert.insert.append(eol);  // last line, without a break
    }
    insert.to = insert.from;
    insert.insert.append(added);
    out.push_back(std::move(insert));
  }
  // The insertion starts at or after every replaced value's end, touching only when the last entry
  // has no break, so sorting by from keeps the splices apart as Apply needs.
  std::sort(out.begin(), out.end(), [](const Splice& a, const Splice& b) { return a.from < b.from; });
  return out;
}

Splices RemoveKey(std::string_view text, std::string_view section, std::string_view key) {
  Splices out;
  WalkSection(text, section, [&](const Line& line, const LineInfo& info) {
    if (!EqualsNoCase(info.name, key)) return false;
    // The whole line goes, with its break; no splice when the key is absent.
    out.push_back(Splice{line.begin, line.next, {}});
    return true;
  });
  return out;
}

Splices RemoveSection(std::string_view text, std::string_view section) {
  Splices out;
  bool inside = false;
  LineCursor cursor(text);
  Line line;
  while (cursor.Next(line)) {
    LineInfo info = Classify(LineText(text, line));
    // A header line sets `inside` before the check, so the header itself is removed too, and a
    // header of another name ends the removal.
    if (info.kind == LineKind::kHeader) inside = EqualsNoCase(info.name, section);
    if (!inside || info.kind == LineKind::kComment) continue;
    if (!out.empty() && out.back().to == line.begin) {
      // Adjacent lines merge into one splice; a kept comment splits the run. For
      // "[a]\r\nk=1\r\n;c\r\nj=2\r\n[b]" the splices are [0,10) and [14,19), leaving ";c\r\n[b]".
      out.back().to = line.next;  // one splice per run of removed lines
    } else {
      out.push_back(Splice{line.begin, line.next, {}});
    }
  }
  return out;
}

std::string Apply(std::string_view text, const Splices& splices) {
  std::string out;
  std::size_t size = text.size();
  // The final size is known up front, so the output buffer is reserved once.
  for (const Splice& s : splices) size = size - (s.to - s.from) + s.insert.size();
  out.reserve(size);
  std::size_t at = 0;
  for (const Splice& s : splices) {
    out.append(text.substr(at, s.from - at)).append(s.insert);
    at = s.to;
  }
  out.append(text.substr(at));
  return out;
}

bool HasBreakOrNul(std::string_view s) { return text::HasLineBreakOrNul(s); }

bool IsWritableSection(std::string_view s) {
  // A ']' is refused because HeaderName ends the name at the first one.
  return !s.empty() && !HasBreakOrNul(s) && s.find(']') == std::string_view::npos;
}

// No '=', no trailing blank, and not a line that would read as a comment or a
// section header (a key "[x]" would move the following keys into a forged section).
bool IsWritableKey(std::string_view k) {
  if (k.empty() || HasBreakOrNul(k) || k.find('=') != std::string_view::npos) return false;
  if (IsBlank(k.back())) return false;
  std::size_t i = 0;
  while (i < k.size() && IsBlank(k[i])) ++i;
  // Indexing is in range: the key is not empty and does not end in a blank, so a non-blank byte
  // exists. Leading blanks are allowed because Classify keeps them in the key.
  return k[i] != ';' && k[i] != '[';
}

bool IsUtf16Le(std::string_view bytes) { return bytes.substr(0, 2) == "\xFF\xFE"; }

std::string Utf16LeToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) -> char16_t {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
  };
  std::size_t i = IsUtf16Le(bytes) ? 2 : 0;
  // An odd trailing byte is dropped.
  for (; i + 1 < bytes.size(); i += 2) {
    char16_t u = unit(i);
    char32_t cp = u;
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) <= 0xDFFF) {
      // A high unit followed by a low one makes one code point: D83D DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string Utf8ToUtf16Le(std::string_view text) {
  std::string out = "\xFF\xFE";
  out.reserve(2 + text.size() * 2);
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = DecodeUtf8(text, i);
    // Code points above 0xFFFF split into a pair, reversing Utf16LeToUtf8: 0x1F600 becomes D83D
    // then DE00.
    if (cp >= 0x10000) {
      AppendUtf16(out, static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      AppendUtf16(out, static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      AppendUtf16(out, static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace glimra::text::ini
