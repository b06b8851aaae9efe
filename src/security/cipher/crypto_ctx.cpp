// Context pairs and the block calls every cipher user goes through.
#include <openssl/objects.h>

#include <array>
#include <mutex>
#include <new>
#include <vector>

#include "base/diagnose/log.h"
#include "base/securestr/securec.h"
#include "base/tools/crypto.h"
#include "security/cipher/crypto_priv.h"

namespace cmtm {

// Looks the number up in a small table and fetches on a miss. The returned cipher is borrowed:
// callers must not free it. A failed lookup is not remembered, so an unknown number is tried again
// on each call.
const EVP_CIPHER* CipherByNid(uint32_t nid) {
  // Implicit fetches are slow in OpenSSL 3: keep every cipher fetched once,
  // for the life of the process (a trivially destructible table, so the
  // ciphers stay reachable until exit).
  struct Entry {
    uint32_t nid;
    const EVP_CIPHER* cipher;
  };
  static std::mutex lock;
  static std::array<Entry, 32> fetched{};
  static size_t count = 0;
  // The usual cipher bypasses the table and therefore never waits for the lock.
  if (nid == ORVANTA_CIPHER_AES_256_CBC) return Orvanta_EVP_aes_256_cbc();
  // Held across the fetch as well as the search, so two threads asking for the same new number
  // cannot both fetch it and take two table entries.
  std::lock_guard<std::mutex> guard(lock);
  for (size_t i = 0; i < count; ++i) {
    if (fetched[i].nid == nid) return fetched[i].cipher;
  }
  const char* name = OBJ_nid2sn(static_cast<int>(nid));
  if (name == nullptr) return nullptr;
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (cipher == nullptr) return nullptr;
  if (count == fetched.size()) {
    // Table full (no deployment uses this many ciphers): the caller's
    // context holds its own reference.
    EVP_CIPHER_free(cipher);
    // The fetched object has just been released and must not be returned. This call gives
    // OpenSSL's built-in cipher object instead, which needs no freeing.
    return EVP_get_cipherbynid(static_cast<int>(nid));
  }
  // Only successful fetches get here, so the first count entries are always valid. The table keeps
  // the fetched reference and never drops it.
  fetched[count++] = {nid, cipher};
  return cipher;
}

// The copy carries key schedule, IV and chaining state. Running data through it leaves the
// original at its starting state, which is what lets several callers use one pair at the same
// time.
CtxPtr CopyCtx(const EVP_CIPHER_CTX* ctx) {
  CtxPtr copy(EVP_CIPHER_CTX_new());
  if (copy == nullptr) return nullptr;
  if (EVP_CIPHER_CTX_copy(copy.get(), ctx) != 1) return nullptr;
  return copy;
}

namespace {

// The context is usable for data: it has a cipher and its provider state.
bool Usable(const EVP_CIPHER_CTX* ctx) {
  return ctx != nullptr && EVP_CIPHER_CTX_get0_cipher(ctx) != nullptr &&
         EVP_CIPHER_CTX_get_block_size(ctx) > 0;
}

// One pass of the cipher's block function over in, on a copy of ctx.
int RunOnCopy(const EVP_CIPHER_CTX* ctx, const unsigned char* in, uint32_t length,
              unsigned char* out) {
  // The copy is taken even for empty input, so a context that cannot be copied is reported at any
  // length. With length 0, out is then left untouched. For block ciphers the length must already
  // be a whole number of blocks; both callers see to that.
  CtxPtr copy = CopyCtx(ctx);
  if (copy == nullptr) return CMTM_CRYPTO_ERR;
  if (length == 0) return CMTM_CRYPTO_OK;
  return Orvanta_EVP_Cipher(copy.get(), out, in, length) == 1 ? CMTM_CRYPTO_OK : CMTM_CRYPTO_ERR;
}

}  // namespace
}  // namespace cmtm

