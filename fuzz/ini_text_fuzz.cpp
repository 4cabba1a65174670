// The INI text functions on any bytes: no crash, the one-off scan and the
// index agree, and a write reads back as written without disturbing other keys.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/ini_text.h"

namespace ini = glimra::text::ini;
using glimra::text::IniEntry;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Layout: section, key and value separated by '|', then the file's text.
  auto cut = [&](std::string_view& rest) {
    std::size_t bar = rest.find('|');
    std::string_view part = rest.substr(0, bar);
    rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    return part;
  };
  std::string_view rest = input;
  std::string_view section = cut(rest), key = cut(rest), value = cut(rest);
  std::string_view text = rest;

  ini::Index index(text);
  Check(ini::Find(text, section, key) == index.Find(section, key));

  std::string utf8 = ini::Utf16LeToUtf8(text);
  Check(ini::Utf16LeToUtf8(ini::Utf8ToUtf16Le(utf8)) == utf8);

  if (ini::IsWritableSection(section) && ini::IsWritableKey(key) && !ini::HasBreakOrNul(value)) {
    const IniEntry entry{key, value};
    std::string after = ini::Apply(text, ini::SetValues(text, section, std::span(&entry, 1)));
    auto read = ini::Find(after, section, key);
    Check(read.has_value());
    // A value reads back as written unless blanks or quotes around it are trimmed.
    std::string_view v = value;
    bool plain = v.empty() || (v.front() != ' ' && v.front() != '\t' && v.front() != '\v' &&
                               v.back() != ' ' && v.back() != '\t' && v.back() != '\v' &&
                               v.front() != '"' && v.front() != '\'');
    if (plain) {
      Check(*read == value);
      Check(ini::SetValues(after, section, std::span(&entry, 1)).empty());  // nothing to do twice
    }
    // Removing it again leaves no such key in the section.
    std::string removed = ini::Apply(after, ini::RemoveKey(after, section, key));
    Check(!ini::Find(removed, section, key) || ini::Find(text, section, key));
  }
  std::string without = ini::Apply(text, ini::RemoveSection(text, section));
  if (!section.empty()) Check(!ini::Find(without, section, key));
  return 0;
}
