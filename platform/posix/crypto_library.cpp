#define GLIMRA_LAZY_LOADER
#include "platform/posix/crypto_library.h"

namespace glimra::platform::detail {

constinit LazyLibrary<CryptoApi> library_crypto(GLIMRA_CRYPTO_SONAME, "libcrypto", [](DynamicLibrary& so, CryptoApi& api) {
  GLIMRA_CRYPTO_FUNCTIONS(GLIMRA_LAZY_RESOLVE)
});

}  // namespace glimra::platform::detail
