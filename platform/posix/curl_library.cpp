#include "platform/posix/curl_library.h"

#include <mutex>
#include <string>

#include "platform/posix/dynamic_library.h"

namespace glimra::platform {

const CurlLibrary& Curl() {
  static CurlLibrary library{};
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    DynamicLibrary so("libcurl.so.4");
    CURLcode (*global_init)(long) = nullptr;
    so.Resolve("curl_global_init", global_init);
    so.Resolve("curl_easy_init", library.easy_init);
    so.Resolve("curl_easy_setopt", library.easy_setopt);
    so.Resolve("curl_easy_perform", library.easy_perform);
    so.Resolve("curl_easy_getinfo", library.easy_getinfo);
    so.Resolve("curl_easy_cleanup", library.easy_cleanup);
    so.Resolve("curl_easy_strerror", library.easy_strerror);
    so.Resolve("curl_slist_append", library.slist_append);
    so.Resolve("curl_slist_free_all", library.slist_free_all);
    failure = so.Failure("libcurl");
    if (failure.empty() && global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      failure = "libcurl failed to initialise";
    }
  });
  if (!failure.empty()) RaiseLoadFailure(failure);
  return library;
}

void ApplyTimeouts(const CurlLibrary& api, CURL* curl, const HttpTimeouts& timeouts) {
  api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  api.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.stall.count()));
}

}  // namespace glimra::platform
