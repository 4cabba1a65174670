/*
 * Defines the one libcurl loader, whose start step runs curl_global_init once.
 */
#include "platform/posix/curl_library.h"

GLIMRA_LAZY_LIBRARY_DEFINITION(Curl, GLIMRA_CURL_SONAME, "libcurl", &detail::StartCurl)
