// libcrypto, loaded on first use: only the XML comparer's hashes and the
// base64 of uploaded files use it. Include this instead of <openssl/evp.h>:
// the calls keep their names and go through the loaded library. Every
// function used must be listed below; the class library is linked with -z defs,
// so one that is not fails the build.
#pragma once

#include <openssl/evp.h>

#include "platform/posix/dynamic_library.h"

#define GLIMRA_CRYPTO_FUNCTIONS(X) \
  X(EVP_DigestFinal_ex) \
  X(EVP_DigestInit_ex2) \
  X(EVP_DigestUpdate) \
  X(EVP_EncodeBlock) \
  X(EVP_MD_CTX_free) \
  X(EVP_MD_CTX_new) \
  X(EVP_MD_fetch) \
  X(EVP_MD_free)

namespace glimra::platform {

struct CryptoApi {
  GLIMRA_CRYPTO_FUNCTIONS(GLIMRA_LAZY_POINTER)
};

namespace detail {
extern LazyLibrary<CryptoApi> library_crypto;
}  // namespace detail

// The loaded library; raises AutomationError 48 ("Error in loading DLL") when
// it or one of the functions is missing.
inline const CryptoApi& Crypto() { return detail::library_crypto.Get(); }

}  // namespace glimra::platform

#ifndef GLIMRA_LAZY_LOADER
#define EVP_DigestFinal_ex (::glimra::platform::Crypto().EVP_DigestFinal_ex)
#define EVP_DigestInit_ex2 (::glimra::platform::Crypto().EVP_DigestInit_ex2)
#define EVP_DigestUpdate (::glimra::platform::Crypto().EVP_DigestUpdate)
#define EVP_EncodeBlock (::glimra::platform::Crypto().EVP_EncodeBlock)
#define EVP_MD_CTX_free (::glimra::platform::Crypto().EVP_MD_CTX_free)
#define EVP_MD_CTX_new (::glimra::platform::Crypto().EVP_MD_CTX_new)
#define EVP_MD_fetch (::glimra::platform::Crypto().EVP_MD_fetch)
#define EVP_MD_free (::glimra::platform::Crypto().EVP_MD_free)
#endif
