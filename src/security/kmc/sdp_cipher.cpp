// Data protection: cipher texts with a 64-byte header naming the master key
// their work key was derived from.
#include "security/kmc/cac.h"
#include "security/kmc/kmc.h"
#include "security/kmc/sdp.h"
#include "security/kmc/wsec_priv.h"

#include <cstring>

#include <openssl/crypto.h>

#include "base/diagnose/log.h"
#include "base/securestr/securec.h"

using orv::kmc::SecretBytes;
using orv::kmc::Wipe;

namespace {
// Encrypts and decrypts buffers under a work key that PBKDF2 derives from a master key and a
// random salt. SDP_EncryptEx writes a header and then the cipher data; the header records domain,
// key id, key hash, salt, IV and algorithm, from which SDP_DecryptEx derives the same work key
// again. If the header's HMAC flag is 1, SDP_VerifyHmacEx checks the block behind the cipher data
// against the decrypted text. Header numbers are big-endian in the buffer and in host order while
// the code works with them.
constexpr WSEC_UINT32 kEncryptSlack = 80;  // header plus one block of padding
constexpr WSEC_UINT32 kHmacKeyLen = 16;
// The header does not record this count, so both directions must use the same one; changing it
// would make existing cipher texts undecryptable.
constexpr WSEC_UINT32 kWorkKeyIterations = 1;
}  // namespace

// Converts the six 32-bit numbers in place and leaves the byte arrays alone. A second call undoes
// the first, so call it once per direction.
void SDP_CvtByteOrder4CipherHdrEx(SDP_CIPHER_HEAD_EX_S* h, int /*direction*/) {
  if (h == nullptr) return;
  // Host and file order differ by a swap, so both directions are the same.
  h->ulVersion = orv::kmc::HostToFile32(h->ulVersion);
  h->bHmacFlag = orv::kmc::HostToFile32(h->bHmacFlag);
  h->ulDomain = orv::kmc::HostToFile32(h->ulDomain);
  h->ulKeyId = orv::kmc::HostToFile32(h->ulKeyId);
  h->ulAlgId = orv::kmc::HostToFile32(h->ulAlgId);
  h->ulCDLen = orv::kmc::HostToFile32(h->ulCDLen);
}

WSEC_ERR_T SDP_GetAlgPropertyEx(WSEC_UINT32 ulAlgId, SDP_ALG_PROPERTY_S* p) {
  if (p == nullptr) return WSEC_ERR_INVALID_ARG;
  const WSEC_UINT32 type = CAC_AlgId2Type(ulAlgId);
  if (type == WSEC_ALGTYPE_UNKNOWN) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] CAC Get algorithm types failed.");
    return WSEC_ERR_SDP_ALG_NOT_SUPPORTED;
  }
  SDP_ALG_PROPERTY_S out{};
  out.ulAlgType = type;
  // Types other than symmetric also succeed here, with the maximum as key length. Callers
  // therefore have to test ulAlgType themselves before using the result as a cipher.
  out.ulKeyLen = type == WSEC_ALGTYPE_SYM ? CAC_SYM_KeyLen(ulAlgId) : SDP_KEY_MAX_LEN;
  out.ulIvLen = CAC_SYM_IvLen(ulAlgId);
  out.ulMacLen = CAC_HMAC_Size(ulAlgId);
  // These limits match the callers' fixed buffers: 128 bytes of work key, 16 of IV in the header
  // and 64 of MAC. *p is written after they have passed, so a failure leaves it untouched.
  if (out.ulKeyLen > SDP_KEY_MAX_LEN) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] Length of key exceeds the limit  Actually %u.", out.ulKeyLen);
    return WSEC_ERR_INVALID_ARG;
  }
  if (out.ulIvLen > SDP_IV_MAX_LEN) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] Length of IV exceeds the limit. Actually %u.", out.ulIvLen);
    return WSEC_ERR_INVALID_ARG;
  }
  if (out.ulMacLen > SDP_PTMAC_MAX_LEN) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] Length of MAC exceeds the limit %d. Actually %u.",
         static_cast<int>(SDP_PTMAC_MAX_LEN), out.ulMacLen);
    return WSEC_ERR_INVALID_ARG;
  }
  *p = out;
  return WSEC_SUCCESS;
}

