// Digests, HMACs and PBKDF2 of the crypto adapter.
#include "security/kmc/cac.h"
#include "security/kmc/cac_priv.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include "base/bytes/byte_order.h"
#include "base/diagnose/log.h"

namespace {

// Computes digests and HMACs through the library's generic interface, and PBKDF2 directly on the
// SHA-2 block functions. One-shot digests and HMACs reuse contexts kept per thread, while the
// streaming calls hand the caller a context of its own, to be used in the order init, update,
// final, or given up with the matching free call. Outputs with an outLen pointer take the capacity
// in and return the produced length on success. DigestSlot maps a fetched digest to a small index
// that picks both the cached HMAC context and the PBKDF2 variant.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// Compares pointers, so it relies on being given the process-wide objects held by Algs(). Anything
// that is neither of the first two counts as SHA-512.
int DigestSlot(const EVP_MD* md) {
  const orv::kmc::FetchedAlgs& a = orv::kmc::Algs();
  if (md == a.sha256) return 0;
  if (md == a.sha384) return 1;
  return 2;
}

// An HMAC context with its digest already set, reused by this thread.
EVP_MAC_CTX* ThreadMacCtx(const EVP_MD* md) {
  thread_local std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx[3];
  auto& slot = ctx[DigestSlot(md)];
  // The slot is filled only after the digest has been set, so a failure leaves it empty and the
  // next call tries again.
  if (!slot) {
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> c(EVP_MAC_CTX_new(orv::kmc::Algs().hmac));
    if (!c) return nullptr;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                         const_cast<char*>(orv::kmc::CacDigestName(md)), 0),
        OSSL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(c.get(), params) != 1) return nullptr;
    slot = std::move(c);
  }
  return slot.get();
}

// Streaming callers get a duplicate, because the thread's own context is re-keyed by each CAC_Hmac
// call and would lose a computation still in progress. The copy already has its digest set.
EVP_MAC_CTX* NewMacCtx(const EVP_MD* md) {
  EVP_MAC_CTX* t = ThreadMacCtx(md);
  return t == nullptr ? nullptr : EVP_MAC_CTX_dup(t);
}

// PBKDF2 on the digest's own block functions: HMAC's inner and outer states
// after the padded key are made once and copied by value for each step. The
// library's KDF duplicated its contexts on the heap at every iteration, which
// under AddressSanitizer's allocator made a 10,000-iteration root key some
// thirty times dearer; data-protection calls derive with one iteration.
// The digest functions are deprecated for programs that can use the
// generic interface, which allocates per step.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
template <typename Ctx, int (*Init)(Ctx*), int (*Update)(Ctx*, const void*, size_t),
          int (*Final)(unsigned char*, Ctx*), size_t kBlock, size_t kLen>
