#include "platform/posix/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "automation/error.h"

namespace glimra::platform {
namespace {

template <class Fn>
void Resolve(void* handle, const char* name, Fn& fn, std::string& missing) {
  fn = reinterpret_cast<Fn>(dlsym(handle, name));
  if (fn == nullptr) missing += std::string(" ") + name;
}

}  // namespace

const CurlLibrary& Curl() {
  static CurlLibrary library{};
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      failure = why ? why : "libcurl.so.4 not found";
      return;
    }
    std::string missing;
    CURLcode (*global_init)(long) = nullptr;
    Resolve(handle, "curl_global_init", global_init, missing);
    Resolve(handle, "curl_easy_init", library.easy_init, missing);
    Resolve(handle, "curl_easy_setopt", library.easy_setopt, missing);
    Resolve(handle, "curl_easy_perform", library.easy_perform, missing);
    Resolve(handle, "curl_easy_getinfo", library.easy_getinfo, missing);
    Resolve(handle, "curl_easy_cleanup", library.easy_cleanup, missing);
    Resolve(handle, "curl_easy_strerror", library.easy_strerror, missing);
    Resolve(handle, "curl_slist_append", library.slist_append, missing);
    Resolve(handle, "curl_slist_free_all", library.slist_free_all, missing);
    if (!missing.empty()) {
      failure = "libcurl lacks" + missing;
      return;
    }
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) failure = "libcurl failed to initialise";
  });
  if (!failure.empty()) throw automation::AutomationError(48, "Error in loading DLL: " + failure);
  return library;
}

void ApplyTimeouts(const CurlLibrary& api, CURL* curl, const HttpTimeouts& timeouts) {
  api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  api.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.stall.count()));
}

}  // namespace glimra::platform
