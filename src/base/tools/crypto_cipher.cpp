// Cipher context creation; apart from crypto.cpp because it logs.
#include "base/diagnose/log.h"
#include "base/tools/crypto.h"

// Allocates a context and initialises it in one step, so a caller gets either a ready context, to
// be released through Orvanta_EVP_CIPHER_CTX_cleanup, or null with nothing left to free.
EVP_CIPHER_CTX* Orvanta_EVP_CipherInit(const EVP_CIPHER* cipher, const unsigned char* key,
                                       const unsigned char* iv, int encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "EVP_CipherInit : out of memory");
    return nullptr;
  }
  if (EVP_CipherInit(ctx, cipher, key, iv, encrypt) != 1) {
    TLOG(DIAG_LEVEL_ERR, "EVP_CipherInit : failed to init cipher");
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}
