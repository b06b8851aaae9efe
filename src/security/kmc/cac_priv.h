// Crypto adapter internals: algorithms fetched once per process and contexts
// reused per thread (implicit fetches cost a lookup on every call in 3.0).
#pragma once

#include "security/kmc/cac.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace orv::kmc {

struct FetchedAlgs {
  EVP_MD* sha256 = nullptr;
  EVP_MD* sha384 = nullptr;
  EVP_MD* sha512 = nullptr;
  EVP_CIPHER* aes128cbc = nullptr;
  EVP_CIPHER* aes256cbc = nullptr;
  EVP_MAC* hmac = nullptr;
};

const FetchedAlgs& Algs();
const EVP_CIPHER* CacCipher(WSEC_UINT32 algId);  // AES ids only
const char* CacDigestName(const EVP_MD* md);

}  // namespace orv::kmc
