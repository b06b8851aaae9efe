// AES-256-CBC, MD5 and SHA-1 for the store. Algorithms are fetched once; each
// thread keeps one cipher context and re-keys it, since implicit fetches and
// context creation dominate small operations.
#include <openssl/evp.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "security/fsm/fsm_priv.h"

namespace {

// Runs AES-256-CBC and the digests through OpenSSL's EVP interface. FsmCbc handles a complete
// chain in one call, while FsmCbcRun carries a chain over several Update calls using contexts
// borrowed from an FsmCipherCache. That cache holds one key and one context per direction, so a
// new run restarts the chain of an earlier run in the same direction. The cache must outlive its
// runs and is released with FsmCipherCacheFree.
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

const EVP_CIPHER* Aes256Cbc() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return cipher;
}
const EVP_MD* FetchMd(const char* name) {
  return EVP_MD_fetch(nullptr, name, nullptr);
}
const EVP_MD* Md5() {
  static const EVP_MD* md = FetchMd("MD5");
  return md;
}
const EVP_MD* Sha1() {
  static const EVP_MD* md = FetchMd("SHA1");
  return md;
}

}  // namespace

int FsmCbc(bool encrypt, const uint8_t* key32, const uint8_t* iv16, const uint8_t* in,
           uint8_t* out, size_t length) {
  if (length % kFsmBlock != 0) return FSM_ERR_ALIGN;
  const EVP_CIPHER* cipher = Aes256Cbc();
  if (cipher == nullptr) return FSM_ERR_NO_CIPHER;
  thread_local std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return FSM_ERR_CIPHER_INIT;
  // Padding is off because with it OpenSSL would hold back the last block when decrypting, and the
  // output would no longer match the input length.
  if (EVP_CipherInit_ex2(ctx.get(), cipher, key32, iv16, encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
    return FSM_ERR_CIPHER_INIT;
  // EVP_CipherUpdate takes an int length: go in large runs below INT_MAX.
  constexpr size_t kRun = size_t(1) << 30;
  size_t done = 0;
  while (done < length) {
    // 2.5 GiB goes through as 1, 1 and 0.5 GiB. The run size is a multiple of the AES block, so
    // the chain carries on unbroken between runs.
    size_t n = std::min(kRun, length - done);
    int outl = 0;
    if (EVP_CipherUpdate(ctx.get(), out + done, &outl, in + done, int(n)) != 1 ||
        size_t(outl) != n)
      return FSM_ERR_CIPHER;
    done += n;
  }
  return 0;
}

// Copes with a half-built or already freed cache, as OpenSSL ignores null contexts. Runs still
// pointing at these contexts must not be used afterwards.
void FsmCipherCacheFree(FsmCipherCache* c) {
  EVP_CIPHER_CTX_free(c->enc);
  EVP_CIPHER_CTX_free(c->dec);
  c->enc = c->dec = nullptr;
  c->keyed = false;
  OPENSSL_cleanse(c->key, sizeof c->key);
}

FsmCbcRun::FsmCbcRun(FsmCipherCache* cache, bool encrypt, const uint8_t* key32,
                     const uint8_t* iv16) {
  const EVP_CIPHER* cipher = Aes256Cbc();
  if (cipher == nullptr) {
    rc_ = FSM_ERR_NO_CIPHER;
    return;
  }
  // The stored key means something only while keyed is set, so that is tested first. A different
  // key discards both contexts.
  if (cache->keyed && CRYPTO_memcmp(cache->key, key32, sizeof cache->key) != 0) {
    FsmCipherCacheFree(cache);
  }
  if (!cache->keyed) {
    cache->enc = EVP_CIPHER_CTX_new();
    cache->dec = EVP_CIPHER_CTX_new();
    if (cache->enc == nullptr || cache->dec == nullptr ||
        EVP_CipherInit_ex2(cache->enc, cipher, key32, nullptr, 1, nullptr) != 1 ||
        EVP_CipherInit_ex2(cache->dec, cipher, key32, nullptr, 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(cache->enc, 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(cache->dec, 0) != 1) {
      FsmCipherCacheFree(cache);
      rc_ = FSM_ERR_CIPHER_INIT;
      return;
    }
    // Recorded only once both contexts are ready, so keyed implies that either direction can be
    // used.
    std::memcpy(cache->key, key32, sizeof cache->key);
    cache->keyed = true;
  }
  // Borrowed from the cache, which remains the owner.
  ctx_ = encrypt ? cache->enc : cache->dec;
  // The key schedule stays; only the chain starts again.
  if (EVP_CipherInit_ex2(ctx_, nullptr, nullptr, iv16, -1, nullptr) != 1) {
    rc_ = FSM_ERR_CIPHER_INIT;
    ctx_ = nullptr;
  }
}

// The chain continues from the previous call, so 32 bytes and then 16 give the same result as 48
// at once. The first error sticks and is returned by later calls.
int FsmCbcRun::Update(const uint8_t* in, uint8_t* out, size_t length) {
  if (rc_ != 0) return rc_;
  if (length % kFsmBlock != 0) return rc_ = FSM_ERR_ALIGN;
  constexpr size_t kRun = size_t(1) << 30;
  for (size_t done = 0; done < length;) {
    size_t n = std::min(kRun, length - done);
    int outl = 0;
    if (EVP_CipherUpdate(ctx_, out + done, &outl, in + done, int(n)) != 1 || size_t(outl) != n)
      return rc_ = FSM_ERR_CIPHER;
    done += n;
  }
  return 0;
}

void FsmMd5(const void* data, size_t length, uint8_t out[16]) {
  unsigned int n = 0;
  EVP_Digest(data, length, out, &n, Md5(), nullptr);
}

// Parts are hashed back to back without separators, so "ab" and "c" give the same digest as "abc".
void FsmSha1(std::span<const std::string_view> parts, uint8_t out[20]) {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  unsigned int n = 0;
  EVP_DigestInit_ex(c, Sha1(), nullptr);
  for (auto p : parts) EVP_DigestUpdate(c, p.data(), p.size());
  EVP_DigestFinal_ex(c, out, &n);
  EVP_MD_CTX_free(c);
}

// Unlike a plain memset on a buffer about to be dropped, OPENSSL_cleanse is not optimised away.
void FsmWipe(void* p, size_t n) { OPENSSL_cleanse(p, n); }
