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

#include "base/bytes/byte_order.h"
#include "base/diagnose/log.h"

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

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

EVP_MAC_CTX* NewMacCtx(const EVP_MD* md) {
  EVP_MAC_CTX* t = ThreadMacCtx(md);
  return t == nullptr ? nullptr : EVP_MAC_CTX_dup(t);
}

EVP_KDF_CTX* ThreadKdfCtx(const EVP_MD* md) {
  thread_local std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx[3];
  auto& slot = ctx[DigestSlot(md)];
  if (!slot) {
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> c(EVP_KDF_CTX_new(orv::kmc::Algs().pbkdf2));
    if (!c) return nullptr;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST,
                                         const_cast<char*>(orv::kmc::CacDigestName(md)), 0),
        OSSL_PARAM_construct_end()};
    if (EVP_KDF_CTX_set_params(c.get(), params) != 1) return nullptr;
    slot = std::move(c);
  }
  return slot.get();
}

// PBKDF2 with one iteration is block i = HMAC(password, salt | i); work keys
// are derived this way on every data-protection call, where the generic KDF's
// per-call set-up costs more than the HMAC itself.
WSEC_ERR_T Pbkdf2OneIteration(const EVP_MD* md, const WSEC_BYTE* password, WSEC_UINT32 passwordLen,
                              const WSEC_BYTE* salt, WSEC_UINT32 saltLen, WSEC_UINT32 outLen,
                              WSEC_BYTE* out) {
  EVP_MAC_CTX* c = ThreadMacCtx(md);
  if (c == nullptr || EVP_MAC_init(c, password, passwordLen, nullptr) != 1) {
    TLOG(DIAG_LEVEL_ERR, "Got failure from PBKDF2 \n");
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  const size_t macLen = static_cast<size_t>(EVP_MD_get_size(md));
  unsigned char block[EVP_MAX_MD_SIZE];
  WSEC_ERR_T rc = WSEC_SUCCESS;
  for (uint32_t i = 1, done = 0; done < outLen; ++i) {
    unsigned char index[4];
    orv::bytes::StoreBe32(index, i);
    size_t n = 0;
    // A null key re-uses the key set above.
    if ((i > 1 && EVP_MAC_init(c, nullptr, 0, nullptr) != 1) ||
        EVP_MAC_update(c, salt, saltLen) != 1 || EVP_MAC_update(c, index, 4) != 1 ||
        EVP_MAC_final(c, block, &n, sizeof block) != 1 || n != macLen) {
      TLOG(DIAG_LEVEL_ERR, "Got failure from PBKDF2 \n");
      rc = WSEC_ERR_CRPTO_LIB_FAIL;
      break;
    }
    const uint32_t take = std::min<uint32_t>(outLen - done, static_cast<uint32_t>(macLen));
    std::memcpy(out + done, block, take);
    done += take;
  }
  OPENSSL_cleanse(block, sizeof block);
  // Drop the password's key schedule from the reused context.
  static const unsigned char kNone[1] = {0};
  EVP_MAC_init(c, kNone, sizeof kNone, nullptr);
  if (rc != WSEC_SUCCESS) OPENSSL_cleanse(out, outLen);
  return rc;
}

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
  if (out == nullptr || outLen == nullptr) return WSEC_ERR_INVALID_ARG;
  if (*outLen < static_cast<WSEC_UINT32>(EVP_MD_CTX_get_size(c.get()))) {
    return WSEC_ERR_OUTPUT_BUFF_NOT_ENOUGH;
  }
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(c.get(), out, &n) != 1) return WSEC_ERR_CRPTO_LIB_FAIL;
  *outLen = n;
  return WSEC_SUCCESS;
}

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
  EVP_MAC_CTX* c = ThreadMacCtx(md);
  size_t n = 0;
  if (c == nullptr || EVP_MAC_init(c, key, keyLen, nullptr) != 1 ||
      EVP_MAC_update(c, data, length) != 1 || EVP_MAC_final(c, out, &n, *outLen) != 1) {
    TLOG(DIAG_LEVEL_ERR, "Got failure from HMAC \n");
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  // Do not leave the key's schedule in the reused context.
  static const unsigned char kNone[1] = {0};
  EVP_MAC_init(c, kNone, sizeof kNone, nullptr);
  *outLen = static_cast<WSEC_UINT32>(n);
  return WSEC_SUCCESS;
}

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
  if (iterations == 1)
    return Pbkdf2OneIteration(md, password, passwordLen, salt, saltLen, outLen, out);
  EVP_KDF_CTX* c = ThreadKdfCtx(md);
  uint64_t iter = static_cast<uint64_t>(iterations);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<WSEC_BYTE*>(password),
                                        passwordLen),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<WSEC_BYTE*>(salt), saltLen),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter), OSSL_PARAM_construct_end()};
  const bool ok = c != nullptr && EVP_KDF_derive(c, out, outLen, params) == 1;
  // Drop the password from the reused context.
  static const WSEC_BYTE kNone[1] = {0};
  OSSL_PARAM wipe[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<WSEC_BYTE*>(kNone), 1),
      OSSL_PARAM_construct_end()};
  if (c != nullptr) EVP_KDF_CTX_set_params(c, wipe);
  if (!ok) {
    TLOG(DIAG_LEVEL_ERR, "Got failure from PBKDF2 \n");
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  return WSEC_SUCCESS;
}