// Builds both contexts locally and hands them to *out only when everything has succeeded, so a
// failure leaves *out as it was. What *out held before is overwritten without being freed, so pass
// an empty pair. The caller owns the result and releases it with CMTM_CryptoCtxFree.
int CMTM_CryptoKeyInit(const Orvanta_CipherKey* key, CMTM_CryptoCtx* out) {
  if (key == nullptr || out == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Init key parameter error!");
    return CMTM_CRYPTO_ERR;
  }
  cmtm::CtxPtr enc(EVP_CIPHER_CTX_new());
  cmtm::CtxPtr dec(EVP_CIPHER_CTX_new());
  if (enc == nullptr || dec == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Init key memory allocation failure!");
    return CMTM_CRYPTO_ERR;
  }
  const EVP_CIPHER* cipher = cmtm::CipherByNid(key->cipherId);
  if (cipher == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Failed to get cipher by nid ,error id is [%lu]",
         static_cast<unsigned long>(key->cipherId));
    return CMTM_CRYPTO_ERR;
  }
  // Key and IV areas are 128 bytes each; a cipher needing more cannot be
  // served from this record.
  if (EVP_CIPHER_get_key_length(cipher) > 128 || EVP_CIPHER_get_iv_length(cipher) > 128) {
    TLOG(DIAG_LEVEL_ERR, "Failed to get cipher by nid ,error id is [%lu]",
         static_cast<unsigned long>(key->cipherId));
    return CMTM_CRYPTO_ERR;
  }
  if (EVP_CipherInit_ex(enc.get(), cipher, nullptr, key->key, key->iv, 1) != 1) {
    TLOG(DIAG_LEVEL_ERR, "Failed to init the encrypt key,cipher id is [%lu]!",
         static_cast<unsigned long>(key->cipherId));
    return CMTM_CRYPTO_ERR;
  }
  if (EVP_CipherInit_ex(dec.get(), cipher, nullptr, key->key, key->iv, 0) != 1) {
    TLOG(DIAG_LEVEL_ERR, "Failed to init the decrypt key,cipher id is [%lu]!",
         static_cast<unsigned long>(key->cipherId));
    if (EVP_CIPHER_CTX_reset(enc.get()) != 1) {
      TLOG(DIAG_LEVEL_ERR, "Failed to cleanup the initializtion encrypt ctx!");
    }
    return CMTM_CRYPTO_ERR;
  }
  // Our own zero fill replaces the library's block padding.
  EVP_CIPHER_CTX_set_padding(enc.get(), 0);
  EVP_CIPHER_CTX_set_padding(dec.get(), 0);
  // Ownership passes to the caller here. Until this point the two CtxPtr objects free the contexts
  // on every early return.
  out->encCtx = enc.release();
  out->decCtx = dec.release();
  return CMTM_CRYPTO_OK;
}

// A failed reset is only logged and the contexts are freed regardless, so the result is 0 for any
// non-null pair. Both pointers are nulled, which makes a second call on the same pair harmless. No
// other thread may still be copying from these contexts.
int CMTM_CryptoCtxFree(CMTM_CryptoCtx* pair) {
  if (pair == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Free ctx parameter error!");
    return CMTM_CRYPTO_ERR;
  }
  if (pair->encCtx != nullptr && EVP_CIPHER_CTX_reset(pair->encCtx) != 1) {
    TLOG(DIAG_LEVEL_ERR, "Encrypt ctx is failed to cleanup!");
  }
  if (pair->decCtx != nullptr && EVP_CIPHER_CTX_reset(pair->decCtx) != 1) {
    TLOG(DIAG_LEVEL_ERR, "Decrypt ctx is failed to cleanup!");
  }
  EVP_CIPHER_CTX_free(pair->encCtx);
  EVP_CIPHER_CTX_free(pair->decCtx);
  pair->encCtx = nullptr;
  pair->decCtx = nullptr;
  return CMTM_CRYPTO_OK;
}

// Copies in to out and adds zero bytes up to the next block boundary; *length is the capacity on
// entry and the filled length on success. With blocks of 16, 20 bytes become 32, while 32 stay 32
// and get no extra block. The number of added bytes is not recorded, so a caller who needs the
// exact length back must keep it, as AppEncrypt does.
int CMTM_EncryptFill(const char* in, uint32_t inLength, uint32_t blockSize, char* out,
                     uint32_t* length) {
  if (in == nullptr || out == nullptr || length == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Data fil parameter error!");
    return CMTM_CRYPTO_ERR_PARAM;
  }
  const uint32_t capacity = *length;
  if (capacity < inLength) {
    TLOG(DIAG_LEVEL_ERR, "Not enough memory before fill:Out [%lu] ;in [%lu]!",
         static_cast<unsigned long>(capacity), static_cast<unsigned long>(inLength));
    return CMTM_CRYPTO_ERR_OUT_SHORT;
  }
  // Computed in 64 bits because rounding up can pass the 32-bit range: 4294967295 bytes in blocks
  // of 16 round to 4294967296, which would become 0 in 32 bits and slip past the capacity check.
  uint64_t filled = inLength;
  if (blockSize >= 2 && inLength % blockSize != 0) {
    filled = (uint64_t{inLength} / blockSize + 1) * blockSize;
  }
  if (filled > capacity) {
    TLOG(DIAG_LEVEL_ERR, "Not enough memory after fill:Out [%lu] ;need [%lu]!",
         static_cast<unsigned long>(capacity), static_cast<unsigned long>(filled));
    return CMTM_CRYPTO_ERR_OUT_SHORT;
  }
  // in and out may be the same buffer, in which case only the fill is written. Buffers that
  // overlap in part are not catered for.
  if (inLength > 0 && out != in) memcpy_s(out, capacity, in, inLength);
  if (filled > inLength) memset_s(out + inLength, capacity - inLength, 0, filled - inLength);
  *length = static_cast<uint32_t>(filled);
  return CMTM_CRYPTO_OK;
}

