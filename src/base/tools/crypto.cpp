// Plain pass-throughs to libcrypto. Algorithms are fetched once: an implicit
// fetch on every init is slow in OpenSSL 3.
#include "base/tools/crypto.h"

#include <openssl/sha.h>

namespace {

const EVP_MD* FetchedMd5() {
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched != nullptr ? fetched : EVP_md5();
  }();
  return md;
}

const EVP_CIPHER* FetchedAes256Cbc() {
  static const EVP_CIPHER* const cipher = [] {
    const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    return fetched != nullptr ? fetched : EVP_aes_256_cbc();
  }();
  return cipher;
}

}  // namespace

EVP_MD_CTX* Orvanta_EVP_MD_CTX_create(void) { return EVP_MD_CTX_new(); }

void Orvanta_EVP_MD_CTX_destroy(EVP_MD_CTX* ctx) { EVP_MD_CTX_free(ctx); }

const EVP_MD* Orvanta_EVP_md5(void) { return FetchedMd5(); }

int Orvanta_EVP_DigestInit(EVP_MD_CTX* ctx, const EVP_MD* type) {
  return EVP_DigestInit(ctx, type);
}

int Orvanta_EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t count) {
  return EVP_DigestUpdate(ctx, data, count);
}

int Orvanta_EVP_DigestFinal(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* size) {
  return EVP_DigestFinal(ctx, md, size);
}

const EVP_CIPHER* Orvanta_EVP_aes_256_cbc(void) { return FetchedAes256Cbc(); }

int Orvanta_EVP_Cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                       unsigned int inl) {
  if (ctx == nullptr) return 0;
  const EVP_CIPHER* cipher = EVP_CIPHER_CTX_get0_cipher(ctx);
  if (cipher == nullptr) return 0;
  const int ret = EVP_Cipher(ctx, out, in, inl);
  // Provider ciphers and custom ciphers return a byte count (possibly 0) or
  // -1; legacy ciphers return 1 or 0.
  const bool counts = EVP_CIPHER_get0_provider(cipher) != nullptr ||
                      (EVP_CIPHER_get_flags(cipher) & EVP_CIPH_FLAG_CUSTOM_CIPHER) != 0;
  if (counts) return ret >= 0 ? 1 : 0;
  return ret == 1 ? 1 : 0;
}

int Orvanta_EVP_CIPHER_CTX_cleanup(EVP_CIPHER_CTX* ctx) {
  if (ctx == nullptr) return 0;
  // The context is opaque: the reset frees the provider state, which
  // cleanses the key schedule; the shell is then freed.
  const int ret = EVP_CIPHER_CTX_reset(ctx);
  EVP_CIPHER_CTX_free(ctx);
  return ret;
}

unsigned char* Orvanta_SHA1(const unsigned char* data, size_t count, unsigned char* md) {
  return SHA1(data, count, md);
}

unsigned char* Orvanta_SHA256(const unsigned char* data, size_t count, unsigned char* md) {
  return SHA256(data, count, md);
}
