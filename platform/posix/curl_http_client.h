#pragma once

#include <memory>

#include "platform/http_client.h"

namespace glimra::platform {

// Requests with libcurl, limited by `timeouts`.
std::unique_ptr<HttpClient> NewCurlHttpClient(HttpTimeouts timeouts = {});

}  // namespace glimra::platform
