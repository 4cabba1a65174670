// Registry keys and values for scripts, on the per-user registry store
// <profile>/zelmor/registry.reg, which holds all five roots. The root comes
// from `sKeyName` (trimmed, upper case; an unknown name means
// HKEY_LOCAL_MACHINE); a root name at the start of `sPath` is cut off and the
// caller's variable keeps the cleaned path. `sSubKey` names a value of the
// key; empty names its default value. Only strings and DWORDs are written or read.
#pragma once

#include <cstdint>
#include <string>

#include "automation/variant.h"
#include "core/object_state.h"
#include "platform/platform.h"

namespace glimra::zelmor {

class Registry {
 public:
  Registry(ObjectState& state, const platform::Platform& platform);

  // 1 written; 0 the store refused the value; status + 30061 when the key
  // cannot be opened (it is then created, and nothing is written: 30063 for a
  // missing key); -1 an error (a DWORD that does not fit 32 bits, a damaged store).
  [[nodiscard]] std::int32_t SetRegKeyValue(automation::Variant& vValue,
                                            automation::Variant& sValueType, std::string& sPath,
                                            automation::Variant& sKeyName, std::string& sSubKey);
  // 1 the key exists or was created; status + 30061 when the store refuses
  // the name; -1 an error.
  [[nodiscard]] std::int32_t CreateRegKey(std::string& sPath, automation::Variant& sKeyName);
  // 1 the key exists and its value is a readable string or DWORD; 0 not; -1 an error.
  std::int32_t CheckRegKeyExists(std::string& sPath, automation::Variant& sKeyName,
                                 std::string& sSubKey);
  // The value as text (a DWORD as signed decimal); empty when missing, of
  // another type, or on an error.
  std::string GetRegKeyValue(std::string& sPath, automation::Variant& sKeyName,
                             automation::Variant& sSubKey);

 private:
  std::string StoreFile() const;
  [[nodiscard]] long WriteRegValue(platform::RegistryRoot root, const std::string& path,
                                   const std::string& name, std::uint32_t type,
                                   const automation::Variant& value);
  long ReadRegValue(platform::RegistryRoot root, const std::string& path, const std::string& name,
                    std::string& value);

  ObjectState& state_;
  const platform::Platform& platform_;
};

}  // namespace glimra::zelmor