bool Pbkdf2Hmac(const WSEC_BYTE* password, size_t passwordLen, const WSEC_BYTE* salt,
                size_t saltLen, uint32_t iterations, size_t outLen, WSEC_BYTE* out) {
  unsigned char key[kBlock] = {};
  unsigned char pad[kBlock];
  unsigned char u[kLen];
  unsigned char t[kLen];
  Ctx inner, outer, work;
  bool ok = true;
  // HMAC hashes a password longer than one block; one of exactly kBlock bytes is used as it is.
  // Shorter ones, and the hash itself, are padded by the zeros that key starts with.
  if (passwordLen > kBlock) {
    ok = Init(&work) == 1 && Update(&work, password, passwordLen) == 1 && Final(key, &work) == 1;
  } else {
    std::memcpy(key, password, passwordLen);
  }
  for (size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x36;
  ok = ok && Init(&inner) == 1 && Update(&inner, pad, kBlock) == 1;
  for (size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x5c;
  ok = ok && Init(&outer) == 1 && Update(&outer, pad, kBlock) == 1;
  // Each round makes one kLen-sized piece of output, numbered from 1. With SHA-256 and outLen 40,
  // block 1 gives 32 bytes and block 2 the remaining 8.
  for (uint32_t block = 1, done = 0; ok && done < outLen; ++block) {
    unsigned char index[4];
    orv::bytes::StoreBe32(index, block);
    // Plain struct assignment restores the state reached after the padded key, which saves hashing
    // that block again for every HMAC.
    work = inner;
    ok = Update(&work, salt, saltLen) == 1 && Update(&work, index, 4) == 1 && Final(u, &work) == 1;
    work = outer;
    ok = ok && Update(&work, u, kLen) == 1 && Final(u, &work) == 1;
    std::memcpy(t, u, kLen);
    // Starts at 1 because the first HMAC, over salt and index, is already in t. Three iterations
    // run this body twice, and one iteration skips it.
    for (uint32_t j = 1; ok && j < iterations; ++j) {
      work = inner;
      ok = Update(&work, u, kLen) == 1 && Final(u, &work) == 1;
      work = outer;
      ok = ok && Update(&work, u, kLen) == 1 && Final(u, &work) == 1;
      for (size_t k = 0; k < kLen; ++k) t[k] ^= u[k];
    }
    const size_t take = std::min<size_t>(outLen - done, kLen);
    std::memcpy(out + done, t, take);
    done += static_cast<uint32_t>(take);
  }
  // All of these can be used to recompute the derived key: the saved inner and outer states stand
  // in for the password, so they are wiped like it.
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(u, sizeof u);
  OPENSSL_cleanse(t, sizeof t);
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
  OPENSSL_cleanse(&work, sizeof work);
  // A failure in a later block would otherwise leave earlier blocks of key in the output.
  if (!ok) OPENSSL_cleanse(out, outLen);
  return ok;
}

bool Pbkdf2(const EVP_MD* md, const WSEC_BYTE* password, size_t passwordLen, const WSEC_BYTE* salt,
            size_t saltLen, uint32_t iterations, size_t outLen, WSEC_BYTE* out) {
  switch (DigestSlot(md)) {
    case 0:
      return Pbkdf2Hmac<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final, SHA256_CBLOCK,
                        SHA256_DIGEST_LENGTH>(password, passwordLen, salt, saltLen, iterations,
                                              outLen, out);
    case 1:
      // SHA-384 shares SHA-512's context type and 128-byte block but yields 48 bytes, so context
      // and block size come from one and the digest length from the other.
      return Pbkdf2Hmac<SHA512_CTX, SHA384_Init, SHA384_Update, SHA384_Final, SHA512_CBLOCK,
                        SHA384_DIGEST_LENGTH>(password, passwordLen, salt, saltLen, iterations,
                                              outLen, out);
    default:
      return Pbkdf2Hmac<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final, SHA512_CBLOCK,
                        SHA512_DIGEST_LENGTH>(password, passwordLen, salt, saltLen, iterations,
                                              outLen, out);
  }
}
#pragma GCC diagnostic pop

}  // namespace

WSEC_ERR_T CAC_Digest(WSEC_UINT32 algId, const WSEC_BYTE* data, WSEC_UINT32 length, WSEC_BYTE* out,
                      WSEC_UINT32* outLen) {
  if ((data == nullptr && length != 0) || out == nullptr || outLen == nullptr) {
    return WSEC_ERR_INVALID_ARG;
  }
  const EVP_MD* md = CAC_Alg2OpensslAlg_digest(algId);
  if (md == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Wrong Digest AlgID\n");
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  const auto size = static_cast<WSEC_UINT32>(EVP_MD_get_size(md));
  if (*outLen < size) return WSEC_ERR_OUTPUT_BUFF_NOT_ENOUGH;
  // Initialising resets the reused context, so nothing of an earlier digest, finished or failed,
  // enters this one.
  thread_local std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned int n = 0;
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data, length) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, &n) != 1) {
    TLOG(DIAG_LEVEL_ERR, "Got failure from EVP_digest \n");
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  *outLen = n;
  return WSEC_SUCCESS;
}

