// Libraries that are loaded on first use instead of linked, so that objects
// which never need them start without them. The handle stays open for the
// life of the process: the resolved functions are kept in statics.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <mutex>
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

// One member of an API struct: a pointer typed as the real header declares
// the function (or, for a data symbol, the variable).
#define GLIMRA_LAZY_POINTER(name) decltype(&::name) name = nullptr;
#define GLIMRA_LAZY_RESOLVE(name) so.Resolve(#name, api.name);

// The functions `Api` lists, from the library `soname`, loaded by the first
// call of Get() and kept for the life of the process. A library or function
// that is missing raises error 48 on that call and on every later one, so a
// member that needs it fails as it would for any other missing library.
// Constant-initialised and without a destructor: it costs nothing at start or exit.
template <class Api>
class LazyLibrary {
 public:
  using Fill = void (*)(DynamicLibrary& so, Api& api);
  // Run once after every function was found (libcurl's global set-up); a
  // non-empty answer is the failure, raised like a missing library.
  using Start = std::string (*)(const Api& api);
  constexpr LazyLibrary(const char* soname, const char* name, Fill fill, Start start = nullptr)
      : soname_(soname), name_(name), fill_(fill), start_(start) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  const Api& Get() {
    if (ready_.load(std::memory_order_acquire)) [[likely]] return api_;
    return Load();
  }

 private:
  const Api& Load() {
    std::call_once(once_, [this] {
      DynamicLibrary so(soname_);
      fill_(so, api_);
      std::string failure = so.Failure(name_);
      if (failure.empty() && start_ != nullptr) failure = start_(api_);
      if (failure.empty()) {
        ready_.store(true, std::memory_order_release);
      } else {
        failure_ = new std::string(failure);  // kept, like the handle
      }
    });
    if (failure_ != nullptr) RaiseLoadFailure(*failure_);
    return api_;
  }

  const char* soname_;
  const char* name_;
  Fill fill_;
  Start start_;
  Api api_{};
  std::atomic<bool> ready_{false};
  std::once_flag once_;
  const std::string* failure_ = nullptr;
};

}  // namespace glimra::platform

// The loader of one library, in its header (platform/posix/*_library.h), after
// the library's own headers and the X-macro `LIST` of every function used:
// declares `glimra::platform::NameApi`, the struct of pointers, and `Name()`,
// which returns it loaded or raises error 48. Each function then needs its name
// mapped to its pointer, after this line and only in the header:
//   #define sqlite3_step GLIMRA_LAZY_CALL(Sqlite, sqlite3_step)
// so that call sites keep the library's own names.
#define GLIMRA_LAZY_LIBRARY(Name, LIST)                                              \
  namespace glimra::platform {                                                       \
  struct Name##Api {                                                                 \
    LIST(GLIMRA_LAZY_POINTER)                                                        \
    static void Fill([[maybe_unused]] DynamicLibrary& so, [[maybe_unused]] Name##Api& api) { \
      LIST(GLIMRA_LAZY_RESOLVE)                                                      \
    }                                                                                \
  };                                                                                 \
  namespace detail {                                                                 \
  extern LazyLibrary<Name##Api> library_##Name;                                      \
  }                                                                                  \
  inline const Name##Api& Name() { return detail::library_##Name.Get(); }            \
  }

#define GLIMRA_LAZY_CALL(Name, name) (::glimra::platform::Name().name)

// The one definition of the loader `Name`, in its .cpp: the library is opened
// by `soname` (from CMake, GLIMRA_SONAME_DEFINITIONS) and named `label` in
// errors; an optional start step follows the loading (LazyLibrary::Start).
#define GLIMRA_LAZY_LIBRARY_DEFINITION(Name, soname, label, ...)                      \
  namespace glimra::platform::detail {                                               \
  constinit LazyLibrary<Name##Api> library_##Name(soname, label, &Name##Api::Fill    \
                                                  __VA_OPT__(, ) __VA_ARGS__);       \
  }
