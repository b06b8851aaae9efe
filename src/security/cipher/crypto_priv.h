// Internals of the cipher service shared by its files.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>

#include "security/cipher/cipher.h"

namespace cmtm {

// Cipher for an OpenSSL object number, fetched from the provider once per
// process and reused; null when the number names no cipher.
const EVP_CIPHER* CipherByNid(uint32_t nid);

// Owner of a context pair; frees it on destruction.
struct PairOwner {
  CMTM_CryptoCtx pair{nullptr, nullptr};
  PairOwner() = default;
  PairOwner(const PairOwner&) = delete;
  PairOwner& operator=(const PairOwner&) = delete;
  ~PairOwner() {
    if (pair.encCtx != nullptr || pair.decCtx != nullptr) CMTM_CryptoCtxFree(&pair);
  }
};

// Frees an EVP_CIPHER_CTX (cleansing its key schedule).
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// A fresh copy of an initialised context, or null.
CtxPtr CopyCtx(const EVP_CIPHER_CTX* ctx);

}  // namespace cmtm
