// libcurl, loaded on first use. Linking it directly would load some thirty
// libraries (TLS, compression, directory and name services) into every
// process that creates an object, costing most of a short script's start-up.
// Include this instead of <curl/curl.h>: the calls keep their names and go
// through the loaded library, which is set up (curl_global_init) once when it
// is loaded. Every function used must be listed below; the class library is
// linked with -z defs, so one that is not fails the build.
#pragma once

#include <curl/curl.h>

#include <string>

#include "platform/posix/dynamic_library.h"

#define GLIMRA_CURL_FUNCTIONS(X) \
  X(curl_easy_cleanup) \
  X(curl_easy_getinfo) \
  X(curl_easy_init) \
  X(curl_easy_perform) \
  X(curl_easy_setopt) \
  X(curl_easy_strerror) \
  X(curl_global_init) \
  X(curl_slist_append) \
  X(curl_slist_free_all)

GLIMRA_LAZY_LIBRARY(Curl, GLIMRA_CURL_FUNCTIONS)

namespace glimra::platform::detail {

// The start step of the loader: libcurl's global set-up, once.
inline std::string StartCurl(const CurlApi& api) {
  return api.curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? "" : "libcurl failed to initialise";
}

}  // namespace glimra::platform::detail

// curl.h makes these two macros that check the count of arguments.
#undef curl_easy_getinfo
#undef curl_easy_setopt
#define curl_easy_cleanup GLIMRA_LAZY_CALL(Curl, curl_easy_cleanup)
#define curl_easy_getinfo GLIMRA_LAZY_CALL(Curl, curl_easy_getinfo)
#define curl_easy_init GLIMRA_LAZY_CALL(Curl, curl_easy_init)
#define curl_easy_perform GLIMRA_LAZY_CALL(Curl, curl_easy_perform)
#define curl_easy_setopt GLIMRA_LAZY_CALL(Curl, curl_easy_setopt)
#define curl_easy_strerror GLIMRA_LAZY_CALL(Curl, curl_easy_strerror)
#define curl_global_init GLIMRA_LAZY_CALL(Curl, curl_global_init)
#define curl_slist_append GLIMRA_LAZY_CALL(Curl, curl_slist_append)
#define curl_slist_free_all GLIMRA_LAZY_CALL(Curl, curl_slist_free_all)
