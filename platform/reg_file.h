// The text form of the registry store: the REGEDIT4 `.reg` format, CRLF line
// ends, bytes passed through unchanged.
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\X]
//   @="default value"
//   "Name"="C:\\in \"quotes\""
//   "Count"=dword:0000000a
//   "Other"=hex(2):25,00
//
// A key without values gets a block of its own only when it has no key below
// it: a block implies every level above it, as an import creates them. So a key
// path is written once, and the text grows with the length of the paths, not
// with the square of their depth. Strings holding a NUL or a line break are
// written as hex(1).
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry_store.h"

namespace glimra::platform {

class RegDocument {
 public:
  // The five roots, without keys below them.
  RegDocument();

  // Raises AutomationError naming `source` and the line for any text that is
  // not a well-formed store (a missing header, an unknown root, a torn line).
  // Keys beyond the registry's limits that another program wrote are kept.
  // Time and memory grow linearly with the text.
  static RegDocument Parse(std::string_view text, std::string_view source);
  std::string Format() const;

  // Orders names by their ASCII upper case, so that lookups ignore case.
  struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };

  struct Key {
    // In the order first set; `value_index` finds them by name.
    std::vector<std::pair<std::string, RegistryValue>> values;
    std::map<std::string, std::size_t, NoCaseLess> value_index;
    // The keys one level below: name as created -> node.
    std::map<std::string, std::size_t, NoCaseLess> children;
  };

  // The key, or nullptr; `path` must be valid (ValidPath).
  Key* Find(RegistryRoot root, std::string_view path);
  // The key, created with every missing level above it.
  Key& Create(RegistryRoot root, std::string_view path);

  static const RegistryValue* FindValue(const Key& key, std::string_view name);
  static void SetValue(Key& key, std::string_view name, RegistryValue value);

  // Whether the store can hold such names: no empty level, no line break or
  // NUL, within the registry's limits of depth and name length.
  static bool ValidPath(std::string_view path);
  static bool ValidValueName(std::string_view name);

 private:
  // Every node; the first five are the roots in RegistryRoot order. A deque
  // keeps references stable, and nothing is freed recursively however deep.
  std::deque<Key> keys_;
};

}  // namespace glimra::platform
