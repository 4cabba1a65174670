/*
 * Reads and writes the REGEDIT4 text form of a registry store. Parser walks the text one logical
 * line at a time, joining continued hex lists, and fills a RegDocument whose keys live in a deque
 * and are addressed by node number, with the five roots first. Find and Create walk a path level
 * by level through each key's case-insensitive children map. Format writes the tree back root by
 * root in name order, depth first on an explicit stack, and CheckPath decides which paths the
 * store accepts.
 */
#include "platform/reg_file.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "text/ascii.h"
#include "automation/error.h"
#include "text/lines.h"
#include "text/text.h"

namespace glimra::platform {
namespace {

// In RegistryRoot order, so a root's position equals its enum value; the constructor sizes keys_
// from this array, which makes node i the root with value i.
constexpr std::array<RegistryRoot, 5> kRoots = {
    RegistryRoot::ClassesRoot, RegistryRoot::CurrentUser, RegistryRoot::LocalMachine,
    RegistryRoot::Users, RegistryRoot::PerformanceData};

// The roots in the order of their names, as the file lists them.
constexpr std::array<RegistryRoot, 5> kRootsByName = {
    RegistryRoot::ClassesRoot, RegistryRoot::CurrentUser, RegistryRoot::LocalMachine,
    RegistryRoot::PerformanceData, RegistryRoot::Users};

using text::HasLineBreakOrNul;

// Three outcomes rather than a bool: ParseKey rejects only Malformed and keeps BeyondLimits paths
// that another program wrote.
enum class PathCheck { Ok, Malformed, BeyondLimits };

// Malformed: an empty level, a line break or a NUL. BeyondLimits: deeper than
// the registry allows or a level's name too long.
PathCheck CheckPath(std::string_view path) {
  // The empty path names the root itself.
  if (path.empty()) return PathCheck::Ok;
  if (HasLineBreakOrNul(path)) return PathCheck::Malformed;
  std::size_t levels = 0;
  bool too_long = false;
  // Each pass measures one level between backslashes; "A\\B" counts 2 levels, while "\\A" (empty
  // first level) and "A\\" (trailing separator) are Malformed.
  for (std::size_t start = 0;;) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end == start) return PathCheck::Malformed;
    ++levels;
    // Scanning goes on after an overlong level, so a later empty level still reports Malformed,
    // which wins over BeyondLimits.
    too_long = too_long || end - start > kRegMaxKeyNameLength;
    if (end == path.size()) break;
    start = end + 1;
    if (start == path.size()) return PathCheck::Malformed;  // a trailing '\'
  }
  return too_long || levels > kRegMaxKeyDepth ? PathCheck::BeyondLimits : PathCheck::Ok;
}

// Inside quotes only '\' and '"' are escaped.
std::string Quote(std::string_view s) {
  // Example: a"b\c becomes "a\"b\\c" with the quotes around it.
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out += '"';
}

// Two lower-case hex digits per byte, commas between and none after; bytes 0x25 0x00 give "25,00".
std::string HexBytes(std::string_view data) {
  std::string out;
  out.reserve(data.size() * 3);
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (i != 0) out += ',';
    out += text::HexDigitLower(b >> 4u);
    out += text::HexDigitLower(b);
  }
  return out;
}

std::string FormatData(const RegistryValue& v) {
  const std::string_view d = v.data;
  // Written as a quoted string only when the data ends with its NUL and holds no other NUL or line
  // break; anything else falls through to the hex(1) form below, because kRegSz is 1.
  if (v.type == kRegSz && !d.empty() && d.back() == '\0' && !HasLineBreakOrNul(d.substr(0, d.size() - 1))) {
    return Quote(d.substr(0, d.size() - 1));
  }
  if (v.type == kRegDword && d.size() == 4) {
    std::uint32_t x = 0;
    // The four stored bytes are little-endian: 0a 00 00 00 gives x = 10 and "dword:0000000a". A
    // DWORD of any other size falls through to hex(4).
    for (int i = 3; i >= 0; --i) x = (x << 8) | static_cast<unsigned char>(d[static_cast<std::size_t>(i)]);
    char text[16];
    std::snprintf(text, sizeof text, "dword:%08x", x);
    return text;
  }
  // Type 3 uses the short "hex:" prefix, which ParseValue reads back as type 3.
  if (v.type == 3) return "hex:" + HexBytes(d);
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "hex(%x):", v.type);
  return prefix + HexBytes(d);
}