// Derives the key again for reading: same master key, salt, count and length give the same bytes.
// SDP_DecryptEx uses it for the cipher key and SDP_VerifyHmacEx for the MAC key. pucKey must have
// room for ulKeyLen bytes.
WSEC_ERR_T SDP_GetWorkKeyByIDHash(WSEC_UINT32 ulDomain, WSEC_UINT32 ulKeyId,
                                  const WSEC_BYTE* pucMkHash, WSEC_UINT32 ulIterCount,
                                  const WSEC_BYTE* pucSalt, WSEC_UINT32 ulSaltLen,
                                  WSEC_BYTE* pucKey, WSEC_UINT32 ulKeyLen) {
  if (pucMkHash == nullptr || pucSalt == nullptr || pucKey == nullptr || ulKeyLen == 0) {
    TLOG(DIAG_LEVEL_ERR, "The function's para invalid.");
    return WSEC_ERR_INVALID_ARG;
  }
  SecretBytes<SDP_KEY_MAX_LEN> mk;
  WSEC_UINT32 mkLen = mk.size();
  WSEC_ERR_T rc = KMC_InnerGetMkByIDHash(ulDomain, ulKeyId, pucMkHash, mk.data, &mkLen);
  if (rc != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] KMC get MK failed.");
    return rc;
  }
  // The range is tested before the cast, because a count such as 0x80000000 would turn negative as
  // an int.
  if (ulIterCount == 0 || ulIterCount > 0x7FFFFFFFu ||
      CAC_Pbkdf2(WSEC_ALGID_PBKDF2_HMAC_SHA256, mk.data, mkLen, pucSalt, ulSaltLen,
                 static_cast<int>(ulIterCount), ulKeyLen, pucKey) != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] CAC pbkdf2 derive WK failed.");
    return WSEC_ERR_PBKDF2_FAIL;
  }
  return WSEC_SUCCESS;
}

// The writing counterpart of SDP_GetWorkKeyByIDHash: picks the active master key, derives a new
// work key and fills the header in host order. ulCDLen is left to the caller, and so is
// aucReserve, so pass a zeroed header. After a failure the header may be half filled.
WSEC_ERR_T SDP_FillCipherTextHeaderEx(WSEC_UINT32 ulAlgId, WSEC_UINT32 ulDomain,
                                      SDP_CIPHER_HEAD_EX_S* h, WSEC_BYTE* pucWorkKey,
                                      WSEC_UINT32* pulKeyLen, WSEC_UINT32* pulIvLen) {
  if (h == nullptr || pucWorkKey == nullptr || pulKeyLen == nullptr || pulIvLen == nullptr) {
    return WSEC_ERR_INVALID_ARG;
  }
  SDP_ALG_PROPERTY_S prop{};
  WSEC_ERR_T rc = SDP_GetAlgPropertyEx(ulAlgId, &prop);
  if (rc != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] Get algorithm property failed.");
    return rc;
  }
  if (prop.ulAlgType != WSEC_ALGTYPE_SYM) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] AlgType(%d) is out of bounds.", static_cast<int>(prop.ulAlgType));
    return WSEC_ERR_SDP_ALG_NOT_SUPPORTED;
  }
  // The work-key buffer's capacity comes in through *pulKeyLen.
  if (*pulKeyLen < prop.ulKeyLen) return WSEC_ERR_OUTPUT_BUFF_NOT_ENOUGH;
  // The salt has to be drawn before the derivation that reads it. A new one for each call gives
  // each text its own work key under the same master key.
  if (CAC_Random(h->aucSalt, SDP_SALT_LEN) != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] CAC calculate random failed.");
    return WSEC_ERR_GET_RAND_FAIL;
  }
  WSEC_UINT32 keyId = 0;
  {
    SecretBytes<SDP_KEY_MAX_LEN> mk;
    WSEC_UINT32 mkLen = mk.size();
    // Key, id and hash come from one call under one lock, so the header names the very key that
    // was used even if the store changes right afterwards.
    rc = KMC_GetActiveMkWithHash(ulDomain, mk.data, &mkLen, &keyId, h->aucMkHash);
    if (rc != WSEC_SUCCESS) {
      TLOG(DIAG_LEVEL_ERR, "[SDP] Get MK failed.");
      return rc;
    }
    if (CAC_Pbkdf2(WSEC_ALGID_PBKDF2_HMAC_SHA256, mk.data, mkLen, h->aucSalt, SDP_SALT_LEN,
                   kWorkKeyIterations, prop.ulKeyLen, pucWorkKey) != WSEC_SUCCESS) {
      TLOG(DIAG_LEVEL_ERR, "[SDP] CAC pbkdf2 derive WK failed.");
      return WSEC_ERR_PBKDF2_FAIL;
    }
  }
  // Fills just the bytes the algorithm needs; the rest of aucIV stays as the caller set it. The
  // work key exists by now, so the failure path wipes it.
  if (CAC_Random(h->aucIV, prop.ulIvLen) != WSEC_SUCCESS) {
    Wipe(pucWorkKey, prop.ulKeyLen);
    TLOG(DIAG_LEVEL_ERR, "[SDP] CAC calculate random failed.");
    return WSEC_ERR_GET_RAND_FAIL;
  }
  h->ulVersion = SDP_CIPHER_TEXT_VER;
  // Tells SDP_DecryptEx that no HMAC block follows the cipher data.
  h->bHmacFlag = 0;
  h->ulDomain = ulDomain;
  h->ulAlgId = ulAlgId;
  h->ulKeyId = keyId;
  *pulKeyLen = prop.ulKeyLen;
  *pulIvLen = prop.ulIvLen;
  return WSEC_SUCCESS;
}

