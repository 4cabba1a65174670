// libcrypto, loaded on first use: only the XML comparer's hashes use it.
// Include this instead of <openssl/evp.h>: the calls keep their names and go
// through the loaded library. Every function used must be listed below; the
// class library is linked with -z defs, so one that is not fails the build.
#pragma once

#include <openssl/evp.h>

#include "platform/posix/dynamic_library.h"

#define GLIMRA_CRYPTO_FUNCTIONS(X) \
  X(EVP_DigestFinal_ex) \
  X(EVP_DigestInit_ex2) \
  X(EVP_DigestUpdate) \
  X(EVP_MD_CTX_free) \
  X(EVP_MD_CTX_new) \
  X(EVP_MD_fetch) \
  X(EVP_MD_free)

GLIMRA_LAZY_LIBRARY(Crypto, GLIMRA_CRYPTO_FUNCTIONS)

#define EVP_DigestFinal_ex GLIMRA_LAZY_CALL(Crypto, EVP_DigestFinal_ex)
#define EVP_DigestInit_ex2 GLIMRA_LAZY_CALL(Crypto, EVP_DigestInit_ex2)
#define EVP_DigestUpdate GLIMRA_LAZY_CALL(Crypto, EVP_DigestUpdate)
#define EVP_MD_CTX_free GLIMRA_LAZY_CALL(Crypto, EVP_MD_CTX_free)
#define EVP_MD_CTX_new GLIMRA_LAZY_CALL(Crypto, EVP_MD_CTX_new)
#define EVP_MD_fetch GLIMRA_LAZY_CALL(Crypto, EVP_MD_fetch)
#define EVP_MD_free GLIMRA_LAZY_CALL(Crypto, EVP_MD_free)