class Parser {
 public:
  Parser(std::string_view text, std::string_view source)
      : text_(text), source_(source), breaks_(text) {}

  RegDocument Run() {
    RegDocument doc;
    // Skips a UTF-8 byte order mark by starting pos_ past it; breaks_ indexes the whole text, so
    // positions stay absolute.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;  // lines are found in the whole text
    bool header = false;
    RegDocument::Key* key = nullptr;
    std::string_view line;
    while (NextLine(line)) {
      std::string_view t = Trim(line);
      // Blank lines before the header are allowed; the first non-blank line must be exactly
      // REGEDIT4 after trimming.
      if (!header) {
        if (t.empty()) continue;
        if (t != "REGEDIT4") Fail("the first line is not REGEDIT4");
        header = true;
        continue;
      }
      if (t.empty() || t.front() == ';') continue;
      if (t.front() == '[') {
        // Kept across lines: keys_ is a deque, so creating later keys does not move the Key this
        // points to.
        key = &ParseKey(doc, t);
      } else if (t.front() == '@' || t.front() == '"') {
        if (key == nullptr) Fail("a value before any key");
        ParseValue(*key, t);
      } else {
        Fail("neither a key nor a value");
      }
    }
    // Reached for an empty text or one of blank lines only.
    if (!header) Fail("empty, without the REGEDIT4 line");
    return doc;
  }

 private:
  // line_no_ counts raw lines read, so for a continued hex list it names the list's last line.
  [[noreturn]] void Fail(const std::string& what) const {
    throw automation::AutomationError(
        automation::err::kPathFileAccessError,
        "Registry store " + std::string(source_) + " is damaged, line " + std::to_string(line_no_) +
            ": " + what + "; it is left as it is");
  }

  static std::string_view Trim(std::string_view s) { return text::TrimBlanks(s); }

  // One logical line: a hex list continues after a trailing '\' (a quoted
  // text always ends with its quote, so it never looks like one). The line is
  // a view of the text, or of `joined_` for a continued list, to which each
  // piece is copied once: a list of any length costs linear time.
  bool NextLine(std::string_view& line) {
    if (!RawLine(line)) return false;
    std::string_view t = Trim(line);
    // Only a line containing "=hex" and ending in '\' continues. joined_ is reused, so the
    // returned view is valid only until the next call.
    if (t.empty() || t.back() != '\\' || t.find("=hex") == t.npos) return true;
    joined_.assign(t.substr(0, t.size() - 1));
    for (std::string_view raw; RawLine(raw);) {
      std::string_view piece = Trim(raw);
      // A continuation piece without a trailing '\' (a blank one included) is the list's last.
      const bool more = !piece.empty() && piece.back() == '\\';
      joined_.append(more ? piece.substr(0, piece.size() - 1) : piece);
      if (!more) break;
    }
    line = joined_;
    return true;
  }

  bool RawLine(std::string_view& out) {
    if (pos_ >= text_.size()) return false;
    ++line_no_;
    const std::size_t end = breaks_.NextBreak(pos_);
    out = text_.substr(pos_, end - pos_);
    // Without a further break pos_ becomes the text's size and the next call ends the loop.
    pos_ = end < text_.size() ? breaks_.AfterBreak(end) : end;
    return true;
  }

  RegDocument::Key& ParseKey(RegDocument& doc, std::string_view t) {
    if (t.back() != ']') Fail("a key line without its closing ']'");
    // Strips '[' and ']'; "[]" gives an empty root name, which fails as unknown below.
    std::string_view full = t.substr(1, t.size() - 2);
    if (!full.empty() && full.front() == '-') Fail("a key deletion, which a store does not hold");
    std::string_view root_name = full.substr(0, full.find('\\'));
    // "[HKEY_USERS]" alone gives the empty path, the root itself.
    std::string_view path = root_name.size() < full.size() ? full.substr(root_name.size() + 1) : "";
    for (RegistryRoot root : kRoots) {
      if (text::EqualsNoCase(root_name, RegistryRootName(root))) {
        // Deeper or longer keys than the calls accept are kept as written.
        if (CheckPath(path) == PathCheck::Malformed) Fail("a key path with an empty level");
        return doc.Create(root, path);
      }
    }
    Fail("an unknown root key '" + std::string(root_name) + "'");
  }

