#include "platform/reg_file.h"

#include <array>
#include <cstdio>

#include "automation/ascii.h"
#include "automation/error.h"

namespace glimra::platform {
namespace {

using automation::AsciiUpper;

constexpr std::array<RegistryRoot, 5> kRoots = {
    RegistryRoot::ClassesRoot, RegistryRoot::CurrentUser, RegistryRoot::LocalMachine,
    RegistryRoot::Users, RegistryRoot::PerformanceData};

std::string FullName(RegistryRoot root, std::string_view path) {
  std::string name = RegistryRootName(root);
  if (!path.empty()) name.append("\\").append(path);
  return name;
}

bool HasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Inside quotes only '\' and '"' are escaped.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out += '"';
}

std::string HexBytes(std::string_view data) {
  std::string out;
  char byte[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::snprintf(byte, sizeof byte, i ? ",%02x" : "%02x", static_cast<unsigned char>(data[i]));
    out += byte;
  }
  return out;
}

std::string FormatData(const RegistryValue& v) {
  const std::string_view d = v.data;
  if (v.type == kRegSz && !d.empty() && d.back() == '\0' && !HasLineBreakOrNul(d.substr(0, d.size() - 1))) {
    return Quote(d.substr(0, d.size() - 1));
  }
  if (v.type == kRegDword && d.size() == 4) {
    std::uint32_t x = 0;
    for (int i = 3; i >= 0; --i) x = (x << 8) | static_cast<unsigned char>(d[static_cast<std::size_t>(i)]);
    char text[16];
    std::snprintf(text, sizeof text, "dword:%08x", x);
    return text;
  }
  if (v.type == 3) return "hex:" + HexBytes(d);
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "hex(%x):", v.type);
  return prefix + HexBytes(d);
}

class Parser {
 public:
  Parser(std::string_view text, std::string_view source) : text_(text), source_(source) {}

  RegDocument Run() {
    RegDocument doc;
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
    bool header = false;
    RegDocument::Key* key = nullptr;
    std::string line;
    while (NextLine(line)) {
      std::string_view t = Trim(line);
      if (!header) {
        if (t.empty()) continue;
        if (t != "REGEDIT4") Fail("the first line is not REGEDIT4");
        header = true;
        continue;
      }
      if (t.empty() || t.front() == ';') continue;
      if (t.front() == '[') {
        key = &ParseKey(doc, t);
      } else if (t.front() == '@' || t.front() == '"') {
        if (key == nullptr) Fail("a value before any key");
        ParseValue(*key, t);
      } else {
        Fail("neither a key nor a value");
      }
    }
    if (!header) Fail("empty, without the REGEDIT4 line");
    return doc;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw automation::AutomationError(
        automation::err::kPathFileAccessError,
        "Registry store " + std::string(source_) + " is damaged, line " + std::to_string(line_no_) +
            ": " + what + "; it is left as it is");
  }