// The output buffer needs ulPlainLen + 80 bytes even if less gets used: 100 plain bytes require
// 180, while AES-CBC with padding fills 64 + 112 = 176. *pulCLen is the capacity on entry and
// becomes the total length on success.
WSEC_ERR_T SDP_EncryptEx(WSEC_UINT32 ulDomain, WSEC_UINT32 ulAlgId, const WSEC_BYTE* pucPlainText,
                         WSEC_UINT32 ulPlainLen, WSEC_BYTE* pucCipherText, WSEC_UINT32* pulCLen) {
  if (pucPlainText == nullptr || pucCipherText == nullptr || pulCLen == nullptr ||
      pucPlainText == pucCipherText) {
    TLOG(DIAG_LEVEL_ERR, "The function's para invalid.");
    return WSEC_ERR_INVALID_ARG;
  }
  // Added in 64 bits, since 0xFFFFFFF0 + 80 would wrap to 64 and pass. As *pulCLen itself has 32
  // bits, passing this test also keeps the 32-bit sums below from wrapping.
  if (static_cast<uint64_t>(*pulCLen) < static_cast<uint64_t>(ulPlainLen) + kEncryptSlack) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] Buffer for cipher text is not enough.");
    return WSEC_ERR_OUTPUT_BUFF_NOT_ENOUGH;
  }
  SDP_CIPHER_HEAD_EX_S h{};
  SecretBytes<SDP_KEY_MAX_LEN> wk;
  WSEC_UINT32 keyLen = wk.size(), ivLen = 0;
  WSEC_ERR_T rc = SDP_FillCipherTextHeaderEx(ulAlgId, ulDomain, &h, wk.data, &keyLen, &ivLen);
  if (rc != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] Fill cipher text header failed.");
    return rc;
  }
  WSEC_UINT32 cdLen = ulPlainLen + 16;
  if (CAC_Encrypt(ulAlgId, wk.data, keyLen, h.aucIV, ivLen, pucPlainText, ulPlainLen,
                  pucCipherText + SDP_CIPHER_HEAD_LEN, &cdLen) != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] CAC encrypt failed.");
    return WSEC_ERR_ENCRPT_FAIL;
  }
  // The length is known after encryption and must be set before the swap, which converts it too.
  // The header is therefore copied in last, in front of the cipher data.
  h.ulCDLen = cdLen;
  SDP_CvtByteOrder4CipherHdrEx(&h, SDP_CVT_HOST2NET);
  std::memcpy(pucCipherText, &h, sizeof h);
  *pulCLen = SDP_CIPHER_HEAD_LEN + cdLen;
  return WSEC_SUCCESS;
}

