/*
 * Defines the lazily loaded libcrypto library that the header declares.
 */
#include "platform/posix/crypto_library.h"

GLIMRA_LAZY_LIBRARY_DEFINITION(Crypto, GLIMRA_CRYPTO_SONAME, "libcrypto")
