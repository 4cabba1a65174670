#pragma once

#include <memory>

#include "platform/downloader.h"

namespace glimra::platform {

// Downloads with libcurl: verified TLS, redirects followed, a 60 s connect
// time-out and a 30 s stall time-out instead of none at all.
std::unique_ptr<Downloader> NewCurlDownloader();

}  // namespace glimra::platform