// The MAC is over the plain text, so decryption has to come first. Its key comes from the same
// master key as the work key but with the block's own salt. pstHeader must be in host order.
WSEC_ERR_T SDP_VerifyHmacEx(const SDP_CIPHER_HEAD_EX_S* pstHeader, const WSEC_BYTE* pucPlainText,
                            WSEC_UINT32 ulPlainLen, const WSEC_BYTE* pucHmacBlock,
                            WSEC_UINT32 ulBlockLen) {
  if (pstHeader == nullptr || pucPlainText == nullptr || pucHmacBlock == nullptr) {
    return WSEC_ERR_INVALID_ARG;
  }
  if (ulBlockLen <= SDP_HMAC_HEAD_LEN) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] Invalid parameter. Buffer for hmac text is not enough.");
    return WSEC_ERR_INPUT_BUFF_NOT_ENOUGH;
  }
  // Together with the test above this admits 21 to 84 bytes: the 20-byte block header plus a MAC
  // of 1 to 64.
  if (ulBlockLen >= SDP_HMAC_HEAD_LEN + SDP_PTMAC_MAX_LEN + 1) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] Invalid parameter. Buffer for hmac text is out of bounds.");
    return WSEC_ERR_INVALID_ARG;
  }
  SDP_HMAC_HEAD_EX_S bh{};
  std::memcpy(&bh, pucHmacBlock, sizeof bh);
  const WSEC_UINT32 alg = orv::kmc::FileToHost32(bh.ulHmacAlgId);
  if (CAC_AlgId2Type(alg) != WSEC_ALGTYPE_HMAC) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] Hmac flag is out of bounds.");
    return WSEC_ERR_SDP_INVALID_CIPHER_TEXT;
  }
  const WSEC_UINT32 macLen = CAC_HMAC_Size(alg);
  // The exact need is known once the algorithm is: HMAC-SHA256 takes 20 + 32 = 52 bytes. Without
  // this test the comparison below could read past the block.
  if (ulBlockLen < SDP_HMAC_HEAD_LEN + macLen) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] Invalid parameter. Buffer for hmac text is not enough.");
    return WSEC_ERR_INPUT_BUFF_NOT_ENOUGH;
  }
  SecretBytes<kHmacKeyLen> key;
  WSEC_ERR_T rc =
      SDP_GetWorkKeyByIDHash(pstHeader->ulDomain, pstHeader->ulKeyId, pstHeader->aucMkHash,
                             kWorkKeyIterations, bh.aucSalt, SDP_SALT_LEN, key.data, kHmacKeyLen);
  if (rc != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] Get WK by KeyID failed.");
    return rc;
  }
  SecretBytes<SDP_PTMAC_MAX_LEN> mac;
  WSEC_UINT32 n = mac.size();
  if (CAC_Hmac(alg, key.data, kHmacKeyLen, pucPlainText, ulPlainLen, mac.data, &n) !=
      WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] CAC calculate hmac failed.");
    return WSEC_ERR_HMAC_FAIL;
  }
  if (n != macLen || CRYPTO_memcmp(mac.data, pucHmacBlock + SDP_HMAC_HEAD_LEN, macLen) != 0) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] HMAC failed to pass the verification.");
    return WSEC_ERR_HMAC_AUTH_FAIL;
  }
  return WSEC_SUCCESS;
}

