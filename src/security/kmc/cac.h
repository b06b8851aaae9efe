// Crypto adapter of the key-management library: numeric algorithm ids mapped
// onto the crypto library, one return-code convention for all of them
// (0, 101 crypto library or unknown id, 151 parameter, 152 output too small,
// 51 allocation, 52 copy).
#pragma once

#include "security/kmc/wsec.h"

#include <openssl/types.h>

// Declares the numeric algorithm ids and the calls that take them, covering random bytes, digests,
// HMAC, PBKDF2 and CBC encryption. An id belongs to one family, and the lookup functions for the
// other families answer null or 0 for it. Digests and HMACs come in a one-shot form and in a
// streaming form, which goes through init, update and final on a CAC_CTX. The size queries let a
// caller prepare key, IV and output buffers.
enum : WSEC_UINT32 {
  WSEC_ALGID_UNKNOWN = 0,
  WSEC_ALGID_AES128_CBC = 5,
  WSEC_ALGID_AES256_CBC = 7,
  WSEC_ALGID_SHA256 = 1028,
  WSEC_ALGID_SHA384 = 1029,
  WSEC_ALGID_SHA512 = 1030,
  WSEC_ALGID_HMAC_SHA256 = 2052,
  WSEC_ALGID_HMAC_SHA384 = 2053,
  WSEC_ALGID_HMAC_SHA512 = 2054,
  WSEC_ALGID_PBKDF2_HMAC_SHA256 = 3076,
  WSEC_ALGID_PBKDF2_HMAC_SHA384 = 3077,
  WSEC_ALGID_PBKDF2_HMAC_SHA512 = 3078,
};

// Kinds answered by CAC_AlgId2Type.
enum : WSEC_UINT32 {
  // Zero, so an unsupported id tests as false.
  WSEC_ALGTYPE_UNKNOWN = 0,
  WSEC_ALGTYPE_SYM = 1,
  WSEC_ALGTYPE_HMAC = 2,
  WSEC_ALGTYPE_DIGEST = 3,
  WSEC_ALGTYPE_PBKDF = 4,
};

// Being void*, digest and HMAC states look alike to the compiler; passing one to the other
// family's functions compiles without complaint.
typedef void* CAC_CTX;  // streaming digest or HMAC state

WSEC_UINT32 CAC_AlgId2Type(WSEC_UINT32 algId);

// Accepts up to 0x7FFFFFFF bytes; a length of 0 succeeds, but the buffer must be non-null even
// then.
WSEC_ERR_T CAC_Random(void* buffer, WSEC_UINT32 length);

WSEC_ERR_T CAC_Digest(WSEC_UINT32 algId, const WSEC_BYTE* data, WSEC_UINT32 length, WSEC_BYTE* out,
                      WSEC_UINT32* outLen);
WSEC_ERR_T CAC_DigestInit(CAC_CTX* ctx, WSEC_UINT32 algId);
WSEC_ERR_T CAC_DigestUpdate(CAC_CTX ctx, const WSEC_BYTE* data, WSEC_UINT32 length);
WSEC_ERR_T CAC_DigestFinal(CAC_CTX* ctx, WSEC_BYTE* out, WSEC_UINT32* outLen);
void CAC_DigestFree(CAC_CTX* ctx);

WSEC_ERR_T CAC_Hmac(WSEC_UINT32 algId, const WSEC_BYTE* key, WSEC_UINT32 keyLen,
                    const WSEC_BYTE* data, WSEC_UINT32 length, WSEC_BYTE* out, WSEC_UINT32* outLen);
WSEC_ERR_T CAC_HmacInit(CAC_CTX* ctx, WSEC_UINT32 algId, const WSEC_BYTE* key, WSEC_UINT32 keyLen);
WSEC_ERR_T CAC_HmacUpdate(CAC_CTX ctx, const WSEC_BYTE* data, WSEC_UINT32 length);
WSEC_ERR_T CAC_HmacFinal(CAC_CTX* ctx, WSEC_BYTE* out, WSEC_UINT32* outLen);
void CAC_HmacFree(CAC_CTX* ctx);
// Gives 32, 48 or 64 bytes for the three HMAC ids and 0 for any other id, plain digest ids
// included.
WSEC_UINT32 CAC_HMAC_Size(WSEC_UINT32 algId);

// Here outLen is an input passed by value: the caller chooses how many bytes to derive.
WSEC_ERR_T CAC_Pbkdf2(WSEC_UINT32 algId, const WSEC_BYTE* password, WSEC_UINT32 passwordLen,
                      const WSEC_BYTE* salt, WSEC_UINT32 saltLen, int iterations,
                      WSEC_UINT32 outLen, WSEC_BYTE* out);

// These three return 0 for an id that is not a cipher, so check before sizing a buffer with them.
WSEC_UINT32 CAC_SYM_BlockSize(WSEC_UINT32 algId);
WSEC_UINT32 CAC_SYM_IvLen(WSEC_UINT32 algId);
WSEC_UINT32 CAC_SYM_KeyLen(WSEC_UINT32 algId);

WSEC_ERR_T CAC_Encrypt(WSEC_UINT32 algId, const WSEC_BYTE* key, WSEC_UINT32 keyLen,
                       const WSEC_BYTE* iv, WSEC_UINT32 ivLen, const WSEC_BYTE* plain,
                       WSEC_UINT32 plainLen, WSEC_BYTE* cipher, WSEC_UINT32* cipherLen);
WSEC_ERR_T CAC_Decrypt(WSEC_UINT32 algId, const WSEC_BYTE* key, WSEC_UINT32 keyLen,
                       const WSEC_BYTE* iv, WSEC_UINT32 ivLen, const WSEC_BYTE* cipher,
                       WSEC_UINT32 cipherLen, WSEC_BYTE* plain, WSEC_UINT32* plainLen);
// The EVP steps behind CAC_Encrypt/CAC_Decrypt: `out` must hold length + one block.
WSEC_ERR_T CAC_EncryptPri(WSEC_UINT32 algId, const WSEC_BYTE* key, WSEC_UINT32 keyLen,
                          const WSEC_BYTE* iv, WSEC_UINT32 ivLen, const WSEC_BYTE* plain,
                          WSEC_UINT32 plainLen, WSEC_BYTE* out, WSEC_UINT32* outLen);
// By the rule above, 32 bytes of AES-CBC input call for a 48-byte out.
WSEC_ERR_T CAC_DecryptPri(WSEC_UINT32 algId, const WSEC_BYTE* key, WSEC_UINT32 keyLen,
                          const WSEC_BYTE* iv, WSEC_UINT32 ivLen, const WSEC_BYTE* cipher,
                          WSEC_UINT32 cipherLen, WSEC_BYTE* out, WSEC_UINT32* outLen);

// The pointers returned by these three are shared for the whole process and must not be freed by
// the caller.
const EVP_MD* CAC_Alg2OpensslAlg_digest(WSEC_UINT32 algId);
const EVP_MD* CAC_Alg2OpensslAlg_hmac(WSEC_UINT32 algId);
const EVP_MD* CAC_Alg2OpensslAlg_pbkdf(WSEC_UINT32 algId);
