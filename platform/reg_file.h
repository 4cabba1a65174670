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
// Every key has its own block, also keys without values, so that created
// keys survive. Strings holding a NUL or a line break are written as hex(1).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry_store.h"

namespace glimra::platform {

class RegDocument {
 public:
  // Raises AutomationError naming `source` and the line for any text that is
  // not a well-formed store (a missing header, an unknown root, a torn line).
  static RegDocument Parse(std::string_view text, std::string_view source);
  std::string Format() const;

  struct Key {
    std::string name;  // full path as created, root name first
    std::vector<std::pair<std::string, RegistryValue>> values;
  };

  // The key, or nullptr; `path` must be valid (ValidPath).
  Key* Find(RegistryRoot root, std::string_view path);
  // The key, created with every missing level above it.
  Key& Create(RegistryRoot root, std::string_view path);

  static const RegistryValue* FindValue(const Key& key, std::string_view name);
  static void SetValue(Key& key, std::string_view name, RegistryValue value);

  // Whether the store can hold such names: no empty level, no line break.
  static bool ValidPath(std::string_view path);
  static bool ValidValueName(std::string_view name);

 private:
  std::map<std::string, Key> keys_;  // by upper-case full path
};

}  // namespace glimra::platform
