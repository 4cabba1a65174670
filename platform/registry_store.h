// Registry store: keys below five roots, each key holding named values of a
// type and raw bytes, with the semantics of the classic registry calls. Key
// and value names match without regard to ASCII case and keep the case they
// were created with; the empty value name is the key's default value.
//
// Calls answer with the registry's status codes (kRegSuccess, kRegNotFound,
// kRegInvalidParameter). A store file that cannot be read or parsed raises
// an AutomationError whose text says where; nothing is ever written over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace glimra::platform {

enum class RegistryRoot { ClassesRoot, CurrentUser, LocalMachine, Users, PerformanceData };

// "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", ...
const char* RegistryRootName(RegistryRoot root);

inline constexpr long kRegSuccess = 0;
inline constexpr long kRegNotFound = 2;           // no such key or value
inline constexpr long kRegInvalidParameter = 87;  // a name the store cannot hold
inline constexpr long kRegMoreData = 234;         // the value is larger than asked for

// The registry's own limits: a key path of at most 512 levels, each level's
// name at most 255 characters. Longer paths get kRegInvalidParameter.
inline constexpr std::size_t kRegMaxKeyDepth = 512;
inline constexpr std::size_t kRegMaxKeyNameLength = 255;

inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegDword = 4;

struct RegistryValue {
  std::uint32_t type = 0;
  std::string data;  // as stored: a string with its NUL, a DWORD as 4 bytes little-endian
};

class RegistryStore {
 public:
  virtual ~RegistryStore() = default;

  // `file` is the store; `path` the key below `root`, levels separated by '\'
  // (empty: the root itself).

  // kRegSuccess when the key exists, kRegNotFound when not.
  [[nodiscard]] virtual long OpenKey(std::string_view file, RegistryRoot root,
                                     std::string_view path) = 0;
  // Creates the key and any missing level above it; kRegSuccess also when it exists.
  [[nodiscard]] virtual long CreateKey(std::string_view file, RegistryRoot root,
                                       std::string_view path) = 0;
  // Writes one value of an existing key; kRegNotFound when the key is missing.
  [[nodiscard]] virtual long SetValue(std::string_view file, RegistryRoot root,
                                      std::string_view path, std::string_view name,
                                      const RegistryValue& value) = 0;
  // Reads one value; kRegNotFound when the key or the value is missing.
  [[nodiscard]] virtual long QueryValue(std::string_view file, RegistryRoot root,
                                        std::string_view path, std::string_view name,
                                        RegistryValue& value) = 0;
};

}  // namespace glimra::platform
