// Data protection of the key-management library: self-describing cipher texts
// whose work key is derived from a master key of the key store.
#pragma once

#include "security/kmc/wsec.h"

enum : WSEC_ERR_T {
  WSEC_ERR_SDP_INVALID_CIPHER_TEXT = 353,  // flag or kind out of bounds
  WSEC_ERR_SDP_VERSION_INCOMPATIBLE = 354,
  WSEC_ERR_SDP_ALG_NOT_SUPPORTED = 355,
  WSEC_ERR_SDP_CIPHER_LENGTH_ZERO = 358,
};

inline constexpr WSEC_UINT32 SDP_CIPHER_TEXT_VER = 2;
inline constexpr WSEC_UINT32 SDP_CIPHER_HEAD_LEN = 64;
inline constexpr WSEC_UINT32 SDP_SALT_LEN = 8;
inline constexpr WSEC_UINT32 SDP_IV_MAX_LEN = 16;
inline constexpr WSEC_UINT32 SDP_KEY_MAX_LEN = 128;
inline constexpr WSEC_UINT32 SDP_PTMAC_MAX_LEN = 64;
inline constexpr WSEC_UINT32 SDP_HMAC_HEAD_LEN = 20;

enum : int { SDP_CVT_HOST2NET = 0, SDP_CVT_NET2HOST = 1 };

// The 64-byte header as it lies in memory: numbers in host order until
// SDP_CvtByteOrder4CipherHdrEx turns them into big-endian.
#pragma pack(push, 1)
typedef struct {
  WSEC_UINT32 ulVersion;
  WSEC_UINT32 bHmacFlag;
  WSEC_UINT32 ulDomain;
  WSEC_UINT32 ulKeyId;
  WSEC_UINT32 ulAlgId;
  WSEC_BYTE aucMkHash[8];
  WSEC_BYTE aucSalt[SDP_SALT_LEN];
  WSEC_BYTE aucIV[SDP_IV_MAX_LEN];
  WSEC_BYTE aucReserve[8];
  WSEC_UINT32 ulCDLen;
} SDP_CIPHER_HEAD_EX_S;

// Header of the optional HMAC block after the cipher data; the MAC follows.
typedef struct {
  WSEC_UINT32 ulHmacAlgId;
  WSEC_BYTE aucSalt[SDP_SALT_LEN];
  WSEC_BYTE aucReserve[4];
  WSEC_UINT32 ulUnused;
} SDP_HMAC_HEAD_EX_S;
#pragma pack(pop)
static_assert(sizeof(SDP_CIPHER_HEAD_EX_S) == SDP_CIPHER_HEAD_LEN);
static_assert(sizeof(SDP_HMAC_HEAD_EX_S) == SDP_HMAC_HEAD_LEN);

typedef struct {
  WSEC_UINT32 ulAlgType;
  WSEC_UINT32 ulKeyLen;
  WSEC_UINT32 ulIvLen;
  WSEC_UINT32 ulMacLen;
} SDP_ALG_PROPERTY_S;

WSEC_ERR_T SDP_GetAlgPropertyEx(WSEC_UINT32 ulAlgId, SDP_ALG_PROPERTY_S* pstProperty);

WSEC_ERR_T SDP_EncryptEx(WSEC_UINT32 ulDomain, WSEC_UINT32 ulAlgId, const WSEC_BYTE* pucPlainText,
                         WSEC_UINT32 ulPlainLen, WSEC_BYTE* pucCipherText, WSEC_UINT32* pulCLen);
WSEC_ERR_T SDP_DecryptEx(WSEC_UINT32 ulDomain, const WSEC_BYTE* pucCipherText,
                         WSEC_UINT32 ulCipherLen, WSEC_BYTE* pucPlainText,
                         WSEC_UINT32* pulPlainLen);

WSEC_ERR_T SDP_FillCipherTextHeaderEx(WSEC_UINT32 ulAlgId, WSEC_UINT32 ulDomain,
                                      SDP_CIPHER_HEAD_EX_S* pstHeader, WSEC_BYTE* pucWorkKey,
                                      WSEC_UINT32* pulKeyLen, WSEC_UINT32* pulIvLen);
WSEC_ERR_T SDP_GetWorkKeyByIDHash(WSEC_UINT32 ulDomain, WSEC_UINT32 ulKeyId,
                                  const WSEC_BYTE* pucMkHash, WSEC_UINT32 ulIterCount,
                                  const WSEC_BYTE* pucSalt, WSEC_UINT32 ulSaltLen,
                                  WSEC_BYTE* pucKey, WSEC_UINT32 ulKeyLen);
WSEC_ERR_T SDP_VerifyHmacEx(const SDP_CIPHER_HEAD_EX_S* pstHeader, const WSEC_BYTE* pucPlainText,
                            WSEC_UINT32 ulPlainLen, const WSEC_BYTE* pucHmacBlock,
                            WSEC_UINT32 ulBlockLen);
void SDP_CvtByteOrder4CipherHdrEx(SDP_CIPHER_HEAD_EX_S* pstHeader, int direction);
