// Digests and HMACs over several buffers, with constant-time checks.
#include "security/kmc/cac.h"
#include "security/kmc/wsec.h"
#include "security/kmc/wsec_priv.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "base/diagnose/log.h"

// Computes a digest or an HMAC over a list of buffers taken in order, as if they were one message,
// and checks such codes against expected values. Both create functions run init, one update per
// buffer, then final, and free the context themselves when an update fails. The two check
// functions recompute the code through them into a buffer that wipes itself, then compare in
// constant time. Buffer boundaries do not enter the result: "ab","c" and "a","bc" give the same
// code.
WSEC_BOOL WSEC_CreateHashCode(WSEC_UINT32 ulDigestAlg, const WSEC_BUFF* pParts,
                              WSEC_UINT32 ulPartNum, WSEC_BYTE* pOut, WSEC_UINT32* pulOutLen) {
  if (pParts == nullptr || ulPartNum == 0 || pOut == nullptr || pulOutLen == nullptr) {
    return WSEC_FALSE;
  }
  CAC_CTX ctx = nullptr;
  WSEC_ERR_T rc = CAC_DigestInit(&ctx, ulDigestAlg);
  if (rc != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "CAC_DigestInit() = %u", rc);
    return WSEC_FALSE;
  }
  for (WSEC_UINT32 i = 0; i < ulPartNum; ++i) {
    rc = CAC_DigestUpdate(ctx, pParts[i].pBuff, pParts[i].nLen);
    if (rc != WSEC_SUCCESS) {
      CAC_DigestFree(&ctx);
      return WSEC_FALSE;
    }
  }
  return CAC_DigestFinal(&ctx, pOut, pulOutLen) == WSEC_SUCCESS ? WSEC_TRUE : WSEC_FALSE;
}

// A part count of zero is not tested here; WSEC_CreateHashCode refuses it, so it comes back as
// WSEC_ERR_GEN_HASH_CODE_FAIL.
WSEC_ERR_T WSEC_ChkIntegrity(WSEC_UINT32 ulDigestAlg, const WSEC_BUFF* pParts,
                             WSEC_UINT32 ulPartNum, const WSEC_BYTE* pExpected,
                             WSEC_UINT32 ulExpectedLen) {
  if (pParts == nullptr || pExpected == nullptr) return WSEC_ERR_INVALID_ARG;
  orv::kmc::SecretBytes<EVP_MAX_MD_SIZE> digest;
  // Goes in as the room in the buffer and comes back as the length of the digest.
  WSEC_UINT32 len = digest.size();
  if (!WSEC_CreateHashCode(ulDigestAlg, pParts, ulPartNum, digest.data, &len)) {
    TLOG(DIAG_LEVEL_ERR, "Generate hash fail.");
    return WSEC_ERR_GEN_HASH_CODE_FAIL;
  }
  // The length is tested first so that the comparison cannot read past pExpected: a 32-byte digest
  // against 20 expected bytes is a mismatch without any byte being compared.
  if (len != ulExpectedLen || CRYPTO_memcmp(digest.data, pExpected, len) != 0) {
    return WSEC_ERR_HASH_NOT_MATCH;
  }
  return WSEC_SUCCESS;
}

// Unlike WSEC_CreateHashCode, this passes on the error code of the step that failed.
WSEC_ERR_T WSEC_CreateHmacCode(WSEC_UINT32 ulHmacAlg, const WSEC_BUFF* pParts,
                               WSEC_UINT32 ulPartNum, const WSEC_BUFF* pKey, WSEC_BYTE* pOut,
                               WSEC_UINT32* pulOutLen) {
  if (pParts == nullptr || ulPartNum == 0 || pKey == nullptr || pKey->pBuff == nullptr ||
      pOut == nullptr || pulOutLen == nullptr) {
    return WSEC_ERR_INVALID_ARG;
  }
  CAC_CTX ctx = nullptr;
  WSEC_ERR_T rc = CAC_HmacInit(&ctx, ulHmacAlg, pKey->pBuff, pKey->nLen);
  if (rc != WSEC_SUCCESS) return rc;
  for (WSEC_UINT32 i = 0; i < ulPartNum; ++i) {
    rc = CAC_HmacUpdate(ctx, pParts[i].pBuff, pParts[i].nLen);
    if (rc != WSEC_SUCCESS) {
      CAC_HmacFree(&ctx);
      return rc;
    }
  }
  return CAC_HmacFinal(&ctx, pOut, pulOutLen);
}

// No expected length is passed, so pExpected must hold at least as many bytes as the chosen
// algorithm produces.
WSEC_ERR_T WSEC_ChkHmacCode(WSEC_UINT32 ulHmacAlg, const WSEC_BUFF* pParts, WSEC_UINT32 ulPartNum,
                            const WSEC_BUFF* pKey, const WSEC_BYTE* pExpected) {
  if (pExpected == nullptr) return WSEC_ERR_INVALID_ARG;
  orv::kmc::SecretBytes<EVP_MAX_MD_SIZE> mac;
  WSEC_UINT32 len = mac.size();
  const WSEC_ERR_T rc = WSEC_CreateHmacCode(ulHmacAlg, pParts, ulPartNum, pKey, mac.data, &len);
  if (rc != WSEC_SUCCESS) return rc;
  return CRYPTO_memcmp(mac.data, pExpected, len) == 0 ? WSEC_SUCCESS : WSEC_ERR_HMAC_AUTH_FAIL;
}
