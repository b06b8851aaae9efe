// MD5 for the public API (user-scoped key-space names among others).
#include "base/diagnose/log.h"
#include "security/cipher/cipher.h"

int KVY_API_MD5(const char* data, unsigned length, char* out, unsigned* outLength) {
  if (KVY_GetInitState() != KVY_INIT_READY) return 1;
  constexpr unsigned kMaxInput = 1024;
  // The 1024 limit also keeps the cast of length to int below from changing its value.
  if (data == nullptr || out == nullptr || outLength == nullptr || length > kMaxInput) {
    TLOG(DIAG_LEVEL_ERR, "API digest parameter error!");
    return CMTM_CRYPTO_ERR_PARAM;
  }
  // An MD5 digest is 16 bytes, so its hex form takes 32 characters; *outLength comes in as the
  // capacity of out.
  if (*outLength < 32) {
    TLOG(DIAG_LEVEL_ERR,
         "API digest out len is too short, that should not be less than 32 bytes!");
    return CMTM_CRYPTO_ERR_OUT_SHORT;
  }
  // The call works on a copy, so the caller's *outLength changes only on success.
  uint32_t hexLength = *outLength;
  const int ret = CMTM_CalculateMD5(data, static_cast<int>(length), out, &hexLength);
  if (ret != CMTM_CRYPTO_OK) {
    TLOG(DIAG_LEVEL_ERR, "Calculate digest error,error code is [%lu]!",
         static_cast<unsigned long>(ret));
    return ret;
  }
  *outLength = hexLength;
  return 0;
}