  // A quoted text at the start of `s`; `s` then starts after it.
  std::string Quoted(std::string_view& s) {
    std::string out;
    std::size_t i = 1;
    for (; i < s.size() && s[i] != '"'; ++i) {
      if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) ++i;
      out += s[i];
    }
    if (i >= s.size()) Fail("a text without its closing quote");
    s.remove_prefix(i + 1);
    return out;
  }

  // 1 to `max` hex digits, all of `s`.
  std::uint32_t HexNumber(std::string_view s, std::size_t max) {
    // The digit limit keeps the value in range: 8 digits fit 32 bits and 2 fit a byte, so the loop
    // cannot overflow.
    if (s.empty() || s.size() > max) Fail("a malformed hex number");
    std::uint32_t x = 0;
    for (char c : s) {
      int d = text::HexValue(c);
      if (d < 0) Fail("a malformed hex number");
      x = x * 16 + static_cast<std::uint32_t>(d);
    }
    return x;
  }

  void ParseValue(RegDocument::Key& key, std::string_view t) {
    std::string name;
    // '@' is the default value, stored under the empty name.
    if (t.front() == '@') {
      t.remove_prefix(1);
    } else {
      name = Quoted(t);
    }
    t = Trim(t);
    if (t.empty() || t.front() != '=') Fail("a value without '='");
    t = Trim(t.substr(1));
    RegistryValue v;
    if (!t.empty() && t.front() == '"') {
      v.type = kRegSz;
      v.data = Quoted(t);
      // Stored with its NUL, the form FormatData expects for a quoted string.
      v.data += '\0';
      if (!Trim(t).empty()) Fail("text after a quoted value");
    } else if (t.substr(0, 6) == "dword:") {
      std::uint32_t x = HexNumber(t.substr(6), 8);
      v.type = kRegDword;
      // Little-endian: dword:0000000a yields bytes 0a 00 00 00.
      for (int i = 0; i < 4; ++i) v.data += static_cast<char>((x >> (8 * i)) & 0xff);
    } else if (t.substr(0, 3) == "hex") {
      t.remove_prefix(3);
      // Plain "hex:" means type 3; "hex(2):" sets type 2, the number read as hex.
      v.type = 3;
      if (!t.empty() && t.front() == '(') {
        auto close = t.find(')');
        if (close == t.npos) Fail("a hex type without ')'");
        v.type = HexNumber(t.substr(1, close - 1), 8);
        t.remove_prefix(close + 1);
      }
      if (t.empty() || t.front() != ':') Fail("hex data without ':'");
      t.remove_prefix(1);
      // "hex:" with nothing after it gives empty data; an empty item between commas fails in
      // HexNumber.
      while (!t.empty()) {
        auto comma = t.find(',');
        std::string_view byte = Trim(t.substr(0, comma));
        v.data += static_cast<char>(HexNumber(byte, 2));
        t = comma == t.npos ? std::string_view() : t.substr(comma + 1);
        if (comma != std::string_view::npos && Trim(t).empty()) Fail("a hex list ending in ','");
      }
    } else if (t == "-") {
      Fail("a value deletion, which a store does not hold");
    } else {
      Fail("an unreadable value");
    }
    // A repeated name overwrites the earlier value but keeps its first position.
    RegDocument::SetValue(key, name, std::move(v));
  }

  std::string_view text_;
  std::string_view source_;
  text::LineBreaks breaks_;
  std::size_t pos_ = 0;
  std::size_t line_no_ = 0;
  std::string joined_;
};

}  // namespace

const char* RegistryRootName(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case RegistryRoot::CurrentUser: return "HKEY_CURRENT_USER";
    case RegistryRoot::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case RegistryRoot::Users: return "HKEY_USERS";
    case RegistryRoot::PerformanceData: return "HKEY_PERFORMANCE_DATA";
  }
  // Only reached for a value outside the enumeration.
  return "HKEY_LOCAL_MACHINE";
}

