// Libraries that are loaded on first use instead of linked, so that objects
// which never need them start without them. The handle stays open for the
// life of the process: the resolved functions are kept in statics.
#pragma once

#include <dlfcn.h>

#include <string>
#include <string_view>

#include "automation/error.h"

namespace glimra::platform {

class DynamicLibrary {
 public:
  explicit DynamicLibrary(const char* soname) : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
      const char* why = dlerror();
      failure_ = why ? why : std::string(soname) + " not found";
    }
  }

  // Fills `fn` with the function `name`; a missing one is remembered for Failure().
  template <class Fn>
  void Resolve(const char* name, Fn& fn) {
    if (handle_ == nullptr) return;
    fn = reinterpret_cast<Fn>(dlsym(handle_, name));
    if (fn == nullptr) missing_ += std::string(" ") + name;
  }

  // Empty when the library and every function asked for were found.
  std::string Failure(std::string_view library) const {
    if (!failure_.empty() || missing_.empty()) return failure_;
    return std::string(library) + " lacks" + missing_;
  }

 private:
  void* handle_;
  std::string failure_;
  std::string missing_;
};

// The classic error for a library that cannot be loaded.
[[noreturn]] inline void RaiseLoadFailure(const std::string& why) {
  throw automation::AutomationError(48, "Error in loading DLL: " + why);
}

}  // namespace glimra::platform
