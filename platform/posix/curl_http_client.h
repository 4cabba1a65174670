#pragma once

#include <memory>

#include "platform/http_client.h"

namespace glimra::platform {

// Requests with libcurl, limited by `timeouts`.
std::unique_ptr<HttpClient> NewCurlHttpClient(HttpTimeouts timeouts = {});

// Bounds a transfer: the connect time-out, and an end when nothing moves for
// the stall time (libcurl has no per-send or per-receive time-out). `curl`
// is a CURL*.
void ApplyTimeouts(void* curl, const HttpTimeouts& timeouts);

}  // namespace glimra::platform