  static std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  }

  // One logical line: a hex list continues after a trailing '\' (a quoted
  // text always ends with its quote, so it never looks like one).
  bool NextLine(std::string& line) {
    if (!RawLine(line)) return false;
    for (;;) {
      std::string_view t = Trim(line);
      if (t.empty() || t.back() != '\\' || t.find("=hex") == t.npos) return true;
      line.assign(t.substr(0, t.size() - 1));
      if (!RawLine(raw_)) return true;
      line.append(Trim(raw_));
    }
  }

  bool RawLine(std::string& out) {
    if (pos_ >= text_.size()) return false;
    ++line_no_;
    std::size_t end = text_.find_first_of("\r\n", pos_);
    if (end == text_.npos) end = text_.size();
    out.assign(text_.substr(pos_, end - pos_));
    pos_ = end;
    if (pos_ < text_.size()) pos_ += (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ? 2 : 1;
    return true;
  }

  RegDocument::Key& ParseKey(RegDocument& doc, std::string_view t) {
    if (t.back() != ']') Fail("a key line without its closing ']'");
    std::string_view full = t.substr(1, t.size() - 2);
    if (!full.empty() && full.front() == '-') Fail("a key deletion, which a store does not hold");
    std::string_view root_name = full.substr(0, full.find('\\'));
    std::string_view path = root_name.size() < full.size() ? full.substr(root_name.size() + 1) : "";
    for (RegistryRoot root : kRoots) {
      if (AsciiUpper(root_name) == RegistryRootName(root)) {
        if (!RegDocument::ValidPath(path)) Fail("a key path with an empty level");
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

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // 1 to `max` hex digits, all of `s`.
  std::uint32_t HexNumber(std::string_view s, std::size_t max) {
    if (s.empty() || s.size() > max) Fail("a malformed hex number");
    std::uint32_t x = 0;
    for (char c : s) {
      int d = HexDigit(c);
      if (d < 0) Fail("a malformed hex number");
      x = x * 16 + static_cast<std::uint32_t>(d);
    }
    return x;
  }

  void ParseValue(RegDocument::Key& key, std::string_view t) {
    std::string name;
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
      v.data += '\0';
      if (!Trim(t).empty()) Fail("text after a quoted value");
    } else if (t.substr(0, 6) == "dword:") {
      std::uint32_t x = HexNumber(t.substr(6), 8);
      v.type = kRegDword;
      for (int i = 0; i < 4; ++i) v.data += static_cast<char>((x >> (8 * i)) & 0xff);
    } else if (t.substr(0, 3) == "hex") {
      t.remove_prefix(3);
      v.type = 3;
      if (!t.empty() && t.front() == '(') {
        auto close = t.find(')');
        if (close == t.npos) Fail("a hex type without ')'");
        v.type = HexNumber(t.substr(1, close - 1), 8);
        t.remove_prefix(close + 1);
      }
      if (t.empty() || t.front() != ':') Fail("hex data without ':'");
      t.remove_prefix(1);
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
    RegDocument::SetValue(key, name, std::move(v));
  }

  std::string_view text_;
  std::string_view source_;
  std::size_t pos_ = 0;
  std::size_t line_no_ = 0;
  std::string raw_;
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
  return "HKEY_LOCAL_MACHINE";
}

RegDocument RegDocument::Parse(std::string_view text, std::string_view source) {
  return Parser(text, source).Run();
}

std::string RegDocument::Format() const {
  std::string out = "REGEDIT4\r\n\r\n";
  for (const auto& [upper, key] : keys_) {
    out.append("[").append(key.name).append("]\r\n");
    for (const auto& [name, value] : key.values) {
      out.append(name.empty() ? "@" : Quote(name)).append("=").append(FormatData(value)).append("\r\n");
    }
    out.append("\r\n");
  }
  return out;
}

RegDocument::Key* RegDocument::Find(RegistryRoot root, std::string_view path) {
  auto it = keys_.find(AsciiUpper(FullName(root, path)));
  return it == keys_.end() ? nullptr : &it->second;
}

RegDocument::Key& RegDocument::Create(RegistryRoot root, std::string_view path) {
  // Each level above gets its block too, as an import creates them.
  std::size_t end = 0;
  Key* key = nullptr;
  do {
    end = path.find('\\', end + (end ? 1 : 0));
    std::string name = FullName(root, path.substr(0, end));
    Key& k = keys_[AsciiUpper(name)];
    if (k.name.empty()) k.name = std::move(name);
    key = &k;
  } while (end != std::string_view::npos);
  return *key;
}

const RegistryValue* RegDocument::FindValue(const Key& key, std::string_view name) {
  const std::string upper = AsciiUpper(name);
  for (const auto& [n, v] : key.values) {
    if (AsciiUpper(n) == upper) return &v;
  }
  return nullptr;
}

void RegDocument::SetValue(Key& key, std::string_view name, RegistryValue value) {
  const std::string upper = AsciiUpper(name);
  for (auto& [n, v] : key.values) {
    if (AsciiUpper(n) == upper) {
      v = std::move(value);
      return;
    }
  }
  key.values.emplace_back(std::string(name), std::move(value));
}

bool RegDocument::ValidPath(std::string_view path) {
  if (path.empty()) return true;
  if (HasLineBreakOrNul(path) || path.front() == '\\' || path.back() == '\\') return false;
  return path.find("\\\\") == std::string_view::npos;
}

bool RegDocument::ValidValueName(std::string_view name) { return !HasLineBreakOrNul(name); }

}  // namespace glimra::platform
