// Symmetric encryption of the crypto adapter (AES-CBC with standard padding).
#include "security/kmc/cac.h"
#include "security/kmc/cac_priv.h"
#include "security/kmc/wsec_priv.h"

#include <climits>
#include <memory>

#include "base/diagnose/log.h"
#include "base/securestr/securec.h"

namespace {

// Runs block-cipher encryption and decryption through one context per thread, shared by both
// directions. The Pri entry points go straight to CipherPri, which needs output room for the input
// plus a whole block; the other pair passes through CipherOuter, which also accepts tighter
// buffers by way of a temporary one. In both, outLen carries the capacity in and, on success, the
// produced length out. CipherPri checks arguments and sizes before it touches the context, and a
// failed library step resets that context so that the next call sets it up from scratch.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// The two fields must change together: `loaded` may name a cipher only while the context is really
// set up for it, because InitCipher then skips naming it.
struct ThreadCipher {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx{EVP_CIPHER_CTX_new()};
  const EVP_CIPHER* loaded = nullptr;  // cipher the context is set up for
};

// Each thread gets its own pair at first use, so no lock is needed; the deleter frees the context
// when the thread ends.
ThreadCipher& ThreadCipherCtx() {
  thread_local ThreadCipher tc;
  return tc;
}

// Re-keys the reused context; naming the cipher again would make the library
// tear the context down and build it up on every call.
int InitCipher(ThreadCipher& tc, const EVP_CIPHER* cipher, const WSEC_BYTE* key,
               const WSEC_BYTE* iv, bool encrypt) {
  // A null name tells the library to keep the cipher it has. Of two AES-256-CBC calls in a row
  // only the first names it, and a switch to AES-128-CBC names the new one. Key, IV and direction
  // are passed every time, so a decryption can follow an encryption on the same context.
  const EVP_CIPHER* name = tc.loaded == cipher ? nullptr : cipher;
  if (EVP_CipherInit_ex2(tc.ctx.get(), name, key, iv, encrypt ? 1 : 0, nullptr) != 1) {
    return 0;
  }
  tc.loaded = cipher;
  return 1;
}

// Leaves nothing of the key behind, and forgets the set-up after a failure.
void ResetCipher(ThreadCipher& tc) {
  // The reset drops the cipher as well, so `loaded` has to be cleared with it; otherwise the next
  // call for the same cipher would pass a null name to a context that has none.
  EVP_CIPHER_CTX_reset(tc.ctx.get());
  tc.loaded = nullptr;
}

struct Texts {
  const char* wrongKey;
  const char* wrongIv;
  const char* shortBuf;
  const char* init;
  const char* update;
  const char* final;
};
constexpr Texts kEnc = {"Wrong Encryption key Keylen.\n",
                        "Wrong Encryption IV  len. \n",
                        "The Input ciphertext buffer len is not enough ,make sure it is at least "
                        "ulPlainLen+blocksize \n",
                        "Failed when the encryption ctx init\n",
                        "Failed when the encryption ctx Update \n",
                        "Failed when the encryption ctx Final \n"};
constexpr Texts kDec = {"Wrong Encryption  Keylen\n",
                        "Wrong Encryption  IV len \n",
                        "The Input plaintext buffer len is not enough ,make sure it is at least "
                        "ulCipherLen+blocksize \n",
                        "Failed when the Decryption ctx init\n",
                        "Failed when the Decryption ctx Update \n",
                        "Failed when the Decryption ctx Final \n"};

WSEC_ERR_T CipherPri(bool encrypt, WSEC_UINT32 algId, const WSEC_BYTE* key, WSEC_UINT32 keyLen,
                     const WSEC_BYTE* iv, WSEC_UINT32 ivLen, const WSEC_BYTE* in, WSEC_UINT32 inLen,
                     WSEC_BYTE* out, WSEC_UINT32* outLen) {
  const Texts& t = encrypt ? kEnc : kDec;
  // A null input is accepted only with length zero. The limit keeps the later cast of inLen to int
  // in range and leaves 64 spare, so adding a block here, or 32 bytes in CipherOuter, cannot wrap.
  if (key == nullptr || iv == nullptr || (in == nullptr && inLen != 0) || out == nullptr ||
      outLen == nullptr || inLen > INT_MAX - 64) {
    return WSEC_ERR_INVALID_ARG;
  }
  const EVP_CIPHER* cipher = orv::kmc::CacCipher(algId);
  if (cipher == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Wrong Encryption AlgID\n");
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  // The library takes the key as a bare pointer, so a wrong length has to be caught here; a short
  // key would be read past its end. The same holds for the IV below.
  if (keyLen != static_cast<WSEC_UINT32>(EVP_CIPHER_get_key_length(cipher))) {
    TLOG(DIAG_LEVEL_ERR, "%s", t.wrongKey);
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  if (ivLen != static_cast<WSEC_UINT32>(EVP_CIPHER_get_iv_length(cipher))) {
    TLOG(DIAG_LEVEL_ERR, "%s", t.wrongIv);
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  const auto block = static_cast<WSEC_UINT32>(EVP_CIPHER_get_block_size(cipher));
  // The rule covers decryption too, although plaintext is shorter than ciphertext: 32 input bytes
  // need a capacity of 48 with a 16-byte block.
  if (*outLen < inLen + block) {
    TLOG(DIAG_LEVEL_ERR, "%s", t.shortBuf);
    return WSEC_ERR_OUTPUT_BUFF_NOT_ENOUGH;
  }
  ThreadCipher& tc = ThreadCipherCtx();
  EVP_CIPHER_CTX* ctx = tc.ctx.get();
  if (ctx == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "CIPHER CTX creation failed. \n");
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  if (InitCipher(tc, cipher, key, iv, encrypt) != 1) {
    TLOG(DIAG_LEVEL_ERR, "%s", t.init);
    ResetCipher(tc);
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  int n1 = 0, n2 = 0;
  if (EVP_CipherUpdate(ctx, out, &n1, in, static_cast<int>(inLen)) != 1) {
    TLOG(DIAG_LEVEL_ERR, "%s", t.update);
    ResetCipher(tc);
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  // Encryption adds its padding here: 20 bytes give n1 = 16 and n2 = 16, 32 in all. Decryption
  // checks the padding here, so a wrong key or damaged data usually shows up at this step.
  if (EVP_CipherFinal_ex(ctx, out + n1, &n2) != 1) {
    TLOG(DIAG_LEVEL_ERR, "%s", t.final);
    ResetCipher(tc);
    // On decryption the n1 bytes already written are plaintext from a failed run, so they are
    // erased before the caller sees the error.
    orv::kmc::Wipe(out, static_cast<size_t>(n1));
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  *outLen = static_cast<WSEC_UINT32>(n1 + n2);
  return WSEC_SUCCESS;
}

// Runs the EVP step into `out` directly when it has room for a whole extra
// block, else into a working buffer copied out only when the result fits, so
// a short output is never half-written.
WSEC_ERR_T CipherOuter(bool encrypt, WSEC_UINT32 algId, const WSEC_BYTE* key, WSEC_UINT32 keyLen,
                       const WSEC_BYTE* iv, WSEC_UINT32 ivLen, const WSEC_BYTE* in,
                       WSEC_UINT32 inLen, WSEC_BYTE* out, WSEC_UINT32* outLen) {
  // Unlike CipherPri, this refuses a null input even when its length is zero.
  if (key == nullptr || iv == nullptr || in == nullptr || out == nullptr || outLen == nullptr ||
      inLen > INT_MAX - 64) {
    return WSEC_ERR_INVALID_ARG;
  }
  // For decryption this is stricter than the result needs: the caller must offer at least the
  // ciphertext length, even if the plaintext turns out shorter.
  if (*outLen < inLen) {
    TLOG(DIAG_LEVEL_ERR, encrypt ? "Cipher buff len too small" : "Plain buff len too small");
    return WSEC_ERR_INVALID_ARG;
  }
  const WSEC_UINT32 block = CAC_SYM_BlockSize(algId);
  if (block != 0 && static_cast<uint64_t>(*outLen) >= static_cast<uint64_t>(inLen) + block) {
    return CipherPri(encrypt, algId, key, keyLen, iv, ivLen, in, inLen, out, outLen);
  }
  // The 32 spare bytes exceed the 16-byte AES block, so CipherPri's own capacity check passes for
  // the working buffer.
  const WSEC_UINT32 workLen = inLen + 32;
  auto* work = static_cast<WSEC_BYTE*>(WSEC_MemAlloc(workLen));
  if (work == nullptr) return WSEC_ERR_MALLOC_FAIL;
  WSEC_UINT32 n = workLen;
  WSEC_ERR_T rc = CipherPri(encrypt, algId, key, keyLen, iv, ivLen, in, inLen, work, &n);
  if (rc == WSEC_SUCCESS) {
    // Only now is the real length known. Encrypting 20 bytes yields 32: a 32-byte output takes the
    // copy, while a 30-byte one passes the first check above and is refused here, untouched.
    if (n > *outLen) {
      TLOG(DIAG_LEVEL_ERR,
           encrypt ? "%u bytes cipher-buff needed, but only %u provided."
                   : "%u bytes output-buff needed, but only %u provided.",
           n, *outLen);
      rc = WSEC_ERR_OUTPUT_BUFF_NOT_ENOUGH;
    } else if (memcpy_s(out, *outLen, work, n) != SECUREC_EOK) {
      rc = WSEC_ERR_MEMCPY_FAIL;
    } else {
      *outLen = n;
    }
  }
  // Success and failure both come through here, since the buffer may hold plaintext. The full
  // workLen is wiped because n has been overwritten with the result length.
  orv::kmc::Wipe(work, workLen);
  WSEC_MemFree(work);
  return rc;
}

}  // namespace

WSEC_ERR_T CAC_EncryptPri(WSEC_UINT32 algId, const WSEC_BYTE* key, WSEC_UINT32 keyLen,
                          const WSEC_BYTE* iv, WSEC_UINT32 ivLen, const WSEC_BYTE* plain,
                          WSEC_UINT32 plainLen, WSEC_BYTE* out, WSEC_UINT32* outLen) {
  return CipherPri(true, algId, key, keyLen, iv, ivLen, plain, plainLen, out, outLen);
}

WSEC_ERR_T CAC_DecryptPri(WSEC_UINT32 algId, const WSEC_BYTE* key, WSEC_UINT32 keyLen,
                          const WSEC_BYTE* iv, WSEC_UINT32 ivLen, const WSEC_BYTE* cipher,
                          WSEC_UINT32 cipherLen, WSEC_BYTE* out, WSEC_UINT32* outLen) {
  return CipherPri(false, algId, key, keyLen, iv, ivLen, cipher, cipherLen, out, outLen);
}

WSEC_ERR_T CAC_Encrypt(WSEC_UINT32 algId, const WSEC_BYTE* key, WSEC_UINT32 keyLen,
                       const WSEC_BYTE* iv, WSEC_UINT32 ivLen, const WSEC_BYTE* plain,
                       WSEC_UINT32 plainLen, WSEC_BYTE* cipher, WSEC_UINT32* cipherLen) {
  return CipherOuter(true, algId, key, keyLen, iv, ivLen, plain, plainLen, cipher, cipherLen);
}

// A plaintext buffer as long as the ciphertext is enough: 32 bytes into 32 are below the 48 needed
// for the direct path, so they go through the working buffer.
WSEC_ERR_T CAC_Decrypt(WSEC_UINT32 algId, const WSEC_BYTE* key, WSEC_UINT32 keyLen,
                       const WSEC_BYTE* iv, WSEC_UINT32 ivLen, const WSEC_BYTE* cipher,
                       WSEC_UINT32 cipherLen, WSEC_BYTE* plain, WSEC_UINT32* plainLen) {
  return CipherOuter(false, algId, key, keyLen, iv, ivLen, cipher, cipherLen, plain, plainLen);
}