// The domain argument is ignored; domain, key id and hash come from the header. *pulPlainLen is
// the capacity on entry and becomes the plain length on success.
WSEC_ERR_T SDP_DecryptEx(WSEC_UINT32 /*ulDomain*/, const WSEC_BYTE* pucCipherText,
                         WSEC_UINT32 ulCipherLen, WSEC_BYTE* pucPlainText,
                         WSEC_UINT32* pulPlainLen) {
  if (pucCipherText == nullptr || pucPlainText == nullptr || pulPlainLen == nullptr ||
      pucCipherText == pucPlainText) {
    TLOG(DIAG_LEVEL_ERR, "The function's para invalid.");
    return WSEC_ERR_INVALID_ARG;
  }
  if (ulCipherLen < SDP_CIPHER_HEAD_LEN) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] Buffer for cipher text is not enough.");
    return WSEC_ERR_INPUT_BUFF_NOT_ENOUGH;
  }
  SDP_CIPHER_HEAD_EX_S h{};
  std::memcpy(&h, pucCipherText, sizeof h);
  SDP_CvtByteOrder4CipherHdrEx(&h, SDP_CVT_NET2HOST);
  if (h.ulVersion != SDP_CIPHER_TEXT_VER) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] Cipher text version %u is incompatible.", h.ulVersion);
    return WSEC_ERR_SDP_VERSION_INCOMPATIBLE;
  }
  if (h.bHmacFlag > 1) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] Hmac flag is out of bounds.");
    return WSEC_ERR_SDP_INVALID_CIPHER_TEXT;
  }
  SDP_ALG_PROPERTY_S prop{};
  WSEC_ERR_T rc = SDP_GetAlgPropertyEx(h.ulAlgId, &prop);
  if (rc != WSEC_SUCCESS) return rc;
  if (h.ulCDLen == 0) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] Cipher data length cannot be 0.");
    return WSEC_ERR_SDP_CIPHER_LENGTH_ZERO;
  }
  // ulCDLen comes from the text, so the sum is made in 64 bits: 64 + 0xFFFFFFFF would wrap to 63
  // and let a short buffer through.
  if (static_cast<uint64_t>(ulCipherLen) < static_cast<uint64_t>(SDP_CIPHER_HEAD_LEN) + h.ulCDLen) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] Buffer for cipher text is not enough.");
    return WSEC_ERR_INPUT_BUFF_NOT_ENOUGH;
  }
  if (prop.ulAlgType != WSEC_ALGTYPE_SYM) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] AlgType(%d) is out of bounds.", static_cast<int>(prop.ulAlgType));
    return WSEC_ERR_SDP_INVALID_CIPHER_TEXT;
  }
  SecretBytes<SDP_KEY_MAX_LEN> wk;
  rc = SDP_GetWorkKeyByIDHash(h.ulDomain, h.ulKeyId, h.aucMkHash, kWorkKeyIterations, h.aucSalt,
                              SDP_SALT_LEN, wk.data, prop.ulKeyLen);
  if (rc != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] Get WK failed.");
    return rc;
  }
  // Room is needed for the padded length, not the plain one: a 100-byte text stored as 112 needs
  // 112 here, although 100 is reported back.
  if (*pulPlainLen < h.ulCDLen) {
    TLOG(DIAG_LEVEL_ERR, "Plain-Buff size(%u) at least is %u", *pulPlainLen, h.ulCDLen);
    return WSEC_ERR_OUTPUT_BUFF_NOT_ENOUGH;
  }
  WSEC_UINT32 plainLen = *pulPlainLen;
  if (CAC_Decrypt(h.ulAlgId, wk.data, prop.ulKeyLen, h.aucIV, prop.ulIvLen,
                  pucCipherText + SDP_CIPHER_HEAD_LEN, h.ulCDLen, pucPlainText,
                  &plainLen) != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "[SDP] CAC decrypt failed.");
    return WSEC_ERR_DECRPT_FAIL;
  }
  if (h.bHmacFlag == 1) {
    // Cannot wrap or exceed ulCipherLen, thanks to the length test above. If nothing follows the
    // cipher data, the block length is 0 and SDP_VerifyHmacEx refuses it.
    const WSEC_UINT32 used = SDP_CIPHER_HEAD_LEN + h.ulCDLen;
    rc = SDP_VerifyHmacEx(&h, pucPlainText, plainLen, pucCipherText + used, ulCipherLen - used);
    if (rc != WSEC_SUCCESS) {
      // Nothing unverified is handed out.
      Wipe(pucPlainText, plainLen);
      TLOG(DIAG_LEVEL_ERR, "[SDP] Cipher text hmac verify failed.");
      return rc;
    }
  }
  *pulPlainLen = plainLen;
  return WSEC_SUCCESS;
}