// Writes *ctx only on success and passes ownership to the caller, who must end it with
// CAC_DigestFinal or CAC_DigestFree.
WSEC_ERR_T CAC_DigestInit(CAC_CTX* ctx, WSEC_UINT32 algId) {
  if (ctx == nullptr) return WSEC_ERR_INVALID_ARG;
  const EVP_MD* md = CAC_Alg2OpensslAlg_digest(algId);
  if (md == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Wrong Digest AlgID\n");
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> c(EVP_MD_CTX_new());
  if (!c || EVP_DigestInit_ex2(c.get(), md, nullptr) != 1) {
    TLOG(DIAG_LEVEL_ERR, "Got failure from EVP_digest \n");
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  *ctx = c.release();
  return WSEC_SUCCESS;
}

WSEC_ERR_T CAC_DigestUpdate(CAC_CTX ctx, const WSEC_BYTE* data, WSEC_UINT32 length) {
  if (ctx == nullptr || (data == nullptr && length != 0)) return WSEC_ERR_INVALID_ARG;
  // An empty piece is accepted and leaves the digest unchanged, without a call into the library.
  if (length == 0) return WSEC_SUCCESS;
  return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx), data, length) == 1
             ? WSEC_SUCCESS
             : WSEC_ERR_CRPTO_LIB_FAIL;
}

WSEC_ERR_T CAC_DigestFinal(CAC_CTX* ctx, WSEC_BYTE* out, WSEC_UINT32* outLen) {
  if (ctx == nullptr || *ctx == nullptr) return WSEC_ERR_INVALID_ARG;
  // Final always releases the context, whatever the outcome.
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> c(static_cast<EVP_MD_CTX*>(*ctx));
  *ctx = nullptr;
  // These checks come after the context has been taken over, so a null or too small output also
  // ends the computation: the caller cannot retry with a larger buffer and has to hash again from
  // the start.
  if (out == nullptr || outLen == nullptr) return WSEC_ERR_INVALID_ARG;
  if (*outLen < static_cast<WSEC_UINT32>(EVP_MD_CTX_get_size(c.get()))) {
    return WSEC_ERR_OUTPUT_BUFF_NOT_ENOUGH;
  }
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(c.get(), out, &n) != 1) return WSEC_ERR_CRPTO_LIB_FAIL;
  *outLen = n;
  return WSEC_SUCCESS;
}

// May follow CAC_DigestFinal, which has set *ctx to null; the library ignores a null context.
void CAC_DigestFree(CAC_CTX* ctx) {
  if (ctx == nullptr) return;
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(*ctx));
  *ctx = nullptr;
}