// Compares ASCII upper case byte by byte, so "abc" sorts before "ABD"; when one name is a prefix
// of the other, the shorter comes first.
bool RegDocument::NoCaseLess::operator()(std::string_view a, std::string_view b) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(text::AsciiUpper(a[i]));
    const auto y = static_cast<unsigned char>(text::AsciiUpper(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Exactly five default-built root nodes, in RegistryRoot order.
RegDocument::RegDocument() : keys_(kRoots.size()) {}

RegDocument RegDocument::Parse(std::string_view text, std::string_view source) {
  return Parser(text, source).Run();
}

std::string RegDocument::Format() const {
  std::string out = "REGEDIT4\r\n\r\n";
  auto block = [&out](std::string_view name, const Key& key) {
    out.append("[").append(name).append("]\r\n");
    for (const auto& [value_name, value] : key.values) {
      out.append(value_name.empty() ? "@" : Quote(value_name))
          .append("=")
          .append(FormatData(value))
          .append("\r\n");
    }
    out.append("\r\n");
  };
  // Depth first without recursion: a foreign file may nest keys very deeply.
  struct Level {
    const Key* key;
    std::map<std::string, std::size_t, NoCaseLess>::const_iterator next;
    std::size_t name_length;
  };
  std::vector<Level> stack;
  std::string name;
  for (RegistryRoot root : kRootsByName) {
    const Key& top = keys_[static_cast<std::size_t>(root)];
    name = RegistryRootName(root);
    // Roots always exist on import, so one without values needs no block.
    if (!top.values.empty()) block(name, top);  // a root always exists; only values need a block
    stack.push_back({&top, top.children.begin(), name.size()});
    while (!stack.empty()) {
      Level& level = stack.back();
      if (level.next == level.key->children.end()) {
        stack.pop_back();
        continue;
      }
      const auto& [child_name, index] = *level.next++;
      const Key& child = keys_[index];
      // The shared buffer is cut back to the parent's path before the child's name is added:
      // "HKEY_USERS\\A" plus B gives "HKEY_USERS\\A\\B".
      name.resize(level.name_length);
      name.append("\\").append(child_name);
      // A key without values but with children is implied by its descendants' blocks; only a
      // valueless leaf needs its own block to be recreated.
      if (!child.values.empty() || child.children.empty()) block(name, child);
      stack.push_back({&child, child.children.begin(), name.size()});
    }
  }
  return out;
}

RegDocument::Key* RegDocument::Find(RegistryRoot root, std::string_view path) {
  std::size_t node = static_cast<std::size_t>(root);
  for (std::size_t start = 0; start < path.size();) {
    std::size_t end = std::min(path.find('\\', start), path.size());
    const auto& children = keys_[node].children;
    // The transparent comparator looks up the string_view level without building a std::string,
    // ignoring case.
    auto it = children.find(path.substr(start, end - start));
    if (it == children.end()) return nullptr;
    node = it->second;
    start = end + 1;
  }
  return &keys_[node];
}

RegDocument::Key& RegDocument::Create(RegistryRoot root, std::string_view path) {
  std::size_t node = static_cast<std::size_t>(root);
  for (std::size_t start = 0; start < path.size();) {
    std::size_t end = std::min(path.find('\\', start), path.size());
    const std::string_view level = path.substr(start, end - start);
    auto& children = keys_[node].children;
    auto it = children.find(level);
    if (it == children.end()) {
      // The new node's number is the deque's size before emplace_back; the map keeps the name in
      // the case first created.
      it = children.emplace(std::string(level), keys_.size()).first;
      keys_.emplace_back();
    }
    node = it->second;
    start = end + 1;
  }
  return keys_[node];
}

const RegistryValue* RegDocument::FindValue(const Key& key, std::string_view name) {
  auto it = key.value_index.find(name);
  // value_index holds positions into values, the vector that keeps first-set order.
  return it == key.value_index.end() ? nullptr : &key.values[it->second].second;
}

void RegDocument::SetValue(Key& key, std::string_view name, RegistryValue value) {
  auto it = key.value_index.find(name);
  if (it != key.value_index.end()) {
    key.values[it->second].second = std::move(value);
    return;
  }
  key.value_index.emplace(std::string(name), key.values.size());
  key.values.emplace_back(std::string(name), std::move(value));
}

// True only for Ok, so paths beyond the registry's limits are refused here although Parse keeps
// them.
bool RegDocument::ValidPath(std::string_view path) { return CheckPath(path) == PathCheck::Ok; }

bool RegDocument::ValidValueName(std::string_view name) { return !HasLineBreakOrNul(name); }

}  // namespace glimra::platform
