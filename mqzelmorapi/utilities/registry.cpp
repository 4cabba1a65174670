/*
 * Maps script arguments onto the platform registry store, which lives in one file under the
 * profile folder. Each public method first resolves the root from the key name and cleans the path
 * in place. It then opens the key, and only after that reads or writes a value, so a key that
 * cannot be opened stops the call before WriteRegValue or ReadRegValue. Those two translate
 * between script values and stored bytes: DWORDs as four little-endian bytes, strings
 * NUL-terminated. Errors raised inside each body are trapped and turned into -1 or an empty
 * string.
 */
#include "utilities/registry.h"

#include <array>
#include <string_view>

#include "core/error_styles.h"
#include "core/text.h"

namespace glimra::zelmor {

using automation::AutomationError;
using automation::Variant;
using platform::RegistryRoot;
using platform::RegistryValue;

namespace {

// A key the store cannot open reports its status on top of this.
constexpr std::int32_t kOpenFailedBase = 30061;

// Compares the trimmed upper-case text against each of the five listed roots in turn; anything
// that matches none of them falls back to LocalMachine.
RegistryRoot RootOf(const Variant& key_name) {
  const std::string name = Upper(Trim(ArgText(key_name)));
  for (RegistryRoot root :
       {RegistryRoot::LocalMachine, RegistryRoot::ClassesRoot, RegistryRoot::CurrentUser,
        RegistryRoot::Users, RegistryRoot::PerformanceData}) {
    if (name == platform::RegistryRootName(root)) return root;
  }
  return RegistryRoot::LocalMachine;
}

// Exactly "DWORD" is a 32-bit integer; everything else, "BINARY" included, a string.
std::uint32_t TypeOf(const Variant& value_type) {
  // The comparison is exact: "dword" or " DWORD" is neither trimmed nor upper-cased here, so it
  // writes a string.
  return ArgText(value_type) == "DWORD" ? platform::kRegDword : platform::kRegSz;
}

// Drops one leading '\' and a root name prefix (compared with its case).
void StripRootName(std::string& path) {
  static constexpr std::array<std::string_view, 7> kPrefixes = {
      "HKEY_CLASSES_ROOT\\", "HKEY_CURRENT_USER\\",     "HKEY_LOCAL_MACHINE\\",
      "HKEY_USERS\\",        "HKEY_CURRENT_CONFIG\\",   "HKEY_DYN_DATA\\",
      "HKEY_PERFORMANCE_DATA\\"};
  // The size check keeps a lone "\" as it is. Trace: "\HKEY_CURRENT_USER\Software\X" loses its
  // backslash, its first segment "HKEY_CURRENT_USER\" matches, and "Software\X" remains.
  if (path.size() > 1 && path.front() == '\\') path.erase(0, 1);
  const std::size_t slash = path.find('\\');
  // A path without any '\' is a single segment, so a bare "HKEY_USERS" stays unchanged.
  if (slash == std::string::npos) return;
  const std::string_view first = std::string_view(path).substr(0, slash + 1);
  for (std::string_view prefix : kPrefixes) {
    if (first == prefix) {
      path.erase(0, slash + 1);
      return;
    }
  }
}

}  // namespace

Registry::Registry(ObjectState& state, const platform::Platform& platform)
    : state_(state), platform_(platform) {}

// Derived on every call from the shared state, so a changed mProfileFolder takes effect at the
// next call.
std::string Registry::StoreFile() const { return state_.mProfileFolder + "/zelmor/registry.reg"; }

long Registry::WriteRegValue(RegistryRoot root, const std::string& path, const std::string& name,
                             std::uint32_t type, const Variant& value) {
  RegistryValue v{type, {}};
  if (type == platform::kRegDword) {
    // Stored least significant byte first: 258 becomes 02 01 00 00.
    const auto x = static_cast<std::uint32_t>(value.ToInt32());  // Overflow (6) beyond 32 bits
    for (int i = 0; i < 4; ++i) v.data += static_cast<char>((x >> (8 * i)) & 0xff);
  } else {
    const std::string text = value.ToString();
    // Only the text before the first NUL is kept, and one NUL is appended as terminator, so "ab"
    // is stored as three bytes.
    v.data = text.substr(0, text.find('\0'));
    v.data += '\0';
  }
  return platform_.registry->SetValue(StoreFile(), root, path, name, v);
}

long Registry::ReadRegValue(RegistryRoot root, const std::string& path, const std::string& name,
                            std::string& value) {
  RegistryValue v;
  const long status = platform_.registry->QueryValue(StoreFile(), root, path, name, v);
  if (status != platform::kRegSuccess) return status;
  if (v.type == platform::kRegSz) {
    value = v.data.substr(0, v.data.find('\0'));
    return status;
  }
  if (v.type == platform::kRegDword) {
    // Shorter data is accepted and read as if the missing high bytes were zero.
    if (v.data.size() > 4) return platform::kRegMoreData;
    std::uint32_t x = 0;
    // Bytes are taken from last to first, undoing the little-endian write: 02 01 00 00 gives 258,
    // and FF FF FF FF gives "-1" after the signed cast.
    for (std::size_t i = v.data.size(); i-- > 0;) {
      x = (x << 8) | static_cast<unsigned char>(v.data[i]);
    }
    value = std::to_string(static_cast<std::int32_t>(x));
    return status;
  }
  // Any type other than string or DWORD gets this status; callers treat every status other than
  // kRegSuccess as failure.
  return -1;
}

std::int32_t Registry::SetRegKeyValue(Variant& vValue, Variant& sValueType, std::string& sPath,
                                      Variant& sKeyName, std::string& sSubKey) {
  return TrapErrors(
      [&]() -> std::int32_t {
        const std::uint32_t type = TypeOf(sValueType);
        const RegistryRoot root = RootOf(sKeyName);
        StripRootName(sPath);
        // The open comes before any write, so a key that is missing is created rather than written
        // in the same call.
        const long status = platform_.registry->OpenKey(StoreFile(), root, sPath);
        if (status != platform::kRegSuccess) {
          // Created now, written by the next call: scripts rely on that.
          // Its status is not the answer: the open's is.
          (void)platform_.registry->CreateKey(StoreFile(), root, sPath);
          return static_cast<std::int32_t>(status) + kOpenFailedBase;
        }
        return WriteRegValue(root, sPath, sSubKey, type, vValue) == platform::kRegSuccess ? 1 : 0;
      },
      [](const AutomationError&) -> std::int32_t { return -1; });
}

std::int32_t Registry::CreateRegKey(std::string& sPath, Variant& sKeyName) {
  return TrapErrors(
      [&]() -> std::int32_t {
        const RegistryRoot root = RootOf(sKeyName);
        StripRootName(sPath);
        const long status = platform_.registry->CreateKey(StoreFile(), root, sPath);
        return status == platform::kRegSuccess
                   ? 1
                   : static_cast<std::int32_t>(status) + kOpenFailedBase;
      },
      [](const AutomationError&) -> std::int32_t { return -1; });
}

std::int32_t Registry::CheckRegKeyExists(std::string& sPath, Variant& sKeyName,
                                         std::string& sSubKey) {
  return TrapErrors(
      [&]() -> std::int32_t {
        const RegistryRoot root = RootOf(sKeyName);
        StripRootName(sPath);
        // A key that cannot be opened answers 0 without reading; otherwise the value must read
        // back as a string or DWORD.
        if (platform_.registry->OpenKey(StoreFile(), root, sPath) != platform::kRegSuccess) return 0;
        std::string value;
        return ReadRegValue(root, sPath, sSubKey, value) == platform::kRegSuccess ? 1 : 0;
      },
      [](const AutomationError&) -> std::int32_t { return -1; });
}

std::string Registry::GetRegKeyValue(std::string& sPath, Variant& sKeyName, Variant& sSubKey) {
  return TrapErrors(
      [&]() -> std::string {
        const RegistryRoot root = RootOf(sKeyName);
        StripRootName(sPath);
        if (platform_.registry->OpenKey(StoreFile(), root, sPath) != platform::kRegSuccess) return {};
        std::string value;
        // The value name passes through ArgText here, whereas CheckRegKeyExists takes it as a
        // plain string.
        return ReadRegValue(root, sPath, ArgText(sSubKey), value) == platform::kRegSuccess ? value
                                                                                       : std::string();
      },
      [](const AutomationError&) { return std::string(); });
}

}  // namespace glimra::zelmor
