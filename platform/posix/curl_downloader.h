#pragma once

#include <memory>

#include "platform/downloader.h"

namespace glimra::platform {

// Downloads with libcurl: verified TLS, redirects followed, a 60 s connect
// time-out, a 30 s stall time-out and the total time and size of the limits.
// Part files of killed downloads (".<name>.partXXXXXX") are swept by the next
// download of the same name.
std::unique_ptr<Downloader> NewCurlDownloader();

}  // namespace glimra::platform