// Fills the text in a private work buffer, then encrypts from there into out, so the caller's
// input is never altered and may be the same buffer as out. On success *outLength is the filled
// length, which can exceed inLength. encCtx is only copied from, so the same input gives the same
// output each time.
int CMTM_CryptoEncrypt(const char* in, uint32_t inLength, char* out, uint32_t* outLength,
                       EVP_CIPHER_CTX* encCtx) {
  if (in == nullptr || out == nullptr || outLength == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Encrypt parameter error!");
    return CMTM_CRYPTO_ERR;
  }
  if (!cmtm::Usable(encCtx)) {
    TLOG(DIAG_LEVEL_ERR, "Encrypt ctx parameter error!");
    return CMTM_CRYPTO_ERR;
  }
  const uint32_t capacity = *outLength;
  std::vector<char> work;
  try {
    // Sized by the caller's capacity, not by the input, so a generous *outLength costs that much
    // memory on every call.
    work.assign(capacity, 0);
  } catch (const std::bad_alloc&) {
    TLOG(DIAG_LEVEL_ERR, "Encrypt memory allocation failure!");
    return CMTM_CRYPTO_ERR;
  }
  const auto blockSize = static_cast<uint32_t>(EVP_CIPHER_CTX_get_block_size(encCtx));
  uint32_t filled = capacity;
  const int fillRet = CMTM_EncryptFill(in, inLength, blockSize, work.data(), &filled);
  if (fillRet != CMTM_CRYPTO_OK) {
    TLOG(DIAG_LEVEL_ERR, "Encrypt data fill error:in len is [%lu];block size is [%lu]!",
         static_cast<unsigned long>(inLength), static_cast<unsigned long>(blockSize));
    // The fill reports the length it would need through the log only;
    // tell the caller what the encryption needs.
    if (fillRet == CMTM_CRYPTO_ERR_OUT_SHORT && blockSize >= 2) {
      // Rounds up to whole blocks: 20 bytes in blocks of 16 give (20 + 15) / 16 * 16 = 32.
      // *outLength then holds the needed size although the call failed. A size beyond 32 bits
      // cannot be expressed and leaves *outLength unchanged.
      const uint64_t need = (uint64_t{inLength} + blockSize - 1) / blockSize * blockSize;
      if (need <= UINT32_MAX) *outLength = static_cast<uint32_t>(need);
    }
    // The work buffer may hold clear text, so it is wiped on this path as well as after the
    // encryption.
    OPENSSL_cleanse(work.data(), work.size());
    return fillRet;
  }
  const int ret = cmtm::RunOnCopy(encCtx, reinterpret_cast<const unsigned char*>(work.data()),
                                  filled, reinterpret_cast<unsigned char*>(out));
  OPENSSL_cleanse(work.data(), work.size());
  if (ret != CMTM_CRYPTO_OK) {
    TLOG(DIAG_LEVEL_ERR, "Encrypt memory allocation failure!");
    return ret;
  }
  *outLength = filled;
  return CMTM_CRYPTO_OK;
}

// The output is as long as the input, since the zero fill is not removed here. With padding off, a
// wrong key under a cipher such as AES-256-CBC still returns 0 and yields meaningless bytes.
// Callers that must notice this inspect the result, as AppDecrypt does with the fill and
// CMTM_UdpsKeyUpdate with the check text. An input of length 0 succeeds with length 0.
int CMTM_CryptoDecrypt(const char* in, uint32_t inLength, char* out, uint32_t* outLength,
                       EVP_CIPHER_CTX* /*encCtx*/, EVP_CIPHER_CTX* decCtx) {
  if (in == nullptr || out == nullptr || outLength == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Decrypt parameter error!");
    return CMTM_CRYPTO_ERR;
  }
  if (*outLength < inLength) {
    TLOG(DIAG_LEVEL_ERR, "Not enough memory to decrypt out:in len is [%d];max out len is [%d]",
         static_cast<int>(inLength), static_cast<int>(*outLength));
    return CMTM_CRYPTO_ERR_OUT_SHORT;
  }
  if (!cmtm::Usable(decCtx)) {
    TLOG(DIAG_LEVEL_ERR, "Decrypt ctx parameter error!");
    return CMTM_CRYPTO_ERR;
  }
  // Only whole blocks can come from our encryption; a partial block would
  // leave part of the output undefined.
  const auto blockSize = static_cast<uint32_t>(EVP_CIPHER_CTX_get_block_size(decCtx));
  // Ciphers with block size 1 accept any length, so the test applies only from 2 upwards.
  if (blockSize >= 2 && inLength % blockSize != 0) {
    TLOG(DIAG_LEVEL_ERR, "Decrypt data len [%lu] is not a multiple of block size [%lu]!",
         static_cast<unsigned long>(inLength), static_cast<unsigned long>(blockSize));
    return CMTM_CRYPTO_ERR;
  }
  const int ret = cmtm::RunOnCopy(decCtx, reinterpret_cast<const unsigned char*>(in), inLength,
                                  reinterpret_cast<unsigned char*>(out));
  if (ret != CMTM_CRYPTO_OK) {
    TLOG(DIAG_LEVEL_ERR, "Decrypt memory allocation failure!");
    return ret;
  }
  *outLength = inLength;
  return CMTM_CRYPTO_OK;
}
