// Key store of the key-management library: a root key and the master keys of
// numbered key domains, kept in a primary and a backup key-store file.
#pragma once

#include "security/kmc/wsec.h"

// Codes of the key store (beside those of wsec.h).
enum : WSEC_ERR_T {
  WSEC_ERR_KMC_CBB_NOT_INIT = 155,
  WSEC_ERR_KMC_MAKE_DEFAULT_CFG_FAIL = 251,
  WSEC_ERR_KMC_KSF_VERSION_INVALID = 253,
  WSEC_ERR_KMC_CBB_ALREADY_INIT = 254,
  WSEC_ERR_KMC_NOT_KSF_FORMAT = 255,
  WSEC_ERR_KMC_VERSION_INVALID = 256,
  WSEC_ERR_KMC_READ_MK_FAIL = 257,
  WSEC_ERR_KMC_MK_LEN_TOO_LONG = 258,
  WSEC_ERR_KMC_ADD_REPEAT_DOMAIN = 260,
  WSEC_ERR_KMC_ADD_REPEAT_KEY_TYPE = 261,
  WSEC_ERR_KMC_ADD_REPEAT_MK = 262,
  WSEC_ERR_KMC_DOMAIN_MISS = 263,
  WSEC_ERR_KMC_DOMAIN_NUM_OVERFLOW = 265,
  WSEC_ERR_KMC_KEYTYPE_NUM_OVERFLOW = 266,
  WSEC_ERR_KMC_MK_NUM_OVERFLOW = 267,
  WSEC_ERR_KMC_MK_MISS = 268,
  WSEC_ERR_KMC_KMC_NOT_RUNNING = 270,
  WSEC_ERR_KMC_INVALID_ROLETYPE = 279,
  WSEC_ERR_KMC_KEYSTORE_MEM_MISS = 283,
  WSEC_ERR_KMC_CFG_MEM_MISS = 284,
};

enum : WSEC_UINT32 {
  KMC_ROLE_AGENT = 0,
  KMC_ROLE_MASTER = 1,  // may create and repair the key-store files
};

// Run state of the key store.
enum : int {
  WSEC_RUNNING_STATE_STOPPED = 0,
  WSEC_RUNNING_STATE_INIT_FAIL = 1,
  WSEC_RUNNING_STATE_RUNNING = 2,
  WSEC_RUNNING_STATE_INITING = 3,
};

inline constexpr WSEC_UINT32 KMC_MK_HASH_LEN = 8;
inline constexpr WSEC_UINT32 KMC_KEY_TYPE_ENCRPT_INTEGRITY = 3;

WSEC_ERR_T KMC_InitializeEx(WSEC_UINT32 eRoleType, const KMC_KSF_NAME_S* pstKsfName,
                            const void* pReserved1, const void* pReserved2, WSEC_BOOL bCbbLock);
WSEC_ERR_T KMC_FinalizeEx();
int KMC_GetRunningState();

WSEC_ERR_T KMC_GetActiveMkWithHash(WSEC_UINT32 ulDomainId, WSEC_BYTE* pKeyBuf, WSEC_UINT32* pKeyLen,
                                   WSEC_UINT32* pulKeyId, WSEC_BYTE* pucHashData);
WSEC_ERR_T KMC_InnerGetMkByIDHash(WSEC_UINT32 ulDomainId, WSEC_UINT32 ulKeyId,
                                  const WSEC_BYTE* pucHashData, WSEC_BYTE* pKeyBuf,
                                  WSEC_UINT32* pKeyLen);