WSEC_ERR_T CAC_Hmac(WSEC_UINT32 algId, const WSEC_BYTE* key, WSEC_UINT32 keyLen,
                    const WSEC_BYTE* data, WSEC_UINT32 length, WSEC_BYTE* out,
                    WSEC_UINT32* outLen) {
  if (key == nullptr || (data == nullptr && length != 0) || out == nullptr || outLen == nullptr) {
    return WSEC_ERR_INVALID_ARG;
  }
  const EVP_MD* md = CAC_Alg2OpensslAlg_hmac(algId);
  if (md == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Wrong hmac AlgID\n");
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  if (*outLen < CAC_HMAC_Size(algId)) return WSEC_ERR_OUTPUT_BUFF_NOT_ENOUGH;
  // The cached context carries only the digest choice between calls; the key is set afresh by the
  // init below.
  EVP_MAC_CTX* c = ThreadMacCtx(md);
  size_t n = 0;
  if (c == nullptr || EVP_MAC_init(c, key, keyLen, nullptr) != 1 ||
      EVP_MAC_update(c, data, length) != 1 || EVP_MAC_final(c, out, &n, *outLen) != 1) {
    TLOG(DIAG_LEVEL_ERR, "Got failure from HMAC \n");
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  // Do not leave the key's schedule in the reused context.
  static const unsigned char kNone[1] = {0};
  // The key has to be a real one, if only a single byte: a null key would tell the library to go
  // on with the previous one.
  EVP_MAC_init(c, kNone, sizeof kNone, nullptr);
  *outLen = static_cast<WSEC_UINT32>(n);
  return WSEC_SUCCESS;
}

// Like CAC_DigestInit, stores a context only on success. It belongs to the caller until
// CAC_HmacFinal or CAC_HmacFree releases it.
WSEC_ERR_T CAC_HmacInit(CAC_CTX* ctx, WSEC_UINT32 algId, const WSEC_BYTE* key, WSEC_UINT32 keyLen) {
  if (ctx == nullptr || key == nullptr) return WSEC_ERR_INVALID_ARG;
  const EVP_MD* md = CAC_Alg2OpensslAlg_hmac(algId);
  if (md == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Wrong hmac AlgID\n");
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> c(NewMacCtx(md));
  if (!c || EVP_MAC_init(c.get(), key, keyLen, nullptr) != 1) {
    TLOG(DIAG_LEVEL_ERR, "Got failure from HMAC \n");
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  *ctx = c.release();
  return WSEC_SUCCESS;
}

WSEC_ERR_T CAC_HmacUpdate(CAC_CTX ctx, const WSEC_BYTE* data, WSEC_UINT32 length) {
  if (ctx == nullptr || (data == nullptr && length != 0)) return WSEC_ERR_INVALID_ARG;
  if (length == 0) return WSEC_SUCCESS;
  return EVP_MAC_update(static_cast<EVP_MAC_CTX*>(ctx), data, length) == 1
             ? WSEC_SUCCESS
             : WSEC_ERR_CRPTO_LIB_FAIL;
}

// Consumes the context once *ctx is known to be set, so every later error return also frees it and
// leaves *ctx null.
WSEC_ERR_T CAC_HmacFinal(CAC_CTX* ctx, WSEC_BYTE* out, WSEC_UINT32* outLen) {
  if (ctx == nullptr || *ctx == nullptr) return WSEC_ERR_INVALID_ARG;
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> c(static_cast<EVP_MAC_CTX*>(*ctx));
  *ctx = nullptr;
  if (out == nullptr || outLen == nullptr) return WSEC_ERR_INVALID_ARG;
  if (*outLen < EVP_MAC_CTX_get_mac_size(c.get())) return WSEC_ERR_OUTPUT_BUFF_NOT_ENOUGH;
  size_t n = 0;
  if (EVP_MAC_final(c.get(), out, &n, *outLen) != 1) return WSEC_ERR_CRPTO_LIB_FAIL;
  *outLen = static_cast<WSEC_UINT32>(n);
  return WSEC_SUCCESS;
}

void CAC_HmacFree(CAC_CTX* ctx) {
  if (ctx == nullptr) return;
  EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX*>(*ctx));
  *ctx = nullptr;
}

WSEC_ERR_T CAC_Pbkdf2(WSEC_UINT32 algId, const WSEC_BYTE* password, WSEC_UINT32 passwordLen,
                      const WSEC_BYTE* salt, WSEC_UINT32 saltLen, int iterations,
                      WSEC_UINT32 outLen, WSEC_BYTE* out) {
  // Password and output length must be both zero or both non-zero. An empty password therefore
  // cannot yield a key; it passes only as a request for no output, which still needs a known
  // algorithm and leaves `out` untouched.
  if (password == nullptr || salt == nullptr || out == nullptr || saltLen == 0 || iterations <= 0 ||
      ((passwordLen == 0) != (outLen == 0))) {
    return WSEC_ERR_INVALID_ARG;
  }
  const EVP_MD* md = CAC_Alg2OpensslAlg_pbkdf(algId);
  if (md == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Wrong KDF AlgID");
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  if (outLen == 0) return WSEC_SUCCESS;
  if (!Pbkdf2(md, password, passwordLen, salt, saltLen, static_cast<uint32_t>(iterations), outLen,
              out)) {
    TLOG(DIAG_LEVEL_ERR, "Got failure from PBKDF2 \n");
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  return WSEC_SUCCESS;
}
