// libcurl, loaded on first use. Linking it directly would load some thirty
// libraries (TLS, compression, directory and name services) into every
// process that creates an object, costing most of a short script's start-up.
#pragma once

#include <curl/curl.h>

#include "platform/http_client.h"

namespace glimra::platform {

struct CurlLibrary {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// The loaded and initialised library; raises AutomationError 48 ("Error in
// loading DLL") when libcurl is not installed.
const CurlLibrary& Curl();

// Bounds a transfer: the connect time-out, and an end when nothing moves for
// the stall time (libcurl has no per-send or per-receive time-out).
void ApplyTimeouts(const CurlLibrary& api, CURL* curl, const HttpTimeouts& timeouts);

}  // namespace glimra::platform
